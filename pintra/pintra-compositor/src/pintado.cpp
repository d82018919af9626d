// paint_range: one pass over the flat list with three stacks (layers, transforms, clip
// rectangles), no recursion. Also the conversions to the raster library's types.
//
// Sections: conversions · clip shapes · text · paint_range

#include "pintra_compositor/pintado.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <unordered_map>
#include <vector>

#include "pintra_base/svg_path.hpp"
#include "pintra_compositor/medicion.hpp"
#include "pintra_raster/scene.hpp"
#include "pintra_raster/texto.hpp"
#include "pintra_text/dibujo.hpp"
#include "pintra_text/typesetter.hpp"

namespace pintra_compositor::render {

namespace R = pintra_raster;
using pintra_base::Affine;
using pintra_base::Rect;
using pintra_base::RoundedRect;

// ---- conversions -----------------------------------------------------------------------

namespace pintado {

R::Color to_raster(const Color& c) { return R::Color{c.r, c.g, c.b, c.a}; }

// Sweep angles arrive in degrees and leave in radians. Extend code 1 repeats, 2 reflects and any
// other value pads.
R::Gradient to_raster(const Gradient& g) {
  R::Gradient out;
  constexpr double kDeg = std::numbers::pi / 180.0;
  switch (g.kind) {
    case Gradient::Kind::Linear: out.kind = R::LinearGradient{g.start, g.end}; break;
    case Gradient::Kind::Radial:
      out.kind = R::RadialGradient{g.start, static_cast<float>(g.start_radius), g.end, static_cast<float>(g.end_radius)};
      break;
    case Gradient::Kind::Sweep:
      out.kind = R::SweepGradient{g.start, static_cast<float>(g.start_angle * kDeg), static_cast<float>(g.end_angle * kDeg)};
      break;
  }
  out.extend = g.extend == 1 ? R::Extend::Repeat : g.extend == 2 ? R::Extend::Reflect : R::Extend::Pad;
  out.stops.reserve(g.stops.size());
  for (const auto& s : g.stops) out.stops.push_back({s.offset, to_raster(s.color)});
  return out;
}

namespace {
// One raster identity per image buffer, for as long as the buffer lives: the renderer's
// image cache and the scene fingerprint see the same image frame after frame.
struct ImageIds {
  struct Entry {
    std::weak_ptr<const ImageData> owner;
    R::ImageData data;
  };
  std::unordered_map<const ImageData*, Entry> map;
  std::size_t prune_at = 64;
};
ImageIds& image_ids() {
  thread_local ImageIds ids;
  return ids;
}
}  // namespace

// Without an image the result carries just the alpha. The identity map is thread-local, so each
// thread looks up and assigns identities for itself.
R::ImageBrush to_raster(const ImageBrush& b) {
  R::ImageBrush out;
  out.alpha = b.alpha;
  if (!b.image) return out;
  ImageIds& ids = image_ids();
  auto it = ids.map.find(b.image.get());
  if (it == ids.map.end() || it->second.owner.expired() || it->second.owner.lock() != b.image) {
    if (ids.map.size() >= ids.prune_at) {
      std::erase_if(ids.map, [](const auto& kv) { return kv.second.owner.expired(); });
      ids.prune_at = std::max<std::size_t>(64, ids.map.size() * 2);
    }
    R::ImageData d;
    // Borrow the view's pixels: the raster buffer shares ownership of the image.
    d.pixels = std::shared_ptr<const std::vector<std::uint8_t>>(b.image, &b.image->rgba);
    d.id = R::next_resource_id();
    d.width = b.image->width;
    d.height = b.image->height;
    it = ids.map.insert_or_assign(b.image.get(), ImageIds::Entry{b.image, d}).first;
  }
  out.image = it->second.data;
  return out;
}

// The family is a view into `t`, so the spec must outlive the returned parameters. The line limit
// and ellipsis are not part of them; paint_text passes those to layout_clamped separately.
pintra_text::LayoutParams text_layout_params(const TextSpec& t, float max_width) {
  pintra_text::LayoutParams p;
  p.size = t.size;
  p.max_width = max_width;
  p.align = t.align;
  p.line_height = t.line_height;
  p.italic = t.italic;
  if (t.family) p.family = std::string_view(*t.family);
  p.weight = t.weight;
  p.underline = t.underline;
  p.strikethrough = t.strikethrough;
  p.letter_spacing = t.letter_spacing;
  p.word_spacing = t.word_spacing;
  p.break_anywhere = t.break_anywhere;
  p.features = t.features;
  p.variations = t.variations;
  p.width = t.width;
  return p;
}

}  // namespace pintado

namespace {

// Codes above the last accepted mix or compose value are pinned to it, so the casts cannot go
// beyond Luminosity or PlusLighter.
R::BlendMode blend_of(std::pair<std::uint8_t, std::uint8_t> codes) {
  R::BlendMode m;
  m.mix = static_cast<R::Mix>(std::min<unsigned>(codes.first, static_cast<unsigned>(R::Mix::Luminosity)));
  m.compose = static_cast<R::Compose>(std::min<unsigned>(codes.second, static_cast<unsigned>(R::Compose::PlusLighter)));
  return m;
}

constexpr R::BlendMode kNormal{};
constexpr R::BlendMode kClipOnly{R::Mix::Clip, R::Compose::SrcOver};

// ---- clip shapes -----------------------------------------------------------------------

// The node's clip shape as a path; none when a clip path does not parse.
std::optional<pintra_base::BezPath> clip_shape(const NodeBase& n, const pintra_layout::LayoutRect& r) {
  // The box inset shrinks the reference box that percentages and offsets below are measured from.
  // It is stored as top, right, bottom, left.
  double left = 0, top = 0, right = 0, bottom = 0;
  if (n.clip_box_inset) {
    top = (*n.clip_box_inset)[0], right = (*n.clip_box_inset)[1], bottom = (*n.clip_box_inset)[2],
    left = (*n.clip_box_inset)[3];
  }
  const double bx = r.x + left, by = r.y + top;
  // Insets wider than the node give an empty box: width 100 with 60 on both sides becomes 0, not
  // -20.
  const double bw = std::max(0.0, double(r.width) - left - right);
  const double bh = std::max(0.0, double(r.height) - top - bottom);
  pintra_base::BezPath p;
  // The first shape present wins: path, then polygon, then ellipse, then the inset rectangle. Path
  // coordinates are moved to the box corner but not scaled to its size.
  if (n.clip_path) {
    auto parsed = pintra_base::parse_svg_path(*n.clip_path);
    if (!parsed) return std::nullopt;
    p = std::move(*parsed);
    p.apply_affine(Affine::translate(bx, by));
    return p;
  }
  if (n.clip_polygon) {
    bool first = true;
    for (const auto& pt : *n.clip_polygon) {
      // Pixels and percentage add up: 50 percent plus 4 px in a 200 wide box lies 104 from its
      // left edge.
      const pintra_base::Point q{bx + pt.x_px + pt.x_pct / 100.0 * bw, by + pt.y_px + pt.y_pct / 100.0 * bh};
      if (first) p.move_to(q);
      else p.line_to(q);
      first = false;
    }
    if (!first) p.close();
    return p;  // an empty point list clips everything away
  }
  if (n.clip_ellipse) {
    const ClipEllipse& e = *n.clip_ellipse;
    const double cx = e.cx_px + e.cx_pct / 100.0 * bw;
    const double cy = e.cy_px + e.cy_pct / 100.0 * bh;
    auto code_of = [](ClipEllipse::Radius k) {
      return k == ClipEllipse::Radius::ClosestSide ? 1 : k == ClipEllipse::Radius::FarthestSide ? 2 : 0;
    };
    // ClosestSide and FarthestSide take the least and greatest of the four distances from the
    // centre to the sides, so both radii come out equal. A kind outside the named ones takes the
    // farther side on its own axis.
    auto radius = [&](ClipEllipse::Radius kind, float px, float pct, bool horizontal) -> double {
      // The record carries one percentage per radius: of the box width for the horizontal
      // radius, of its height for the vertical one.
      if (kind == ClipEllipse::Radius::Explicit) return px + pct / 100.0 * (horizontal ? bw : bh);
      const int code = code_of(kind);
      const double l = cx, rr = bw - cx, t = cy, b = bh - cy;
      if (code == 1) return std::min({l, rr, t, b});
      if (code == 2) return std::max({l, rr, t, b});
      return horizontal ? std::max(l, rr) : std::max(t, b);
    };
    // A centre outside the box gives negative distances: ClosestSide with cx at -10 yields -10,
    // used as radius 10.
    const double rx = std::abs(radius(e.rx_kind, e.rx_px, e.rx_pct, true));
    const double ry = std::abs(radius(e.ry_kind, e.ry_px, e.ry_pct, false));
    p.add_ellipse(pintra_base::Ellipse{{bx + cx, by + cy}, rx, ry, 0});
    return p;
  }
  double x0 = bx, y0 = by, x1 = bx + bw, y1 = by + bh;
  // This inset is applied on top of the box inset, again as top, right, bottom, left.
  if (n.clip_inset) {
    y0 += (*n.clip_inset)[0], x1 -= (*n.clip_inset)[1], y1 -= (*n.clip_inset)[2], x0 += (*n.clip_inset)[3];
  }
  p.move_to({x0, y0});
  p.line_to({x1, y0});
  p.line_to({x1, y1});
  p.line_to({x0, y1});
  p.close();
  return p;
}

R::Fill rule_of(std::uint8_t code) { return code == 1 ? R::Fill::EvenOdd : R::Fill::NonZero; }

// ---- text ------------------------------------------------------------------------------

pintra_text::Color text_color(const Color& c) { return {c.r, c.g, c.b, c.a}; }

// The table outlives the sink built in each paint_text call, and every thread has its own.
R::FontIds& font_ids() {
  thread_local R::FontIds ids;
  return ids;
}

// Chooses among three layouts: non-empty spans come first, then color runs, then plain text. The
// plain path alone applies the line limit and ellipsis.
void paint_text(R::Scene& scene, pintra_text::Typesetter& ts, const TextSpec& t, const pintra_layout::LayoutRect& r,
                const Affine& running) {
  R::SceneGlyphSink sink(scene, font_ids());
  const std::optional<std::string_view> family =
      t.family ? std::optional<std::string_view>(*t.family) : std::nullopt;
  // Layouts are drawn from their own origin, so this places that origin at the node's left edge
  // and the given y, under the running transform.
  auto xf_at = [&](double y) {
    const Affine a = running * Affine::translate(r.x, y);
    return pintra_text::Affine{a.m[0], a.m[1], a.m[2], a.m[3], a.m[4], a.m[5]};
  };
  // Align code 1 also centres vertically. In a 40 high node, text 20 high starts 10 down, while
  // text 60 high starts at the top instead of above it.
  auto centred = [&](float height) {
    return t.align == 1 ? double(r.y) + std::max(0.0, (double(r.height) - height) / 2.0) : double(r.y);
  };
  if (t.spans && !t.spans->empty()) {
    // The extra 1.0 of width gives a line that measured exactly r.width some room before it would
    // wrap.
    auto l = ts.layout_spans(t.content, t.size, text_color(t.color), t.weight, t.line_height, t.italic, family,
                             t.underline, t.strikethrough, *t.spans, r.width + 1.0f, t.align);
    pintra_text::draw_layout_runs_xf(sink, l, xf_at(centred(l.height())));
  } else if (!t.runs) {
    const auto p = pintado::text_layout_params(t, r.width + 1.0f);
    std::optional<std::uint64_t> max_lines;
    if (t.max_lines) max_lines = *t.max_lines;
    auto l = ts.layout_clamped(t.content, p, max_lines, t.ellipsis);
    pintra_text::draw_layout_xf(sink, l, text_color(t.color), xf_at(centred(l.height())));
  } else {
    std::vector<pintra_text::ColorRange> runs;
    runs.reserve(t.runs->size());
    for (const auto& [range, c] : *t.runs) runs.push_back({range.first, range.second, text_color(c)});
    // Runs are laid out without a width, so the node's rectangle does not wrap them, and they
    // start at its top without centring.
    auto l = ts.layout_runs(t.content, t.size, text_color(t.color), runs, t.align, t.line_height, t.weight,
                            t.underline, t.strikethrough, family);
    pintra_text::draw_layout_runs_xf(sink, l, xf_at(r.y));
  }
}

// ---- paint_range -----------------------------------------------------------------------

struct MaskRecord {
  // The brush, further masks and placement are borrowed from the node, so the mounted list must
  // stay in place until the layer closes. The transform is a copy because `running` has moved on
  // by then.
  const ImageBrush* first;
  std::span<const std::pair<ImageBrush, MaskCompose>> further;
  Rect rect;
  Affine transform;
  const std::optional<MaskPlacement>* placement;
};
// An even-odd clip shape: the layer is clipped to the node's box and, on closing, keeps
// only what an even-odd fill of the shape covers (layers clip non-zero).
struct EvenOddClip {
  pintra_base::BezPath shape;
  Affine transform;
  Rect box;
};
// `end` is the first index outside the subtree, and `clip` marks the layers counted in open_clips.
struct LayerEntry {
  std::size_t end;
  std::optional<MaskRecord> mask;
  bool clip;
  std::optional<EvenOddClip> even_odd = std::nullopt;
};
struct XfEntry {
  std::size_t end;
  Affine saved;
};
// Kept in layout coordinates, without transforms, because sticky nodes are compared with it in
// those coordinates.
struct ClipRectEntry {
  std::size_t end;
  float x, y, w, h;
};

// The even-odd shape and the mask work on what the layer already holds, so both must be drawn
// after the subtree's content and before the final pop.
void close_layer(R::Scene& scene, const LayerEntry& e, std::uint32_t& open_clips) {
  if (e.even_odd) {
    // DestIn keeps existing content where the new layer is opaque, so the black fill matters for
    // its coverage and not for its color.
    scene.push_layer(R::BlendMode{R::Mix::Normal, R::Compose::DestIn}, 1.0f, e.even_odd->transform, e.even_odd->box);
    scene.fill(R::Fill::EvenOdd, e.even_odd->transform, R::Color{0, 0, 0, 1}, std::nullopt, e.even_odd->shape);
    scene.pop_layer();
  }
  if (e.mask)
    pintado::paint_mask_close(scene, *e.mask->first, e.mask->further, e.mask->rect, e.mask->transform,
                              *e.mask->placement);
  scene.pop_layer();
  if (e.clip && open_clips > 0) --open_clips;
}

// The rectangle is shifted by the offset and grown by the spread on every side: x 10 and width 100
// with offset 4 and spread 2 run from 12 to 116. A negative spread may shrink the corner radius no
// lower than 0.
void shadow_rect(R::Scene& scene, const Affine& running, const Shadow& s, const pintra_layout::LayoutRect& r,
                 double radius) {
  const Rect rr{r.x + s.offset_x - s.spread, r.y + s.offset_y - s.spread, r.x + r.width + s.offset_x + s.spread,
                r.y + r.height + s.offset_y + s.spread};
  scene.draw_blurred_rounded_rect(running, rr, pintado::to_raster(s.color), std::max(0.0, s.spread + radius), s.blur);
}

// A painter records under the running transform: into a scratch fragment appended with
// that transform, so that it moves with the rest of its node.
void call_painter(R::Scene& scene, const Shared<PainterFn>& painter, pintra_text::Typesetter& ts,
                  const pintra_layout::LayoutRect& r, const Affine& running) {
  const NodeRect nr{r.x, r.y, r.width, r.height};
  // With nothing to transform, the painter can record straight into the scene without an
  // intermediate fragment.
  if (running == Affine::identity()) {
    (*painter)(scene, ts, nr);
    return;
  }
  R::Scene fragment;
  (*painter)(fragment, ts, nr);
  scene.append(fragment, running);
}

}  // namespace

namespace rango {

// `running` comes in as the transform in force around the range and is updated as subtrees open
// and close. Every push on one of the stacks carries the subtree end at which it is undone, which
// replaces recursion.
void paint_range(R::Scene& scene, NodeList mounted, const pintra_layout::ComputedLayout& layout,
                 pintra_text::Typesetter& typesetter, std::optional<std::size_t> hovered,
                 std::optional<std::size_t> drop_target, std::size_t start, std::size_t end, Affine& running) {
  std::vector<LayerEntry> layers;
  std::vector<XfEntry> xfs;
  std::vector<ClipRectEntry> clip_rects;
  std::uint32_t open_clips = 0;
  // Over-layer subtrees nested inside an over-layer subtree that starts the range are
  // painted inline here (the over-layer pass paints only the outermost ones).
  std::size_t inline_over_end = 0;
  if (start < end && mounted.at(start, "paint_range").over_layer) inline_over_end = mounted[start].subtree_end;

  // Layer probe (PINTRA_DEBUG_CAPAS): deepest layer nesting, images drawn, nodes with one.
  const bool probe = medicion::sonda_capas_activa();
  std::uint64_t deepest = 0, images_drawn = 0, with_image = 0;

  std::size_t i = start;
  while (i < end) {
    const NodeBase& n = mounted.at(i, "paint_range");
    // Ended layers close before anything of node i is drawn, or the node would land inside its
    // neighbour's clip or opacity. Layers opened by one node share an end and close in reverse
    // order of opening.
    while (!layers.empty() && layers.back().end <= i) {
      LayerEntry e = std::move(layers.back());
      layers.pop_back();
      close_layer(scene, e, open_clips);
    }
    // A node can push two entries, one for sticky and one for its transform. Popping both ends on
    // the older one, which holds the value from before the node.
    while (!xfs.empty() && xfs.back().end <= i) {
      running = xfs.back().saved;
      xfs.pop_back();
    }
    while (!clip_rects.empty() && clip_rects.back().end <= i) clip_rects.pop_back();
    // The first node is exempt, so a range that begins at an over-layer node does paint it.
    if (i != start && n.over_layer && i >= inline_over_end) {
      i = std::max(n.subtree_end, i + 1);
      continue;
    }
    // A node without a rectangle paints nothing and opens no layer, but the loop goes on into its
    // children, as the hit-test walk does.
    auto rr = layout.get(n.layout_node);
    if (!rr) {
      ++i;
      continue;
    }
    const auto r = *rr;
    const double x = r.x, y = r.y, w = r.width, h = r.height;

    // Appended before sticky and the node's own transform are applied, so the underlay stays under
    // the parent's transform.
    if (n.underlay) scene.append(*n.underlay, running);

    if (n.sticky) {
      // Without a clipping ancestor the view starts at 0, 0 and is practically endless, so just
      // the top and left limits can take effect.
      double cx = 0, cy = 0, cw = std::numeric_limits<float>::max(), ch = std::numeric_limits<float>::max();
      if (!clip_rects.empty()) {
        const auto& c = clip_rects.back();
        cx = c.x, cy = c.y, cw = c.w, ch = c.h;
      }
      const auto& s = *n.sticky;  // top, right, bottom, left
      double dx = 0, dy = 0;
      // The node is pushed back to its limit: a clip at 100 with a top limit of 8 and y = 90 gives
      // dy = 18. The bottom limit is tried when the top one did not move the node, so top wins;
      // left wins over right likewise.
      if (s[0] && cy + *s[0] > y) dy = cy + *s[0] - y;
      if (dy == 0 && s[2] && y + h > cy + ch - *s[2]) dy = (cy + ch - *s[2]) - (y + h);
      if (s[3] && cx + *s[3] > x) dx = cx + *s[3] - x;
      if (dx == 0 && s[1] && x + w > cx + cw - *s[1]) dx = (cx + cw - *s[1]) - (x + w);
      if (dx != 0 || dy != 0) {
        xfs.push_back({n.subtree_end, running});
        running = running * Affine::translate(dx, dy);
      }
    }
    // Pushed after the sticky step, so a node that clips is held by its ancestor's rectangle and
    // not by its own.
    if (n.clip) clip_rects.push_back({n.subtree_end, r.x, r.y, r.width, r.height});
    // Applied to the right of any sticky shift, so the node's own scale or rotation does not alter
    // that shift.
    if (auto m = pintado::resolve_node_transform(n.transform, n.translate_fraction, n.transform_origin, r)) {
      xfs.push_back({n.subtree_end, running});
      running = running * *m;
    }
    const Rect box{x, y, x + w, y + h};
    // The order of the pushes sets the nesting: blend outermost, then opacity, then mask. All
    // three enclose the node's shadows, fill and content as well as its descendants.
    if (n.blend) {
      scene.push_layer(blend_of(*n.blend), 1.0f, running, box);
      layers.push_back({n.subtree_end, std::nullopt, false});
    }
    if (n.opacity) {
      const float a = std::clamp(*n.opacity, 0.0f, 1.0f);
      // Clamping leaves NaN as it is, so it is turned into 0 and the subtree becomes invisible.
      scene.push_layer(kNormal, std::isnan(*n.opacity) ? 0.0f : a, running, box);
      layers.push_back({n.subtree_end, std::nullopt, false});
    }
    if (n.mask_image) {
      scene.push_layer(kNormal, 1.0f, running, box);
      layers.push_back(
          {n.subtree_end, MaskRecord{&*n.mask_image, n.masks, box, running, &n.mask_placement}, false});
    }
    // Shadows are drawn before the fill so that the node covers its own shadow.
    if (n.shadow && n.shadow->color.a > 0 && w > 0 && h > 0) shadow_rect(scene, running, *n.shadow, r, n.radius);
    // Going backwards leaves the first listed shadow on top. Entries with a code other than 2 draw
    // nothing in this loop.
    for (auto it = n.shadows.rbegin(); it != n.shadows.rend(); ++it)
      if (it->code == 2 && it->drop.color.a > 0 && w > 0 && h > 0) shadow_rect(scene, running, it->drop, r, n.radius);

    const RoundedRect rrect = geometria::node_rrect(x, y, x + w, y + h, n.radius, n.radius_corners, 0);
    std::optional<Color> plain;
    // A drop target takes precedence over hover and falls back from its drop fill to the hover
    // fill to the normal one. If none is set, `plain` stays empty and the background is drawn as
    // usual.
    if (drop_target && *drop_target == i) {
      plain = n.drop_hover_fill ? n.drop_hover_fill : n.hover_fill ? n.hover_fill : n.fill;
    } else if (hovered && *hovered == i) {
      plain = n.hover_fill ? n.hover_fill : n.fill;
    }
    if (plain) {
      scene.fill(R::Fill::NonZero, running, pintado::to_raster(*plain), std::nullopt, rrect);
    } else if (n.background) {
      // The brush transform maps the unit square onto the box, so gradient coordinates are
      // fractions of the node: 0.5, 0.5 is its centre.
      scene.fill(R::Fill::NonZero, running, pintado::to_raster(*n.background), Affine{{w, 0, 0, h, x, y}}, rrect);
    } else if (n.fill) {
      scene.fill(R::Fill::NonZero, running, pintado::to_raster(*n.fill), std::nullopt, rrect);
    }
    if (n.border && n.border->width > 0 && w > 0 && h > 0 && n.border->color.a > 0) {
      R::Stroke st;
      st.width = n.border->width;
      st.join = R::Join::Round;
      st.start_cap = st.end_cap = R::Cap::Round;
      st.miter_limit = 4.0;
      // A stroke is centred on its path, so the path moves in by half the width to keep the border
      // inside the box: width 4 insets by 2, and node_rrect reduces the radii by 2 as well.
      const RoundedRect inner =
          geometria::node_rrect(x, y, x + w, y + h, n.radius, n.radius_corners, n.border->width * 0.5);
      scene.stroke(st, running, pintado::to_raster(n.border->color), std::nullopt, inner);
    }
    // Counts nodes that carry an image brush, including those whose image is not drawn.
    if (n.image) ++with_image;
    // Zero image sizes are excluded because the scales divide by them.
    if (n.image && n.image->image && w > 0 && h > 0 && n.image->image->width > 0 && n.image->image->height > 0) {
      const double iw = n.image->image->width, ih = n.image->image->height;
      const double sx = w / iw, sy = h / ih;
      Affine place;
      switch (n.image_fit.value_or(0)) {
        // Fills the box and lets the excess be cut. A 100 by 50 image in a 200 by 200 box gets
        // scale 4, is 400 wide and starts 100 left of the box.
        case 1: {
          const double s = std::max(sx, sy);
          place = Affine{{s, 0, 0, s, (w - s * iw) / 2 + x, (h - s * ih) / 2 + y}};
          break;
        }
        // Stretches each axis separately, so the proportions may change.
        case 2: place = Affine{{sx, 0, 0, sy, x, y}}; break;
        // Keeps the image's own size and centres it.
        case 3: place = Affine::translate((w - iw) / 2 + x, (h - ih) / 2 + y); break;
        // Fits the whole image, and also serves code 0 and unknown codes. The same 100 by 50 image
        // gets scale 2 and leaves 50 free above and below.
        default: {
          const double s = std::isnan(sx) ? sx : std::min(sx, sy);
          place = Affine{{s, 0, 0, s, (w - s * iw) / 2 + x, (h - s * ih) / 2 + y}};
          break;
        }
      }
      // Every image is clipped to its node's rounded rectangle (no nesting cap).
      scene.push_layer(kClipOnly, 1.0f, running, rrect);
      R::ImageBrush ib = pintado::to_raster(*n.image);
      // The brush's own alpha is not applied here; transparency comes from the node's opacity
      // layer.
      ib.alpha = 1.0f;
      scene.fill(R::Fill::NonZero, running * place, ib, std::nullopt, Rect{0, 0, iw, ih});
      scene.pop_layer();
      ++images_drawn;
      // The image's clip layer is already popped and never entered `layers`, hence the extra one.
      deepest = std::max<std::uint64_t>(deepest, layers.size() + 1);
    }
    if (n.painter) call_painter(scene, n.painter, typesetter, r, running);
    if (n.text) paint_text(scene, typesetter, *n.text, r, running);
    // The clip opens after the node's own fill, border, image and text, so it cuts the descendants
    // and not those. When clip_shape returns nothing, no layer is opened and the descendants stay
    // unclipped.
    if (n.clip) {
      // Every clipping node clips, however deep: hit testing treats it as clipping too.
      if (auto shape = clip_shape(n, r)) {
        // Follows the same precedence as clip_shape, path before polygon, so the rule belongs to
        // the shape that was built.
        const R::Fill rule = n.clip_path      ? rule_of(n.clip_path_fill_rule)
                             : n.clip_polygon ? rule_of(n.clip_polygon_fill_rule)
                                              : R::Fill::NonZero;
        if (rule == R::Fill::EvenOdd) {
          scene.push_layer(R::BlendMode{}, 1.0f, running, box);
          layers.push_back({n.subtree_end, std::nullopt, true, EvenOddClip{std::move(*shape), running, box}});
          ++open_clips;
        } else {
          scene.push_layer(kClipOnly, 1.0f, running, *shape);
          layers.push_back({n.subtree_end, std::nullopt, true});
          ++open_clips;
        }
      }
    }
    deepest = std::max<std::uint64_t>(deepest, layers.size());
    ++i;
  }
  if (probe) medicion::reportar_capas(deepest, images_drawn, with_image, end > start ? end - start : 0);
  // Subtrees that reach the end of the range are still open here, and each push_layer needs its
  // pop. Going from the back keeps the nesting intact.
  while (!layers.empty()) {
    LayerEntry e = std::move(layers.back());
    layers.pop_back();
    close_layer(scene, e, open_clips);
  }
}

}  // namespace rango

// ---- masks -------------------------------------------------------------------------------

namespace pintado {

// Without a placement the image is stretched over the whole box. With one, the tile size is
// settled first because percentage positions depend on it, and then the tile is placed and
// repeated.
void draw_mask_layer(R::Scene& scene, const ImageBrush& image, const Rect& box, const Affine& transform,
                     const std::optional<MaskPlacement>& placement) {
  const double iw = image.image ? image.image->width : 0, ih = image.image ? image.image->height : 0;
  // An absent or empty image counts as 1 by 1 for the divisions, while the filled shape stays 0 by
  // 0.
  const double f = iw == 0 ? 1 : iw, g = ih == 0 ? 1 : ih;
  const double bx = box.x0, by = box.y0, bw = box.width(), bh = box.height();
  R::ImageBrush brush = to_raster(image);
  brush.alpha = 1.0f;
  const Rect shape{0, 0, iw, ih};
  if (!placement) {
    scene.fill(R::Fill::NonZero, transform * Affine{{bw / f, 0, 0, bh / g, bx, by}}, brush, std::nullopt, shape);
    return;
  }
  const MaskPlacement& p = *placement;
  double tw = f, th = g;
  // An empty result stands for a length that is neither pixels nor a percentage, to be derived
  // from the other axis or the natural size.
  auto len = [](const MaskLength& l, double ref) -> std::optional<double> {
    if (l.kind == MaskLength::Kind::Pixels) return l.value;
    if (l.kind == MaskLength::Kind::Percent) return l.value / 100.0 * ref;
    return std::nullopt;
  };
  switch (p.size) {
    case MaskPlacement::SizeKind::Natural: break;
    case MaskPlacement::SizeKind::Cover: {
      const double s = std::max(bw / f, bh / g);
      tw = s * f, th = s * g;
      break;
    }
    case MaskPlacement::SizeKind::Contain: {
      const double a = bw / f, b = bh / g;
      // The condition fails just when a or b is NaN; the scale is then a.
      const double s = (a <= b || a > b) ? std::min(a, b) : a;
      tw = s * f, th = s * g;
      break;
    }
    case MaskPlacement::SizeKind::Explicit: {
      auto ew = len(p.size_w, bw), eh = len(p.size_h, bh);
      // A single given side keeps the image's proportions: a 100 by 50 image with width 40 gets
      // height 20.
      if (ew && eh) tw = *ew, th = *eh;
      else if (ew) tw = *ew, th = *ew * g / f;
      else if (eh) th = *eh, tw = *eh * f / g;
      break;
    }
  }
  // Written as a negation so that NaN sizes are rejected too. It also keeps the repeat steps below
  // from becoming tiny or negative.
  if (!(tw > 0.5 && th > 0.5)) return;
  // A percentage refers to the space left over: a 40 wide tile in a 100 wide box sits at 30 for 50
  // percent and at 60, flush right, for 100 percent.
  const double px = p.position_x.kind == MaskLength::Kind::Percent ? p.position_x.value / 100.0 * (bw - tw)
                    : p.position_x.kind == MaskLength::Kind::Pixels ? p.position_x.value
                                                                    : 0.0;
  const double py = p.position_y.kind == MaskLength::Kind::Percent ? p.position_y.value / 100.0 * (bh - th)
                    : p.position_y.kind == MaskLength::Kind::Pixels ? p.position_y.value
                                                                    : 0.0;
  auto starts = [](bool repeat, double pos, double tile, double size, std::vector<double>& out) {
    out.clear();
    if (!repeat) {
      out.push_back(pos);
      return;
    }
    // Steps back until the first tile starts at or before the box edge, then forward across it:
    // position 30, tile 40 and size 100 give -10, 30 and 70. Both loops are capped, so a huge box
    // or offset cannot run on without end.
    double s = pos;
    int back = 0;
    while (s > 0 && back < 1 << 20) s -= tile, ++back;
    for (int k = 0; s < size && k < 4096; ++k, s += tile) out.push_back(s);
  };
  std::vector<double> xs, ys;
  starts(p.repeat_x, px, tw, bw, xs);
  starts(p.repeat_y, py, th, bh, ys);
  for (double ty : ys)
    for (double tx : xs)
      scene.fill(R::Fill::NonZero, transform * Affine{{tw / f, 0, 0, th / g, bx + tx, by + ty}}, brush, std::nullopt,
                 shape);
}

// Must run while the masked layer is still open, as close_layer does, because the mask layer
// pushed here acts on the content beneath it.
void paint_mask_close(R::Scene& scene, const ImageBrush& first,
                      std::span<const std::pair<ImageBrush, MaskCompose>> further, const Rect& rect,
                      const Affine& transform, const std::optional<MaskPlacement>& placement) {
  // `region` limits where the mask layer reaches, while `origin` is the box that tiles are sized
  // and placed in. Both are the node's box unless the placement insets them.
  Rect region = rect, origin = rect;
  auto inset = [](const Rect& r, const std::array<float, 4>& in) {  // top, right, bottom, left
    Rect o{r.x0 + in[3], r.y0 + in[0], r.x1 - in[1], r.y1 - in[2]};
    // Oversized insets collapse the rectangle to zero size instead of inverting it.
    o.x1 = std::max(o.x1, o.x0);
    o.y1 = std::max(o.y1, o.y0);
    return o;
  };
  if (placement && placement->clip) region = inset(rect, *placement->clip);
  if (placement && placement->origin) origin = inset(rect, *placement->origin);
  // In alpha mode the mask's opacity decides what stays; otherwise its luminance does.
  if (placement && placement->alpha_mode)
    scene.push_layer(R::BlendMode{R::Mix::Normal, R::Compose::DestIn}, 1.0f, transform, region);
  else
    scene.push_luminance_mask_layer(1.0f, transform, region);
  draw_mask_layer(scene, first, origin, transform, placement);
  // Each further image is combined in list order with the mask built so far. Add simply draws over
  // it. SrcOut keeps the new image where that mask is empty, SrcIn where it is filled, and Xor
  // where one of the two covers but not both.
  for (const auto& [img, compose] : further) {
    if (compose == MaskCompose::Add) {
      draw_mask_layer(scene, img, origin, transform, placement);
      continue;
    }
    const R::Compose op = compose == MaskCompose::Subtract    ? R::Compose::SrcOut
                          : compose == MaskCompose::Intersect ? R::Compose::SrcIn
                                                              : R::Compose::Xor;
    // The operator has to act on the image as a whole. Drawn tile by tile without this layer, each
    // tile would be combined with the tiles before it.
    scene.push_layer(R::BlendMode{R::Mix::Normal, op}, 1.0f, transform, region);
    draw_mask_layer(scene, img, origin, transform, placement);
    scene.pop_layer();
  }
  // Popping applies the finished mask to the content of the enclosing layer, which close_layer
  // pops next.
  scene.pop_layer();
}

}  // namespace pintado

}  // namespace pintra_compositor::render
