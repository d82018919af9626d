/*
 * Flattens the groups into one row of views, numbering the buttons across all groups and building
 * only those below the visible limit. That limit comes from the caller, who can pair `item_width`
 * with `overflow_count` and the width held in `AnchoBarra`. The bar writes that width when it is
 * painted, so a build reads the value of an earlier paint, or 0 before the first one.
 */
#pragma once
// Toolbar: groups of buttons with separators between groups and an overflow button when
// not all buttons are shown, plus the helpers a caller uses to decide how many fit (the
// bar's width cell, a per-button width estimate and the fitting count). Stateless
// builder; UI thread. `AnchoBarra` is a shared atomic cell (any thread).

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pintra_compositor/view.hpp"

namespace pintra_widget_toolbar {

using pintra_compositor::Color;
using pintra_compositor::View;

// One button. The builder consumes it: an enabled button's message is moved into the view, so
// items are made anew for each build.
template <class Msg>
struct ToolbarItem {
  std::optional<std::string> label;
  Msg on_click;
  // Called once for each shown button, with size 16 and the colour of its state; it must not be
  // empty.
  std::function<View<Msg>(float, Color)> glyph;
  bool active = false;
  bool enabled = true;

  static ToolbarItem create(std::function<View<Msg>(float, Color)> glyph, Msg m) {
    return ToolbarItem{std::nullopt, std::move(m), std::move(glyph), false, true};
  }
  // Callable only on a temporary or moved item, since it moves the item out into the result.
  ToolbarItem with_label(const std::string& t) && {
    label = t;
    return std::move(*this);
  }
};

template <class Msg>
using ToolbarGroup = std::vector<ToolbarItem<Msg>>;

constexpr Color rgb8(int r, int g, int b) { return {r / 255.0f, g / 255.0f, b / 255.0f, 1}; }

struct ToolbarPalette {
  Color background = rgb8(18, 22, 30);
  Color hover = rgb8(36, 44, 60);
  Color active_background = rgb8(58, 78, 128);
  Color text = rgb8(140, 152, 170);
  Color active_text = rgb8(110, 140, 220);
  Color disabled_text = rgb8(95, 105, 122);
  Color separator = rgb8(46, 54, 70);
};

// The bar's usable width, written while the bar is painted; copies share the cell.
class AnchoBarra {
 public:
  // Starts at 0, which a caller can't tell from a bar painted with no usable width.
  AnchoBarra() : celda_(std::make_shared<std::atomic<float>>(0.0f)) {}
  float px() const { return celda_->load(std::memory_order_relaxed); }
  // Stores max(w, 0); a NaN stores 0.
  void escribir(float w) const { celda_->store(w > 0 ? w : 0.0f, std::memory_order_relaxed); }

 private:
  std::shared_ptr<std::atomic<float>> celda_;
};

// Optional behaviour of the bar; left empty, every button is shown and nothing reports hover or
// width.
template <class Msg>
struct ToolbarOptions {
  // Counts buttons across all groups; a value above the total shows them all.
  std::optional<std::size_t> max_visible;
  std::optional<Msg> overflow_msg;
  std::optional<AnchoBarra> ancho;
  // Called with a button's index for the pointer entering it, and with nullopt for the pointer
  // leaving. An empty result means no message. It runs while the bar is built, not when the
  // pointer moves.
  std::shared_ptr<const std::function<std::optional<Msg>(std::optional<std::size_t>)>> on_hover;
};

// text_width(label, 11.5) + 35 for a labelled button, 30 without a label.
float item_width(const std::optional<std::string>& label);
// How many buttons of these widths fit in `available`, leaving room for the overflow
// button when not all fit.
std::size_t overflow_count(const std::vector<float>& widths, float available, float overflow_width, float gap);

template <class Msg>
View<Msg> toolbar_view_ext(std::vector<ToolbarGroup<Msg>> groups, float bar, const ToolbarPalette& p,
                           ToolbarOptions<Msg> opt) {
  using V = View<Msg>;
  std::size_t total = 0;
  for (const auto& g : groups) total += g.size();
  const std::size_t shown = opt.max_visible ? std::min(total, *opt.max_visible) : total;
  std::optional<Msg> salir;
  // The leave message doesn't depend on the button, so it is asked for once and copied to each.
  if (opt.on_hover) salir = (*opt.on_hover)(std::nullopt);
  std::vector<V> hijos;
  std::size_t i = 0;
  for (std::size_t gi = 0; gi < groups.size(); ++gi) {
    bool alguno = false;
    for (auto& it : groups[gi]) {
      const std::size_t idx = i++;
      // Skipped buttons still advance `i`, which keeps the indices passed to `on_hover`
      // independent of the limit.
      if (idx >= shown) continue;
      alguno = true;
      // Disabled wins over active for the glyph and label colour, yet an active disabled button
      // still gets the active background below.
      const Color c = !it.enabled ? p.disabled_text : it.active ? p.active_text : p.text;
      std::vector<V> partes;
      {
        std::vector<V> g;
        g.push_back(it.glyph(16, c));
        partes.push_back(V().width(V::px(16)).height(V::px(16)).shrink(0).children(std::move(g)));
      }
      if (it.label) {
        partes.push_back(V().text(*it.label, 11.5f, c).height(V::pct(100)).align_items(pintra_layout::AlignItems::Center));
      }
      V b = V()
                .height(V::px(bar - 8))
                .padding(7, 7, 0, 0)
                .gap(5, 0)
                .centred()
                .grow(0)
                .shrink(0)
                .radius_all(6)
                .children(std::move(partes))
                .role(0)
                .aria_pressed(it.active)
                .aria_disabled(!it.enabled);
      if (it.label) b = std::move(b).aria_label(*it.label);
      if (it.active) b = std::move(b).fill_color(p.active_background);
      // A disabled button gets neither click nor hover fill, but can still send the enter and
      // leave messages.
      if (it.enabled) b = std::move(b).on_click(std::move(it.on_click)).hover(p.hover);
      if (opt.on_hover) {
        if (auto m = (*opt.on_hover)(idx)) b = std::move(b).on_pointer_enter(std::move(*m));
        if (salir) b = std::move(b).on_pointer_leave(*salir);
      }
      hijos.push_back(std::move(b));
    }
    // A separator needs a shown button before it and another after it. With groups of 2 and 3 and
    // a limit of 2, `i` equals `shown` after the first group, so none is drawn next to the
    // overflow button. An empty group sets no `alguno` and adds none.
    if (gi + 1 < groups.size() && alguno && i < shown) {
      hijos.push_back(V().width(V::px(1)).height(V::px(bar - 16)).margin(5, 5, 0, 0).shrink(0).fill_color(p.separator));
    }
  }
  // Without an overflow message the hidden buttons are left out with no sign of them. With one,
  // the label states how many are hidden: 5 buttons with a limit of 3 give "(2)".
  if (shown < total && opt.overflow_msg) {
    hijos.push_back(V()
                        .text("⋯", 14, p.text)
                        .width(V::px(30))
                        .height(V::px(bar - 8))
                        .centred()
                        .radius_all(6)
                        .hover(p.hover)
                        .cursor(1)
                        .role(0)
                        .aria_label("Más herramientas (" + std::to_string(total - shown) + ")")
                        .aria_expanded(false)
                        .on_click(std::move(*opt.overflow_msg)));
  }
  V v = V()
            .width(V::pct(100))
            .height(V::px(bar))
            .padding(6, 6, 0, 0)
            .gap(2, 2)
            .align_items(pintra_layout::AlignItems::Center)
            .fill_color(p.background)
            .role(12)
            .children(std::move(hijos));
  if (opt.ancho) {
    // The painter draws nothing; it holds a copy of the cell and stores the width less the 6 + 6
    // side padding.
    v = std::move(v).paint_with([celda = *opt.ancho](pintra_raster::Scene&, pintra_text::Typesetter&,
                                                     const pintra_compositor::NodeRect& r) { celda.escribir(r.width - 12); });
  }
  return v;
}

}  // namespace pintra_widget_toolbar
