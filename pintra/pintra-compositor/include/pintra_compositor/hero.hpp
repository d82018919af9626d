#pragma once
// Shared-element transitions: a node with a hero key whose laid-out rectangle differs from
// the one its key had in the previous frame flies from the old rectangle to the new one
// (its transform is overwritten while it flies). Keys missing from one frame are forgotten,
// so a key that skips a frame appears at once in its new place. Frame times come from the
// caller's clock. UI thread only.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "pintra_compositor/mounted.hpp"
#include "pintra_layout/computed_layout.hpp"

namespace pintra_compositor::hero {

// The transform (about the node's centre) that makes `current` cover `old`: scale by the
// size ratio, translate by the difference of the centres.
pintra_base::Affine back_transform(const pintra_layout::LayoutRect& current, const pintra_layout::LayoutRect& old);

struct Flight {
  pintra_layout::LayoutRect from{};
  anim::Easing easing = anim::linear;
  pintra_base::Instant start{};
  pintra_base::Duration duration{};
};

struct HeroRegistry {
  std::unordered_map<std::uint64_t, pintra_layout::LayoutRect> rects;  // last frame's rectangle per key
  std::unordered_map<std::uint64_t, Flight> flights;

  static HeroRegistry new_() { return HeroRegistry{}; }
  // Starts flights for moved keys, writes the flying transforms; true while one flies.
  bool reconcile(NodeListMut nodes, const pintra_layout::ComputedLayout& layout, pintra_base::Instant now);
  template <class Msg>
  bool reconcile(Mounted<Msg>& m, const pintra_layout::ComputedLayout& layout, pintra_base::Instant now) {
    const bool r = reconcile(NodeListMut(m.nodes), layout, now);
    m.index_hot();
    return r;
  }
};

}  // namespace pintra_compositor::hero
