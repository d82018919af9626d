#pragma once
// pintra_compositor::Mounted — the mounted form of a view tree: a flat pre-order list of
// MountedNode records, each with its layout node and the index one past its subtree.
//
// A node is split in two: `NodeBase` holds every attribute that painting, hit testing and
// the repaint cache read (no message type in it, so those passes compile once), and
// `MountedNode<Msg>` adds the messages and handlers. `NodeList` views the bases of a
// mounted list without knowing Msg. Values; UI thread only; a Mounted lives until the
// next mount replaces it.
//
// Sections: handler bits · NodeBase · NodeList · NodeListMut · MountedNode · Mounted

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pintra_compositor/view.hpp"
#include "pintra_text/medicion.hpp"

namespace pintra_raster {
class Scene;
}

namespace pintra_compositor {

// The measuring copy of a text view (the text layer's type).
using TextMeasure = pintra_text::TextMeasure;

// ---- handler bits ---------------------------------------------------------------------

// Which messages and handlers a node carries, so that the hit tests need no message type.
namespace hbit {
inline constexpr std::uint32_t kClick = 1u << 0;         // on_click, on_click_at/_screen, draggable*
inline constexpr std::uint32_t kRotate = 1u << 1;
inline constexpr std::uint32_t kRightClick = 1u << 2;
inline constexpr std::uint32_t kMiddleClick = 1u << 3;
inline constexpr std::uint32_t kScale = 1u << 4;
inline constexpr std::uint32_t kLongPress = 1u << 5;
inline constexpr std::uint32_t kDoubleTap = 1u << 6;
inline constexpr std::uint32_t kDrop = 1u << 7;
inline constexpr std::uint32_t kHoverAt = 1u << 8;
inline constexpr std::uint32_t kScroll = 1u << 9;
inline constexpr std::uint32_t kScrollTake = 1u << 10;
}  // namespace hbit

// Attributes the per-pointer-move walks test, packed beside the layout node so that a walk
// over the list touches one cache line per node.
namespace nflag {
inline constexpr std::uint16_t kOverLayer = 1u << 0;
inline constexpr std::uint16_t kClip = 1u << 1;
inline constexpr std::uint16_t kTransform = 1u << 2;  // transform or translate fraction
inline constexpr std::uint16_t kSelectable = 1u << 3;
inline constexpr std::uint16_t kRipple = 1u << 4;
inline constexpr std::uint16_t kHoverFill = 1u << 5;
inline constexpr std::uint16_t kFocus = 1u << 6;
}  // namespace nflag

// ---- NodeBase -------------------------------------------------------------------------

// Every message-free attribute of a mounted view (hot fields and ViewRare fields), plus
// the mount's own fields. Defaults match a view without a ViewRare (cursor 19).
struct NodeBase {
  // mount's own, hot: what hit testing reads first
  std::uint64_t layout_node = 0;
  std::size_t subtree_end = 0;
  std::uint32_t handlers = 0;  // hbit flags (set by MountedNode::refresh_hot)
  std::uint16_t flags = 0;     // nflag bits (set by refresh_flags)
  std::uint8_t cursor = 19;    // 19 = no preference
  // Drawn beneath the node by painting; attached by the animation registry, empty at mount.
  std::shared_ptr<const pintra_raster::Scene> underlay;

  // hot fields
  std::optional<TextSpec> text;
  Shared<PainterFn> painter;
  std::optional<Color> fill;
  std::optional<Color> hover_fill;
  double radius = 0;
  std::optional<float> opacity;
  bool over_layer = false;
  bool clip = false;

  // rare fields without messages
  std::optional<std::array<double, 4>> radius_corners;
  std::optional<Shadow> shadow;
  std::optional<Border> border;
  std::optional<std::uint64_t> drag_payload;
  std::optional<std::uint64_t> focus_key;
  std::optional<std::uint64_t> selectable;
  std::optional<pintra_base::Affine> transform;
  std::optional<std::array<double, 2>> translate_fraction;
  std::optional<TransformOrigin> transform_origin;
  std::optional<std::uint64_t> repaint_boundary;
  bool has_memo = false;
  std::uint64_t memo_key = 0;  // first key of the memo pair
  std::optional<AnimSpec> anim;
  std::optional<Gradient> background;
  std::optional<ImageBrush> image;
  std::optional<ImageBrush> mask_image;
  std::vector<std::pair<ImageBrush, MaskCompose>> masks;
  Shared<GpuPainterFn> gpu_painter;
  Shared<PainterFn> over_painter;
  std::uint8_t clip_polygon_fill_rule = 0;
  std::optional<std::vector<ClipPoint>> clip_polygon;
  std::uint8_t clip_path_fill_rule = 0;
  std::optional<std::string> clip_path;
  std::optional<std::string> tooltip;
  bool has_layout_builder = false;
  std::vector<FilterEntry> shadows;
  std::optional<float> backdrop_blur;
  std::optional<std::array<std::optional<float>, 4>> sticky;  // top, right, bottom, left
  std::optional<SizeAnimSpec> size_anim;
  std::optional<HeroSpec> hero;
  std::optional<RippleSpec> ripple;
  std::optional<std::array<float, 2>> intrinsic_size;
  std::optional<Color> drop_hover_fill;
  std::optional<std::array<float, 4>> clip_inset;
  std::optional<ClipEllipse> clip_ellipse;
  std::optional<std::array<float, 4>> clip_box_inset;
  std::optional<MaskPlacement> mask_placement;
  std::optional<std::pair<std::uint8_t, std::uint8_t>> blend;  // mix, compose
  bool double_tap_exclusive = false;
  std::optional<std::uint8_t> image_fit;

  // Recomputes `flags` from the fields above; call after changing any of them.
  void refresh_flags() {
    std::uint16_t f = 0;
    if (over_layer) f |= nflag::kOverLayer;
    if (clip) f |= nflag::kClip;
    if (transform || translate_fraction) f |= nflag::kTransform;
    if (selectable) f |= nflag::kSelectable;
    if (ripple) f |= nflag::kRipple;
    if (hover_fill) f |= nflag::kHoverFill;
    if (focus_key) f |= nflag::kFocus;
    flags = f;
  }
};

// ---- NodeList -------------------------------------------------------------------------

// The few attributes a hit-test walk reads for every node, packed: a walk over a large
// list then reads 24 bytes per node instead of striding over whole nodes.
struct NodeHot {
  std::uint64_t layout_node = 0;
  std::uint32_t subtree_end = 0;
  std::uint32_t handlers = 0;
  std::uint16_t flags = 0;
  std::uint8_t cursor = 19;
};

// A borrowed view of the NodeBase parts of a mounted list, whatever its message type.
// Valid while the list is neither changed nor destroyed.
class NodeList {
 public:
  NodeList() = default;
  // `hot`, when given, must hold one entry per node, made from the nodes as they are now.
  template <class Node>
  explicit NodeList(const std::vector<Node>& nodes, const std::vector<NodeHot>* hot = nullptr)
      : first_(nodes.empty() ? nullptr
                             : reinterpret_cast<const std::byte*>(static_cast<const NodeBase*>(nodes.data()))),
        hot_(hot && hot->size() == nodes.size() ? hot->data() : nullptr),
        stride_(sizeof(Node)),
        size_(nodes.size()) {}
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Unchecked; `at` stops the program on an index past the end.
  const NodeBase& operator[](std::size_t i) const {
    return *reinterpret_cast<const NodeBase*>(first_ + i * stride_);
  }
  const NodeBase& at(std::size_t i, const char* what) const;
  // The hot attributes of node i (from the packed index when there is one).
  NodeHot hot(std::size_t i) const {
    if (hot_) return hot_[i];
    const NodeBase& n = (*this)[i];
    return {n.layout_node, static_cast<std::uint32_t>(n.subtree_end), n.handlers, n.flags, n.cursor};
  }

 private:
  const std::byte* first_ = nullptr;
  const NodeHot* hot_ = nullptr;
  std::size_t stride_ = sizeof(NodeBase);
  std::size_t size_ = 0;
};

// A borrowed, writable view of the NodeBase parts of a mounted list (for the passes that
// overwrite animated attributes after layout). Valid while the list is not resized.
class NodeListMut {
 public:
  template <class Node>
  explicit NodeListMut(std::vector<Node>& nodes)
      : first_(nodes.empty() ? nullptr : reinterpret_cast<std::byte*>(static_cast<NodeBase*>(nodes.data()))),
        stride_(sizeof(Node)),
        size_(nodes.size()) {}
  std::size_t size() const { return size_; }
  NodeBase& operator[](std::size_t i) const { return *reinterpret_cast<NodeBase*>(first_ + i * stride_); }

 private:
  std::byte* first_ = nullptr;
  std::size_t stride_ = sizeof(NodeBase);
  std::size_t size_ = 0;
};

// ---- MountedNode ----------------------------------------------------------------------

template <class Msg>
struct MountedNode : NodeBase {
  using H = Handlers<Msg>;
  std::optional<semantics::SemanticsSpec> semantics;
  std::optional<Msg> click_msg;
  Shared<typename H::At> on_click_at;
  Shared<typename H::At> on_click_screen;
  std::optional<Msg> on_right_click;
  Shared<typename H::At> on_right_click_at;
  Shared<typename H::At> on_right_click_screen;
  std::optional<Msg> on_middle_click;
  Shared<typename H::Drag> draggable;
  Shared<typename H::DragAt> draggable_at;
  Shared<typename H::DragVelocity> draggable_velocity;
  Shared<typename H::Drop> on_drop;
  std::optional<Msg> on_pointer_enter;
  std::optional<Msg> on_pointer_leave;
  Shared<typename H::At> on_hover_at;
  Shared<typename H::Scroll> on_scroll;
  Shared<typename H::ScrollTake> on_scroll_take;
  Shared<typename H::Gesture> on_scale;
  Shared<typename H::Gesture> on_rotate;
  std::optional<Msg> on_double_tap;
  Shared<typename H::At> on_double_tap_at;
  std::optional<Msg> on_long_press;
  Shared<typename H::At> on_long_press_at;

  // Recomputes `handlers` and `flags` from the fields; mounting calls it, and so must
  // anyone who changes a node's handlers or hit-tested attributes afterwards.
  void refresh_hot() {
    refresh_flags();
    std::uint32_t b = 0;
    if (click_msg || on_click_at || on_click_screen || draggable || draggable_at || draggable_velocity)
      b |= hbit::kClick;
    if (on_rotate) b |= hbit::kRotate;
    if (on_right_click || on_right_click_at || on_right_click_screen) b |= hbit::kRightClick;
    if (on_middle_click) b |= hbit::kMiddleClick;
    if (on_scale) b |= hbit::kScale;
    if (on_long_press || on_long_press_at) b |= hbit::kLongPress;
    if (on_double_tap || on_double_tap_at) b |= hbit::kDoubleTap;
    if (on_drop) b |= hbit::kDrop;
    if (on_hover_at) b |= hbit::kHoverAt;
    if (on_scroll) b |= hbit::kScroll;
    if (on_scroll_take) b |= hbit::kScrollTake;
    handlers = b;
  }
};

// ---- Mounted --------------------------------------------------------------------------

template <class Msg>
struct Mounted {
  std::vector<MountedNode<Msg>> nodes;  // pre-order
  std::unordered_map<std::uint64_t, TextMeasure> text_measures;              // layout node -> measure
  std::unordered_map<std::uint64_t, std::array<float, 2>> intrinsic_sizes;  // layout node -> size
  std::uint64_t root = 0;
  std::vector<NodeHot> hot;  // packed hit-test attributes, one per node (see index_hot)

  NodeList list() const { return NodeList(nodes, &hot); }
  // Rebuilds `hot` from the nodes (mounting does it; so must whoever edits nodes later).
  void index_hot() {
    hot.resize(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      const NodeBase& n = nodes[i];
      hot[i] = {n.layout_node, static_cast<std::uint32_t>(n.subtree_end), n.handlers, n.flags, n.cursor};
    }
  }
};

}  // namespace pintra_compositor
