#pragma once
// Press ripples: a circle growing from the press point of a view with a ripple spec,
// clipped to the view's rounded rectangle and fading as it grows. The registry keeps the
// live ripples in the order they started; a ripple whose view is gone stays, invisible,
// until its duration has passed. Times come from the caller's (injected) clock.
// Message-free; UI thread only.

#include <cstdint>
#include <vector>

#include "pintra_compositor/mounted.hpp"
#include "pintra_layout/computed_layout.hpp"

namespace pintra_raster {
class Scene;
}

namespace pintra_compositor::ripple {

struct Splash {
  pintra_base::Instant start{};
  pintra_base::Duration duration{};
  anim::Easing easing = anim::ease_out_cubic;
  std::uint64_t key = 0;
  Color color{};
  float x = 0, y = 0;  // press point relative to the view's top-left corner

  // Progress in [0, 1]; 1 for a zero duration; 0 before the start.
  float raw(pintra_base::Instant now) const;
  // Whether now - start has reached the duration.
  bool done(pintra_base::Instant now) const;
};

struct RippleRegistry {
  std::vector<Splash> live;

  // Starts a ripple eased with ease_out_cubic.
  void trigger(std::uint64_t key, float x, float y, Color color, pintra_base::Duration duration,
               pintra_base::Instant now);
  // Drops ended ripples and paints the others over the first node with their key, in
  // window coordinates. Whether any ripple is live.
  bool paint(pintra_raster::Scene& scene, NodeList mounted, const pintra_layout::ComputedLayout& layout,
             pintra_base::Instant now);
};

}  // namespace pintra_compositor::ripple
