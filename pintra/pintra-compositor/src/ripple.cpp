// Press ripples: progress, end and painting.

#include "pintra_compositor/ripple.hpp"

#include <algorithm>
#include <cmath>

#include "pintra_compositor/anim.hpp"
#include "pintra_compositor/geometria.hpp"
#include "pintra_compositor/pintado.hpp"
#include "pintra_raster/scene.hpp"

namespace pintra_compositor::ripple {

namespace {
// A `now` earlier than `start` counts as no time passed, so the progress computed from it starts
// at 0 and never goes negative.
pintra_base::Duration ripple_since(pintra_base::Instant start, pintra_base::Instant now) {
  return now > start ? now - start : pintra_base::Duration::zero();
}
}  // namespace

// Progress is linear, from 0 to 1; paint applies the easing itself. The zero-duration test comes
// first because the division below would otherwise divide by zero. At 150 ms of a 300 ms splash
// this gives 0.5.
float Splash::raw(pintra_base::Instant now) const {
  if (duration == pintra_base::Duration::zero()) return 1.0f;
  return std::min(1.0f, anim::seconds_f32(ripple_since(start, now)) / anim::seconds_f32(duration));
}

bool Splash::done(pintra_base::Instant now) const { return anim::elapsed_reached(start, duration, now); }

void RippleRegistry::trigger(std::uint64_t key, float x, float y, Color color, pintra_base::Duration duration,
                             pintra_base::Instant now) {
  live.push_back(Splash{now, duration, anim::ease_out_cubic, key, color, x, y});
}

bool RippleRegistry::paint(pintra_raster::Scene& scene, NodeList mounted, const pintra_layout::ComputedLayout& layout,
                           pintra_base::Instant now) {
  // Finished splashes go first, so a true result means at least one is still running, even if
  // nothing gets drawn for it.
  std::erase_if(live, [&](const Splash& s) { return s.done(now); });
  if (live.empty()) return false;
  namespace R = pintra_raster;
  for (const Splash& s : live) {
    const NodeBase* node = nullptr;
    for (std::size_t i = 0; i < mounted.size(); ++i)
      if (mounted[i].ripple && mounted[i].ripple->key == s.key) {
        node = &mounted[i];
        break;
      }
    // A splash whose node is not mounted is skipped but stays in `live` until its time is up, so
    // it can show again if the key returns.
    if (!node) continue;
    auto r = layout.get(node->layout_node);
    // Written as a negated comparison so that a NaN size is rejected too.
    if (!r || !(r->width > 0) || !(r->height > 0)) continue;
    const double x0 = r->x, y0 = r->y, x1 = double(r->x) + r->width, y1 = double(r->y) + r->height;
    const pintra_base::Point c{x0 + s.x, y0 + s.y};
    // The full radius reaches the corner farthest from the press. For a press at (10, 10) in a 100
    // x 40 node that is (100, 40), about 94.9 away.
    double big = 0;
    for (const pintra_base::Point corner : {pintra_base::Point{x0, y0}, pintra_base::Point{x1, y0},
                                            pintra_base::Point{x1, y1}, pintra_base::Point{x0, y1}})
      big = std::max(big, std::hypot(corner.x - c.x, corner.y - c.y));
    const float p = s.raw(now);
    const double radius = double(s.easing(p)) * big;
    if (!(radius > 0)) continue;
    // Alpha falls with the plain progress while the radius follows the easing: with ease_out_cubic
    // at p = 0.5, the circle has 87.5% of its radius and half its alpha.
    const float alpha = s.color.a * (1 - p);
    if (!(alpha > 0)) continue;
    const pintra_base::RoundedRect clip =
        render::geometria::node_rrect(x0, y0, x1, y1, node->radius, node->radius_corners, 0);
    const pintra_base::Affine id = pintra_base::Affine::identity();
    // The layer clips the circle to the node's rounded outline, since a radius that reaches the
    // farthest corner overshoots the nearer edges.
    scene.push_layer(R::BlendMode{}, 1.0f, id, clip);
    Color col = s.color;
    col.a = alpha;
    scene.fill(R::Fill::NonZero, id, render::pintado::to_raster(col), std::nullopt,
               pintra_base::Ellipse{c, radius, radius, 0});
    scene.pop_layer();
  }
  return true;
}

}  // namespace pintra_compositor::ripple
