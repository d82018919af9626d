// Property transitions, ghosts and size transitions of keyed views.
//
// Sections: progress · values · ghosts · reconcile · underlays and replay · sizes

#include "pintra_compositor/anim.hpp"

#include <algorithm>

#include "pintra_raster/scene.hpp"

namespace pintra_compositor::anim {

// ---- progress ----------------------------------------------------------------------------

float seconds_f32(Duration d) {
  // Splits off the whole seconds first, so the large part and the fraction are converted to float
  // separately. 2.5 s becomes 2 plus 500000000 / 1e9.
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(d);
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d - s);
  return static_cast<float>(s.count()) + static_cast<float>(ns.count()) / 1e9f;
}

namespace {
// A `now` earlier than `start` counts as zero elapsed time, which keeps progress from going
// negative.
Duration anim_elapsed(Instant start, Instant now) { return now > start ? now - start : Duration::zero(); }

// Blends the six coefficients independently and does not decompose the matrix. Halfway between
// identity and a 180 degree turn the linear part is therefore zero, not a 90 degree turn.
pintra_base::Affine anim_lerp_affine(const pintra_base::Affine& a, const pintra_base::Affine& b, double p) {
  pintra_base::Affine r;
  for (std::size_t k = 0; k < 6; ++k) r.m[k] = a.m[k] + (b.m[k] - a.m[k]) * p;
  return r;
}

bool anim_has_key(const std::vector<std::uint64_t>& v, std::uint64_t k) {
  return std::find(v.begin(), v.end(), k) != v.end();
}
}  // namespace

float eased_progress(Instant start, Duration duration, Easing easing, Instant now) {
  // Returns before the division below, which would be 0 / 0 for a zero duration at its start. Zero
  // duration thus means "already at the target".
  if (duration == Duration::zero()) return 1.0f;
  // The input of the curve stays within 0 to 1, for example 50 ms into 200 ms gives 0.25. The
  // curve's output is not clamped, so callers have to tolerate overshoot.
  const float t = std::min(1.0f, seconds_f32(anim_elapsed(start, now)) / seconds_f32(duration));
  return easing(t);
}

// Compares times rather than eased progress, so the end does not depend on the curve. A zero
// duration is reached at once, even if `now` precedes `start`.
bool elapsed_reached(Instant start, Duration duration, Instant now) { return anim_elapsed(start, now) >= duration; }

// ---- values ------------------------------------------------------------------------------

AnimValues values_of(const NodeBase& n) { return AnimValues{n.transform, n.opacity, n.radius, n.fill}; }

AnimValues AnimEntry::value(Instant now) const {
  const float p = eased_progress(start, duration, easing, now);
  AnimValues v;
  // Colours blend only when both ends have one. If either is missing, the target fill, or its
  // absence, applies from the first frame.
  if (from.fill && to.fill) {
    const Color& a = *from.fill;
    const Color& b = *to.fill;
    v.fill = Color{a.r + (b.r - a.r) * p, a.g + (b.g - a.g) * p, a.b + (b.b - a.b) * p, a.a + (b.a - a.a) * p};
  } else {
    v.fill = to.fill;
  }
  // A missing opacity reads as 1 on either side. From 0 to unset at p = 0.25 gives 0.25. The
  // result stays unset only when both ends are unset.
  if (from.opacity) {
    const float target = to.opacity.value_or(1.0f);
    v.opacity = *from.opacity + (target - *from.opacity) * p;
  } else if (to.opacity) {
    v.opacity = 1.0f + (*to.opacity - 1.0f) * p;
  }
  v.radius = from.radius + (to.radius - from.radius) * p;
  if (from.transform || to.transform)
    v.transform = anim_lerp_affine(from.transform.value_or(pintra_base::Affine::identity()),
                              to.transform.value_or(pintra_base::Affine::identity()), p);
  return v;
}

// ---- ghosts ------------------------------------------------------------------------------

float Ghost::alpha(Instant now) const {
  // A held ghost stays fully opaque until its time is up and then vanishes. Otherwise it fades by
  // the curve, and an overshooting curve can leave 0 to 1, which is why the painting code clamps
  // it.
  if (hold) return done(now) ? 0.0f : 1.0f;
  return 1.0f - eased_progress(start, duration, easing, now);
}

std::optional<pintra_base::Affine> Ghost::xf(Instant now) const {
  if (!exit_to) return std::nullopt;
  const float p = eased_progress(start, duration, easing, now);
  const pintra_base::Affine m = anim_lerp_affine(pintra_base::Affine::identity(), *exit_to, p);
  // The two translations carry the ghost's origin to (0, 0) and back, so a scale or turn happens
  // around that origin.
  return pintra_base::Affine::translate(origin_x, origin_y) * m * pintra_base::Affine::translate(-origin_x, -origin_y);
}

namespace {
// The ghost's clock starts at `now`, not when the exit was stored. The fragment is moved out, so
// both callers erase the LiveExit right afterwards.
Ghost ghost_of(LiveExit&& e, Instant now) {
  return Ghost{e.exit_to, std::move(e.fragment), now, e.duration, e.easing, e.origin_x, e.origin_y, e.underlay, e.hold};
}
}  // namespace

// ---- reconcile ---------------------------------------------------------------------------

bool AnimRegistry::reconcile(NodeListMut nodes, Instant now) {
  // Nodes must arrive carrying their target values, because the loop overwrites them with the
  // values to show. Passing the same nodes again mid-transition would make the shown values look
  // like new targets. `seen` holds every animated key, `kept` those whose live exit stays stored,
  // and `present` those with an exit that are on screen.
  std::vector<std::uint64_t> seen, kept, present;
  bool running = false;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    NodeBase& n = nodes[i];
    if (!n.anim) continue;
    const AnimSpec& spec = *n.anim;
    const std::uint64_t key = spec.key;
    seen.push_back(key);
    const AnimValues cur = values_of(n);
    bool replaced = false;
    if (spec.exit) {
      kept.push_back(key);
      present.push_back(key);
    } else if (spec.identity) {
      kept.push_back(key);
      auto it = identities.find(key);
      // The first sighting only records the identity. There is no earlier content to replace, so
      // no ghost is made.
      if (it == identities.end()) {
        identities.emplace(key, *spec.identity);
      } else if (it->second != *spec.identity) {
        it->second = *spec.identity;
        // The content stored under the old identity becomes a ghost, displacing any ghost already
        // fading under this key. Erasing it leaves the slot free for the new content.
        if (auto le = live_exits.find(key); le != live_exits.end()) {
          ghosts.insert_or_assign(key, ghost_of(std::move(le->second), now));
          live_exits.erase(le);
        }
        replaced = true;
      }
    }
    auto e = entries.find(key);
    if (e == entries.end()) {
      AnimEntry fresh;
      fresh.to = cur;
      fresh.start = now;
      fresh.from = cur;
      // Entering starts from opacity 0 and, if given, from `enter_from`. Without `enter` both ends
      // are equal and the duration is zero, so the node appears settled.
      if (spec.enter) {
        fresh.from.opacity = 0.0f;
        if (spec.enter_from) fresh.from.transform = spec.enter_from;
        fresh.duration = spec.duration;
        fresh.easing = spec.easing;
      } else {
        fresh.duration = Duration::zero();
        fresh.easing = linear;
      }
      e = entries.emplace(key, fresh).first;
    }
    AnimEntry& entry = e->second;
    // New content restarts even when its target values equal the old ones. Fill and radius jump to
    // the new values, while only transform and opacity can start elsewhere.
    if (replaced) {
      entry.from = cur;
      if (spec.enter_from) entry.from.transform = spec.enter_from;
      if (spec.fade_in) entry.from.opacity = 0.0f;
      entry.to = cur;
      entry.start = now;
      entry.duration = spec.duration;
      entry.easing = spec.easing;
    } else if (!(entry.to == cur)) {
      // Must run before `to` and `start` change, since value() reads both. Starting from the shown
      // state avoids a jump: a linear fade from 0 to 1 reversed halfway restarts at 0.5.
      entry.from = entry.value(now);
      entry.to = cur;
      entry.start = now;
      entry.duration = spec.duration;
      entry.easing = spec.easing;
    }
    const bool done = entry.done(now);
    // When finished, the exact target is used instead of value(), so an unset opacity or transform
    // becomes unset again rather than an explicit 1 or identity.
    const AnimValues shown = done ? entry.to : entry.value(now);
    if (!done) running = true;
    n.transform = shown.transform;
    n.opacity = shown.opacity;
    n.radius = shown.radius;
    n.fill = shown.fill;
    n.refresh_flags();
  }
  // A key missing from this pass loses its state, so if it comes back later it is treated as new
  // and its enter transition plays again.
  std::erase_if(entries, [&](const auto& kv) { return !anim_has_key(seen, kv.first); });
  std::erase_if(identities, [&](const auto& kv) { return !anim_has_key(seen, kv.first); });
  // A live exit becomes a ghost when its key has gone or no longer asks for an exit or identity.
  for (auto it = live_exits.begin(); it != live_exits.end();) {
    if (anim_has_key(kept, it->first)) {
      ++it;
      continue;
    }
    ghosts.insert_or_assign(it->first, ghost_of(std::move(it->second), now));
    it = live_exits.erase(it);
  }
  // An exit key that is back on screen cancels its ghost. Identity keys are not in `present`, so
  // old content can fade while its replacement is shown.
  std::erase_if(ghosts, [&](const auto& kv) { return anim_has_key(present, kv.first) || kv.second.done(now); });
  return running || !ghosts.empty();
}

// ---- underlays and replay ----------------------------------------------------------------

void AnimRegistry::prepare_underlays(NodeListMut nodes, Instant now) {
  // Rebuilt here for replay_ghosts, which skips the listed keys. Those ghosts are painted beneath
  // their node and would otherwise be drawn twice.
  underlaid.clear();
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    NodeBase& n = nodes[i];
    if (!n.anim || !n.anim->identity) continue;
    auto g = ghosts.find(n.anim->key);
    if (g == ghosts.end() || !g->second.underlay || !g->second.fragment) continue;
    const float a = g->second.alpha(now);
    // Written as a negated comparison so that NaN is skipped too.
    if (!(a > 0)) continue;
    auto scene = std::make_shared<pintra_raster::Scene>();
    scene->push_layer(pintra_raster::BlendMode{}, std::min(a, 1.0f), pintra_base::Affine::identity(),
                      pintra_base::Rect{-1e6, -1e6, 1e6, 1e6});
    scene->append(*g->second.fragment, g->second.xf(now));
    scene->pop_layer();
    n.underlay = std::move(scene);
    underlaid.push_back(n.anim->key);
  }
}

std::vector<LiveExitNode> AnimRegistry::live_exit_nodes(NodeList nodes) {
  std::vector<LiveExitNode> out;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const NodeBase& n = nodes[i];
    // Selects the same nodes whose keys reconcile puts in `kept`. The range runs from the node's
    // index up to, but not including, `subtree_end`.
    if (n.anim && (n.anim->identity || n.anim->exit)) out.push_back({i, n.subtree_end, n.anim->key});
  }
  return out;
}

void AnimRegistry::store_live_exit(std::uint64_t key, std::shared_ptr<const pintra_raster::Scene> fragment,
                                   float origin_x, float origin_y, const AnimSpec& spec) {
  // Replaces the previous recording, so a later ghost shows the latest stored content. The exit
  // settings are taken now because the node may be gone when reconcile makes the ghost.
  live_exits.insert_or_assign(key, LiveExit{spec.exit_to, std::move(fragment), spec.duration, spec.easing, origin_x,
                                            origin_y, spec.underlay, spec.hold});
}

bool AnimRegistry::replay_ghosts(pintra_raster::Scene& scene, Instant now, float window_width, float window_height) {
  std::vector<std::uint64_t> keys;
  keys.reserve(ghosts.size());
  for (const auto& kv : ghosts) keys.push_back(kv.first);
  // Sorting fixes the order in which overlapping ghosts are painted, whatever order the container
  // iterates in.
  std::sort(keys.begin(), keys.end());
  for (std::uint64_t k : keys) {
    if (anim_has_key(underlaid, k)) continue;
    const Ghost& g = ghosts.at(k);
    const float a = g.alpha(now);
    if (!(a > 0) || !g.fragment) continue;
    scene.push_layer(pintra_raster::BlendMode{}, std::clamp(a, 0.0f, 1.0f), pintra_base::Affine::identity(),
                     pintra_base::Rect{0, 0, window_width, window_height});
    scene.append(*g.fragment, g.xf(now));
    scene.pop_layer();
  }
  // Reports that ghosts remain, including underlaid or invisible ones, not that something was
  // painted.
  return !ghosts.empty();
}

// ---- sizes -------------------------------------------------------------------------------

std::pair<float, float> SizeAnimEntry::value(Instant now) const {
  const float p = eased_progress(start, duration, easing, now);
  return {from_w + (to_w - from_w) * p, from_h + (to_h - from_h) * p};
}

bool SizeAnimRegistry::is_animating(std::uint64_t key, Instant now) const {
  auto it = entries.find(key);
  return it != entries.end() && !it->second.done(now);
}

bool size_anim_step(pintra_layout::LayoutStyle& style, const SizeAnimSpec& spec, SizeAnimRegistry& reg, Instant now,
                    std::vector<std::uint64_t>& seen) {
  using pintra_layout::Dimension;
  // Only two fixed lengths can be interpolated. Returning before the key is recorded lets
  // forget_unseen_sizes drop a leftover entry.
  if (style.size.width.kind != Dimension::Kind::Length || style.size.height.kind != Dimension::Kind::Length)
    return false;
  seen.push_back(spec.key);
  const float tw = style.size.width.value, th = style.size.height.value;
  auto it = reg.entries.find(spec.key);
  // The first sighting starts at its target with zero duration, so a new view does not grow into
  // place.
  if (it == reg.entries.end()) {
    it = reg.entries.emplace(spec.key, SizeAnimEntry{tw, th, tw, th, spec.easing, now, Duration::zero()}).first;
  } else if (it->second.to_w != tw || it->second.to_h != th) {
    // Continues from the size on show: halfway from 100 to 200 on a linear curve, a new target of
    // 300 runs from 150 to 300. A changed easing or duration alone waits for the next new target.
    const auto [cw, ch] = it->second.value(now);
    it->second = SizeAnimEntry{cw, ch, tw, th, spec.easing, now, spec.duration};
  }
  const SizeAnimEntry& e = it->second;
  const bool done = e.done(now);
  const auto [w, h] = done ? std::pair<float, float>{e.to_w, e.to_h} : e.value(now);
  // The style is overwritten with the size to show, so the caller must supply the real target
  // again on the next call.
  style.size.width = Dimension::length(w);
  style.size.height = Dimension::length(h);
  return !done;
}

// Call it after size_anim_step has run for all views of the pass, since a key not yet in `seen`
// loses its transition.
void forget_unseen_sizes(SizeAnimRegistry& reg, const std::vector<std::uint64_t>& seen) {
  std::erase_if(reg.entries, [&](const auto& kv) { return !anim_has_key(seen, kv.first); });
}

}  // namespace pintra_compositor::anim
