// Shared-element flights.

#include "pintra_compositor/hero.hpp"

#include <algorithm>

#include "pintra_compositor/anim.hpp"

namespace pintra_compositor::hero {

namespace {
bool hero_has_key(const std::vector<std::uint64_t>& v, std::uint64_t k) {
  return std::find(v.begin(), v.end(), k) != v.end();
}
}  // namespace

pintra_base::Affine back_transform(const pintra_layout::LayoutRect& current, const pintra_layout::LayoutRect& old) {
  const double sx = double(old.width) / std::max(double(current.width), 1e-6);
  const double sy = double(old.height) / std::max(double(current.height), 1e-6);
  const double tx = (double(old.x) + old.width / 2.0) - (double(current.x) + current.width / 2.0);
  const double ty = (double(old.y) + old.height / 2.0) - (double(current.y) + current.height / 2.0);
  return pintra_base::Affine{{sx, 0, 0, sy, tx, ty}};
}

bool HeroRegistry::reconcile(NodeListMut nodes, const pintra_layout::ComputedLayout& layout,
                             pintra_base::Instant now) {
  std::vector<std::uint64_t> seen;
  bool flying = false;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    NodeBase& n = nodes[i];
    if (!n.hero) continue;
    auto r = layout.get(n.layout_node);
    if (!r) continue;
    const HeroSpec& spec = *n.hero;
    seen.push_back(spec.key);
    auto old = rects.find(spec.key);
    // A key with no earlier rectangle is just recorded. A move during a flight does not restart
    // it: the start rectangle stays and the target follows the current layout.
    if (old != rects.end() && !(old->second == *r) && !flights.contains(spec.key))
      flights.emplace(spec.key, Flight{old->second, spec.easing, now, spec.duration});
    if (auto f = flights.find(spec.key); f != flights.end()) {
      const pintra_base::Duration el = now > f->second.start ? now - f->second.start : pintra_base::Duration::zero();
      // The floor keeps a zero duration from dividing zero by zero on the pass that starts the
      // flight.
      const float t = std::min(1.0f, anim::seconds_f32(el) / std::max(anim::seconds_f32(f->second.duration), 1e-6f));
      if (t >= 1.0f) {
        flights.erase(f);
      } else {
        const float e = f->second.easing(t);
        const pintra_base::Affine b = back_transform(*r, f->second.from);
        pintra_base::Affine m;
        const pintra_base::Affine id = pintra_base::Affine::identity();
        // At e = 0 this is the old placement and at e = 1 the identity; a scale of 0.5 is 0.75
        // halfway.
        for (std::size_t k = 0; k < 6; ++k) m.m[k] = b.m[k] + (id.m[k] - b.m[k]) * e;
        n.transform = m;
        n.refresh_flags();
        flying = true;
      }
    }
    rects.insert_or_assign(spec.key, *r);
  }
  // A key absent from this pass, or without a rectangle, loses its history, so it reappears
  // without a flight.
  std::erase_if(rects, [&](const auto& kv) { return !hero_has_key(seen, kv.first); });
  std::erase_if(flights, [&](const auto& kv) { return !hero_has_key(seen, kv.first); });
  return flying;
}

}  // namespace pintra_compositor::hero
