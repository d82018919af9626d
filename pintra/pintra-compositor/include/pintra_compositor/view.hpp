#pragma once
// pintra_compositor::View<Msg> — the element of the toolkit's view tree, rebuilt every
// frame and moved, never shared. The hot part (style, text, children, semantics, click
// message, fill, radius, painter) is inline; everything else lives in a ViewRare created
// once, with defaults, on first use (`rare_mut`). Builders take the view by value (call
// them on an rvalue) and return it, so they chain; they never copy children. Callbacks
// are shared, immutable and atomically counted: mounting, hit caches and dispatch may
// keep references, and a callback keeps its captured state alive while referenced.
// Not thread-safe; the callbacks themselves may be called from the UI thread only.
//
// Sections: callback holders · ViewRare · MemoNode · View · builders · censo_rec ·
// right-click dispatch

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "pintra_compositor/records.hpp"
#include "pintra_layout/style.hpp"

namespace pintra_raster {
class Scene;  // the vector scene painters draw into
}
namespace pintra_text {
class Typesetter;
}
namespace pintra_hal {
struct GpuTarget;  // device, queue, encoder and target view of a frame's GPU pass
}

namespace pintra_compositor {

// ---- callback holders -----------------------------------------------------------------

// A shared, immutable callback; null when absent.
template <class Sig>
using Shared = std::shared_ptr<const std::function<Sig>>;

template <class Sig, class F>
Shared<Sig> share(F&& f) {
  return std::make_shared<const std::function<Sig>>(std::forward<F>(f));
}

using PainterFn = void(pintra_raster::Scene&, pintra_text::Typesetter&, const NodeRect&);
using GpuPainterFn = void(pintra_hal::GpuTarget&, const NodeRect&, std::uint32_t target_w, std::uint32_t target_h);

template <class Msg>
struct Handlers {
  using Opt = std::optional<Msg>;
  using At = Opt(float x, float y, float w, float h);              // x, y relative or window
  using Drag = Opt(std::uint8_t phase, float dx, float dy);         // phase 0 moving, 1 end
  using DragAt = Opt(std::uint8_t phase, float dx, float dy, float x, float y);
  using DragVelocity = Opt(std::uint8_t phase, float dx, float dy, float vx, float vy);
  using Drop = Opt(std::uint64_t payload);
  using Scroll = Opt(float dx, float dy);
  using ScrollTake = std::tuple<Opt, float, float>(float dx, float dy);  // message, rest dx, rest dy
  using Gesture = Opt(std::uint8_t phase, float value, float x, float y);  // scale factor or angle
};

template <class Msg>
class View;

// ---- MemoNode ---------------------------------------------------------------------------

// The memo marker: a key pair and the builder of the subtree (taken out when spliced).
template <class Msg>
struct MemoNode {
  Shared<View<Msg>()> builder;
  std::uint64_t key_a = 0, key_b = 0;
};

// ---- ViewRare ---------------------------------------------------------------------------

template <class Msg>
struct ViewRare {
  using H = Handlers<Msg>;
  std::optional<std::array<double, 4>> radius_corners;  // top-left, top-right, bottom-right, bottom-left
  std::optional<Shadow> shadow;
  std::optional<Border> border;
  std::optional<std::uint64_t> drag_payload;
  std::optional<std::uint64_t> focus_key;
  std::optional<std::uint64_t> selectable;
  std::optional<pintra_base::Affine> transform;
  std::optional<std::array<double, 2>> translate_fraction;
  std::optional<TransformOrigin> transform_origin;
  std::optional<std::uint64_t> repaint_boundary;
  std::optional<MemoNode<Msg>> memo;
  std::optional<AnimSpec> anim;
  std::optional<Gradient> background;
  std::optional<ImageBrush> image;
  std::optional<ImageBrush> mask_image;
  std::vector<std::pair<ImageBrush, MaskCompose>> masks;
  Shared<GpuPainterFn> gpu_painter;
  Shared<PainterFn> over_painter;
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
  std::uint8_t clip_polygon_fill_rule = 0;
  std::optional<std::vector<ClipPoint>> clip_polygon;
  std::uint8_t clip_path_fill_rule = 0;
  std::optional<std::string> clip_path;  // SVG path data relative to the clip box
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
  std::optional<std::string> tooltip;
  Shared<View<Msg>(float w, float h)> layout_builder;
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
  std::optional<std::uint8_t> image_fit;  // 0 contain, 1 cover, 2 stretch, 3 natural centred
  std::uint8_t cursor = 19;               // 19 = no preference
};

// ---- View -------------------------------------------------------------------------------

template <class Msg>
class View {
 public:
  using H = Handlers<Msg>;

  // Fields whose builder has the same name carry a suffix: `click_msg` is set by
  // on_click, `child_views` by children, `text_spec` by text.
  pintra_layout::LayoutStyle style{};
  std::optional<Msg> click_msg;
  std::vector<View> child_views;
  std::optional<TextSpec> text_spec;
  Shared<PainterFn> painter;
  std::optional<semantics::SemanticsSpec> semantics;
  std::unique_ptr<ViewRare<Msg>> rare;
  std::optional<Color> fill;
  std::optional<Color> hover_fill;
  double radius = 0;
  std::optional<float> opacity;
  bool over_layer = false;
  bool clip = false;

  View() = default;
  View(View&&) noexcept = default;
  View& operator=(View&&) noexcept = default;
  View(const View&) = delete;  // views move; share callbacks, not views
  View& operator=(const View&) = delete;

  // The rare record, created with every field at its default on first use.
  ViewRare<Msg>& rare_mut() {
    if (!rare) rare = std::make_unique<ViewRare<Msg>>();
    return *rare;
  }

  // ---- builders: text ----
  // The text is owned (a borrowed one is copied); replaces the whole TextSpec.
  View text(std::string s, float size, Color color) && {
    return std::move(*this).text_aligned(std::move(s), size, color, 1);
  }
  View text_aligned(std::string s, float size, Color color, std::uint8_t align) && {
    TextSpec t;
    t.content = std::move(s);
    t.size = size;
    t.color = color;
    t.align = align;
    text_spec = std::move(t);
    return std::move(*this);
  }
  // Max lines n (0 taken as 1) with the ellipsis; a view without text is left unchanged.
  View ellipsis(std::uint32_t n) && {
    if (text_spec) {
      text_spec->max_lines = n == 0 ? 1 : n;
      text_spec->ellipsis = true;
    }
    return std::move(*this);
  }

  // ---- builders: tree and messages ----
  View children(std::vector<View> list) && {
    child_views = std::move(list);  // replaces; the old children are dropped
    return std::move(*this);
  }
  View on_click(Msg m) && {
    click_msg = std::move(m);
    return std::move(*this);
  }
  template <class F>
  View paint_with(F&& f) && {
    painter = share<PainterFn>(std::forward<F>(f));
    return std::move(*this);
  }

  // ---- builders: semantics ----
  View role(std::uint8_t r) && {
    sem().role = r;
    return std::move(*this);
  }
  View aria_label(std::string s) && {
    sem().label = shared_str(std::move(s));
    return std::move(*this);
  }
  View aria_value(std::string s) && {
    sem().value = shared_str(std::move(s));
    return std::move(*this);
  }
  View aria_description(std::string s) && {
    sem().description = shared_str(std::move(s));
    return std::move(*this);
  }
  View aria_checked(bool v) && {
    sem().checked = v ? 1 : 0;
    return std::move(*this);
  }
  View aria_pressed(bool v) && {
    sem().pressed = v ? 1 : 0;
    return std::move(*this);
  }
  View aria_expanded(bool v) && {
    sem().expanded = v ? 1 : 0;
    return std::move(*this);
  }
  View aria_disabled(bool v) && {
    sem().disabled = v ? 1 : 0;
    return std::move(*this);
  }

  // ---- builders: rare attributes ----
  View radius_corners(double top_left, double top_right, double bottom_right, double bottom_left) && {
    rare_mut().radius_corners = std::array<double, 4>{top_left, top_right, bottom_right, bottom_left};
    return std::move(*this);
  }
  View border(double width, Color c) && {
    rare_mut().border = Border{c, width};
    return std::move(*this);
  }
  View drag_payload(std::uint64_t p) && {
    rare_mut().drag_payload = p;
    return std::move(*this);
  }
  // A radius that is not greater than 0 (negative or not a number) stores 0.
  View backdrop_blur(float blur_radius) && {
    rare_mut().backdrop_blur = blur_radius > 0 ? blur_radius : 0.0f;
    return std::move(*this);
  }
  View drop_hover_fill(Color c) && {
    rare_mut().drop_hover_fill = c;
    return std::move(*this);
  }
  View double_tap_exclusive() && {
    rare_mut().double_tap_exclusive = true;
    return std::move(*this);
  }
  View cursor(std::uint8_t code) && {
    rare_mut().cursor = code;
    return std::move(*this);
  }
  View tooltip(std::string s) && {
    rare_mut().tooltip = std::move(s);
    return std::move(*this);
  }
  View on_right_click(Msg m) && {
    rare_mut().on_right_click = std::move(m);
    return std::move(*this);
  }
  View on_middle_click(Msg m) && {
    rare_mut().on_middle_click = std::move(m);
    return std::move(*this);
  }
  View on_pointer_enter(Msg m) && {
    rare_mut().on_pointer_enter = std::move(m);
    return std::move(*this);
  }
  View on_pointer_leave(Msg m) && {
    rare_mut().on_pointer_leave = std::move(m);
    return std::move(*this);
  }
  View on_double_tap(Msg m) && {
    rare_mut().on_double_tap = std::move(m);
    return std::move(*this);
  }

  // ---- builders: layout and paint (each sets one style field) ----
  using Dim = pintra_layout::Dimension;
  static Dim px(float v) { return Dim::length(v); }
  static Dim pct(float v) { return Dim::percent(v / 100.0f); }  // 100 = the parent's size
  View width(Dim d) && { style.size.width = d; return std::move(*this); }
  View height(Dim d) && { style.size.height = d; return std::move(*this); }
  View min_width(Dim d) && { style.min_size.width = d; return std::move(*this); }
  View min_height(Dim d) && { style.min_size.height = d; return std::move(*this); }
  View padding(float left, float right, float top, float bottom) && {
    using LP = pintra_layout::LengthPercentage;
    style.padding = {LP{LP::Kind::Length, left}, LP{LP::Kind::Length, right}, LP{LP::Kind::Length, top},
                     LP{LP::Kind::Length, bottom}};
    return std::move(*this);
  }
  View margin(float left, float right, float top, float bottom) && {
    style.margin = {px(left), px(right), px(top), px(bottom)};
    return std::move(*this);
  }
  View gap(float column_gap, float row_gap) && {
    using LP = pintra_layout::LengthPercentage;
    style.gap = {LP{LP::Kind::Length, column_gap}, LP{LP::Kind::Length, row_gap}};
    return std::move(*this);
  }
  View column() && { style.flex_direction = pintra_layout::FlexDirection::Column; return std::move(*this); }
  View grow(float g) && { style.flex_grow = g; return std::move(*this); }
  View shrink(float s) && { style.flex_shrink = s; return std::move(*this); }
  View basis(Dim d) && { style.flex_basis = d; return std::move(*this); }
  View align_items(pintra_layout::AlignItems a) && { style.align_items = a; return std::move(*this); }
  View justify_content(pintra_layout::JustifyContent j) && { style.justify_content = j; return std::move(*this); }
  View align_content(pintra_layout::AlignContent a) && { style.align_content = a; return std::move(*this); }
  View wrap() && { style.flex_wrap = pintra_layout::FlexWrap::Wrap; return std::move(*this); }
  View absolute() && { style.position = pintra_layout::Position::Absolute; return std::move(*this); }
  // Insets: absent sides stay automatic.
  View inset(std::optional<Dim> left, std::optional<Dim> right, std::optional<Dim> top,
             std::optional<Dim> bottom) && {
    if (left) style.inset.left = *left;
    if (right) style.inset.right = *right;
    if (top) style.inset.top = *top;
    if (bottom) style.inset.bottom = *bottom;
    return std::move(*this);
  }
  View fill_color(Color c) && { fill = c; return std::move(*this); }
  View hover(Color c) && { hover_fill = c; return std::move(*this); }
  View radius_all(double r) && { radius = r; return std::move(*this); }
  View clipped() && { clip = true; return std::move(*this); }
  View over() && { over_layer = true; return std::move(*this); }
  // Items and content centred on both axes (the widgets' common "centred").
  View centred() && {
    style.align_items = pintra_layout::AlignItems::Center;
    style.justify_content = pintra_layout::JustifyContent::Center;
    return std::move(*this);
  }

  // ---- builders: handlers (each moves the callback into a new shared holder) ----
  template <class F>
  View on_click_at(F&& f) && {
    rare_mut().on_click_at = share<typename H::At>(std::forward<F>(f));
    return std::move(*this);
  }
  template <class F>
  View on_right_click_screen(F&& f) && {
    rare_mut().on_right_click_screen = share<typename H::At>(std::forward<F>(f));
    return std::move(*this);
  }
  template <class F>
  View draggable(F&& f) && {
    rare_mut().draggable = share<typename H::Drag>(std::forward<F>(f));
    return std::move(*this);
  }
  template <class F>
  View draggable_at(F&& f) && {
    rare_mut().draggable_at = share<typename H::DragAt>(std::forward<F>(f));
    return std::move(*this);
  }
  template <class F>
  View on_drop(F&& f) && {
    rare_mut().on_drop = share<typename H::Drop>(std::forward<F>(f));
    return std::move(*this);
  }
  template <class F>
  View on_scroll(F&& f) && {
    rare_mut().on_scroll = share<typename H::Scroll>(std::forward<F>(f));
    return std::move(*this);
  }
  template <class F>
  View on_scroll_take(F&& f) && {
    rare_mut().on_scroll_take = share<typename H::ScrollTake>(std::forward<F>(f));
    return std::move(*this);
  }

 private:
  semantics::SemanticsSpec& sem() {
    if (!semantics) semantics.emplace();
    return *semantics;
  }
};

// ---- censo_rec ----------------------------------------------------------------------------

// Adds one to `views` per view of the tree and one to `with_rare` per view with a ViewRare.
template <class Msg>
void censo_rec(const View<Msg>& v, std::uint64_t& views, std::uint64_t& with_rare) {
  ++views;
  if (v.rare) ++with_rare;
  for (const auto& c : v.child_views) censo_rec(c, views, with_rare);
}

// ---- right-click dispatch -------------------------------------------------------------------

// The message of a right click at window point (px, py) on a view laid out at `r`: the
// screen handler when present (window coordinates and the laid-out rectangle), else the
// relative handler, else the plain message.
template <class Msg>
std::optional<Msg> right_click_message(const View<Msg>& v, float px, float py, const NodeRect& r) {
  if (!v.rare) return std::nullopt;
  const ViewRare<Msg>& rr = *v.rare;
  if (rr.on_right_click_screen) return (*rr.on_right_click_screen)(r.x, r.y, r.width, r.height);
  if (rr.on_right_click_at) return (*rr.on_right_click_at)(px - r.x, py - r.y, r.width, r.height);
  return rr.on_right_click;
}

}  // namespace pintra_compositor
