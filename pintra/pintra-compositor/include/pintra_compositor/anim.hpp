#pragma once
// Animations of keyed views across frames, all on the caller's frame time (an injected
// clock's instant; nothing here reads a clock):
// - AnimRegistry: property transitions (transform, opacity, corner radius, fill), enter
//   animations and ghosts (recorded pictures of nodes that are gone or were replaced);
// - SizeAnimRegistry: transitions of a view's fixed width and height, before layout.
// Keys missing from one frame are forgotten. The registries belong to one window and are
// used on the UI thread only. The node passes write into NodeBase fields: callers that
// keep a hot index re-index afterwards (the Mounted overloads do it).
//
// Sections: values and entries · ghosts · AnimRegistry · size transitions

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pintra_compositor/mounted.hpp"

namespace pintra_raster {
class Scene;
}

namespace pintra_compositor::anim {

using pintra_base::Duration;
using pintra_base::Instant;

// Whole seconds plus nanoseconds / 1e9, as f32.
float seconds_f32(Duration d);
// Eased progress of (start, duration) at `now`: 1 for a zero duration (easing not called),
// else easing(min(1, elapsed / duration)) in seconds as f32.
float eased_progress(Instant start, Duration duration, Easing easing, Instant now);
// now - start >= duration (a `now` before the start counts as no time elapsed).
bool elapsed_reached(Instant start, Duration duration, Instant now);

// ---- values and entries ----------------------------------------------------------------

struct AnimValues {
  std::optional<pintra_base::Affine> transform;
  std::optional<float> opacity;
  double radius = 0;
  std::optional<Color> fill;
  friend bool operator==(const AnimValues&, const AnimValues&) = default;
};
AnimValues values_of(const NodeBase& n);

struct AnimEntry {
  AnimValues from, to;
  Instant start{};
  Duration duration{};
  Easing easing = linear;
  AnimValues value(Instant now) const;
  bool done(Instant now) const { return elapsed_reached(start, duration, now); }
};

// ---- ghosts ----------------------------------------------------------------------------

// A keyed node's picture recorded this frame, ready to become a ghost.
struct LiveExit {
  std::optional<pintra_base::Affine> exit_to;
  std::shared_ptr<const pintra_raster::Scene> fragment;  // window coordinates
  Duration duration{};
  Easing easing = linear;
  float origin_x = 0, origin_y = 0;  // centre of the node's rectangle
  bool underlay = false, hold = false;
};

struct Ghost {
  std::optional<pintra_base::Affine> exit_to;
  std::shared_ptr<const pintra_raster::Scene> fragment;
  Instant start{};
  Duration duration{};
  Easing easing = linear;
  float origin_x = 0, origin_y = 0;
  bool underlay = false, hold = false;

  // With hold: 1 until done, then 0; else 1 - eased progress.
  float alpha(Instant now) const;
  // The identity moved towards exit_to by the progress, about the origin; none without exit_to.
  std::optional<pintra_base::Affine> xf(Instant now) const;
  bool done(Instant now) const { return elapsed_reached(start, duration, now); }
};

// A subtree whose picture the frame records: node index, one past its subtree, key.
struct LiveExitNode {
  std::size_t index = 0, end = 0;
  std::uint64_t key = 0;
  friend bool operator==(const LiveExitNode&, const LiveExitNode&) = default;
};

// ---- AnimRegistry ----------------------------------------------------------------------

class AnimRegistry {
 public:
  std::vector<std::uint64_t> underlaid;  // keys whose ghost went beneath a node this frame
  std::unordered_map<std::uint64_t, AnimEntry> entries;
  std::unordered_map<std::uint64_t, LiveExit> live_exits;
  std::unordered_map<std::uint64_t, Ghost> ghosts;
  std::unordered_map<std::uint64_t, std::uint64_t> identities;

  static AnimRegistry new_() { return AnimRegistry{}; }

  // Starts, retargets and ends entries and writes the animated values into the nodes;
  // turns live exits of vanished or replaced keys into ghosts; drops finished ghosts.
  // True while any entry runs or any ghost remains.
  bool reconcile(NodeListMut nodes, Instant now);
  template <class Msg>
  bool reconcile(Mounted<Msg>& m, Instant now) {
    const bool r = reconcile(NodeListMut(m.nodes), now);
    m.index_hot();
    return r;
  }
  // Attaches, beneath each node with an identity, its key's underlay ghost (when visible).
  void prepare_underlays(NodeListMut nodes, Instant now);
  // Nodes whose AnimSpec has an identity or the exit flag, in tree order.
  static std::vector<LiveExitNode> live_exit_nodes(NodeList nodes);
  // Stores or replaces the key's live exit.
  void store_live_exit(std::uint64_t key, std::shared_ptr<const pintra_raster::Scene> fragment, float origin_x,
                       float origin_y, const AnimSpec& spec);
  // Paints, in key order, every visible ghost not painted as an underlay, clipped to the
  // window. Whether the registry holds any ghost.
  bool replay_ghosts(pintra_raster::Scene& scene, Instant now, float window_width, float window_height);
};

// ---- size transitions ------------------------------------------------------------------

struct SizeAnimEntry {
  float from_w = 0, from_h = 0, to_w = 0, to_h = 0;
  Easing easing = linear;
  Instant start{};
  Duration duration{};
  std::pair<float, float> value(Instant now) const;
  bool done(Instant now) const { return elapsed_reached(start, duration, now); }
};

struct SizeAnimRegistry {
  std::unordered_map<std::uint64_t, SizeAnimEntry> entries;
  static SizeAnimRegistry new_() { return SizeAnimRegistry{}; }
  bool is_animating(std::uint64_t key, Instant now) const;
  void clear() { entries.clear(); }
};

// One view's step (message-free): `style` is rewritten when the spec applies. Returns
// whether this view is still moving; `seen` collects the key.
bool size_anim_step(pintra_layout::LayoutStyle& style, const SizeAnimSpec& spec, SizeAnimRegistry& reg, Instant now,
                    std::vector<std::uint64_t>& seen);
// Removes the entries whose key is not in `seen`.
void forget_unseen_sizes(SizeAnimRegistry& reg, const std::vector<std::uint64_t>& seen);

template <class Msg>
bool reconcile_size_anim_inner(View<Msg>& v, SizeAnimRegistry& reg, Instant now, std::vector<std::uint64_t>& seen) {
  bool running = false;
  if (v.rare && v.rare->size_anim) running = size_anim_step(v.style, *v.rare->size_anim, reg, now, seen);
  for (auto& c : v.child_views) running = reconcile_size_anim_inner(c, reg, now, seen) || running;
  return running;
}

// Applies size transitions to the tree (views with a spec and fixed width and height),
// then forgets keys not seen. True while any transition runs.
template <class Msg>
bool reconcile_size_anim(View<Msg>& root, SizeAnimRegistry& reg, Instant now) {
  std::vector<std::uint64_t> seen;
  const bool running = reconcile_size_anim_inner(root, reg, now, seen);
  forget_unseen_sizes(reg, seen);
  return running;
}

}  // namespace pintra_compositor::anim
