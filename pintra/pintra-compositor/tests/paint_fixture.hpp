/*
 * Turns a view into lines of text that a test can compare. `Laid` mounts the view, measures its
 * texts and computes the layout once, in its constructor; `paint` can then be called repeatedly
 * with different hover, drop and range arguments, and gets a new scene each time. One typesetter
 * is shared by measuring and painting, so both work with the same fonts. The free functions build
 * small views and images and count dump lines.
 */
#pragma once
// Test helpers: a view mounted, laid out (embedded fonts) and painted.

#include <optional>
#include <string>
#include <vector>

#include "pintra_compositor/medicion.hpp"
#include "pintra_compositor/montaje.hpp"
#include "pintra_compositor/pintado.hpp"
#include "pintra_raster/scene.hpp"
#include "pintra_text/typesetter.hpp"
#include "scene_dump.hpp"

namespace paint_fixture {

enum class PMsg { Go };
using PV = pintra_compositor::View<PMsg>;

inline pintra_text::Typesetter& typesetter() {
  static pintra_text::Typesetter ts = pintra_text::Typesetter::embedded_only();
  return ts;
}

struct Laid {
  pintra_layout::LayoutTree tree;
  pintra_compositor::Mounted<PMsg> mounted;
  pintra_layout::ComputedLayout layout;

  Laid(PV view, float w, float h) {
    mounted = pintra_compositor::render::montaje::mount(tree, std::move(view));
    pintra_compositor::render::medicion::TextMeasurer m{typesetter(), mounted.text_measures};
    layout = *tree.compute_with_measure_reciclando(mounted.root, w, h, m, std::nullopt);
  }
  pintra_compositor::NodeList list() const { return mounted.list(); }
  // `hovered`, `drop`, `start` and `end` are indices into the mounted list. Without an `end` the
  // range runs to the last node.
  std::vector<std::string> paint(std::optional<std::size_t> hovered = {}, std::optional<std::size_t> drop = {},
                                 std::size_t start = 0, std::optional<std::size_t> end = {}) const {
    pintra_raster::Scene s;
    pintra_base::Affine base;
    pintra_compositor::render::rango::paint_range(s, list(), layout, typesetter(), hovered, drop, start,
                                                  end.value_or(mounted.nodes.size()), base);
    return scene_dump::dump(s);
  }
};

inline PV box(float w, float h) {
  PV v;
  v.style.size = {pintra_layout::Dimension::length(w), pintra_layout::Dimension::length(h)};
  return v;
}
inline PV with(PV parent, std::vector<PV> kids) { return std::move(parent).children(std::move(kids)); }
// Arguments are moved from even when passed as plain variables. Pushing one at a time avoids the
// copies that an initializer list would make.
template <class... K>
std::vector<PV> kids(K&&... k) {
  std::vector<PV> v;
  (v.push_back(std::move(k)), ...);
  return v;
}

inline std::shared_ptr<const pintra_compositor::ImageData> image(std::uint32_t w, std::uint32_t h,
                                                                 std::array<std::uint8_t, 4> rgba) {
  auto d = std::make_shared<pintra_compositor::ImageData>();
  d->width = w;
  d->height = h;
  // Widening to `std::size_t` before multiplying keeps the byte count from wrapping at 32 bits.
  d->rgba.resize(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < d->rgba.size(); i += 4)
    for (int k = 0; k < 4; ++k) d->rgba[i + k] = rgba[k];
  return d;
}

inline std::size_t count_prefix(const std::vector<std::string>& lines, const std::string& p) {
  std::size_t n = 0;
  // Searching backwards from position 0 can match only at the start of the line, and the result
  // adds 0 or 1.
  for (const auto& l : lines) n += l.rfind(p, 0) == 0;
  return n;
}

}  // namespace paint_fixture
