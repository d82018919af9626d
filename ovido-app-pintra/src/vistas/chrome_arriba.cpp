// The toolbar and the header bands.

#include <algorithm>
#include <array>

#include "ovido_app_pintra/chrome.hpp"
#include "ovido_app_pintra/textos.hpp"
#include "ovido_app_pintra/widgets_msg.hpp"
#include "pintra_text/typesetter.hpp"
#include "pintra_widget_tree/recorte.hpp"

namespace ovido_app_pintra::chrome {

namespace {
using pintra_layout::AlignItems;
using pintra_layout::JustifyContent;
using pintra_widget_toolbar::ToolbarItem;
}  // namespace

// Builds the toolbar and the header band from the model, and holds the lens and canvas names that
// other views share. Clicks travel back as positions: a crumb or a window sends its index, and
// Visor::update looks it up in a list it builds again, so labels must keep the order of those
// lists. Lens and canvas numbers are limited to 0 to 2 wherever they index a name.
const std::string& etiqueta_lente(std::uint8_t l) {
  // Static, because the function returns a reference into the array.
  static const std::array<std::string, 3> k{"de qué está hecho", "cuánto se movió", "cómo anda"};
  return k[std::min<std::size_t>(l, 2)];
}

// The index is the canvas mode, not the order of the button: msg::CambiarLienzo goes from 0 to 2,
// then 1, then back to 0.
const std::string& etiqueta_lienzo(std::uint8_t modo) {
  static const std::array<std::string, 3> k{"mosaico", "por nivel", "qué se mueve junto"};
  return k[std::min<std::size_t>(modo, 2)];
}

// The limit is applied before the narrowing. The other way round, 256 would become lens 0; here it
// gives 2.
std::uint8_t lente_de(std::size_t i) { return static_cast<std::uint8_t>(std::min<std::size_t>(i, 2)); }

// The first group holds the three lenses, the second the canvas switch and the detail toggle.
Vista barra(const Modelo& m, const Tema& t) {
  using Item = ToolbarItem<Msg>;
  std::vector<pintra_widget_toolbar::ToolbarGroup<Msg>> grupos(2);
  for (std::uint8_t l = 0; l < 3; ++l) {
    const bool activo = l == m.lente;
    const Color c = t.color(activo ? 15 : 10);
    // The colour is fixed when the item is made and the one passed by the toolbar is ignored; only
    // the size is taken from it.
    Item it = Item::create([l, c](float size, Color) { return glifo(l, size, c); }, msg::Lente{l})
                  .with_label(etiqueta_lente(l));
    it.active = activo;
    grupos[0].push_back(std::move(it));
  }
  {
    const std::uint8_t modo = m.lienzo;
    const Color gris = t.color(10), acento = t.color(15);
    // A single button steps through the modes. Its glyph and label show the canvas in use now, not
    // the one a click leads to.
    Item it = Item::create(
                  [modo, gris, acento](float size, Color) {
                    if (modo == 1) return glifo_pintura(size, gris);
                    if (modo == 2) return glifo_grafo(size, acento);
                    return glifo_pintura(size, acento);
                  },
                  msg::CambiarLienzo{})
                  .with_label(etiqueta_lienzo(modo));
    it.active = modo != 1;
    grupos[1].push_back(std::move(it));
  }
  {
    // Id 1 is the tooth that msg::Detalle clicks in update. With the right panel closed the
    // optional is empty and compares unequal.
    const bool activo = m.der.abierto == std::optional<std::uint64_t>(1);
    const Color c = t.color(activo ? 15 : 10);
    Item it = Item::create([c](float size, Color) { return glifo_detalle(size, c); }, msg::Detalle{})
                  .with_label("detalle");
    it.active = activo;
    grupos[1].push_back(std::move(it));
  }
  const pintra_widget_toolbar::ToolbarPalette pal{t.color(2),  t.color(8),  t.color(7), t.color(10),
                                                  t.color(15), t.color(11), t.color(13)};
  std::vector<Vista> hijos;
  hijos.push_back(pintra_widget_toolbar::toolbar_view_ext<Msg>(std::move(grupos), 34, pal, {}));
  return Vista()
      .width(Vista::pct(100))
      .height(Vista::px(34))
      .align_items(AlignItems::Center)
      .fill_color(t.color(1))
      .children(std::move(hijos));
}

// Returns the labels and the position of the chosen one.
std::pair<std::vector<std::string>, std::size_t> ventanas_del_encabezado(const Modelo& m) {
  const auto ventanas = m.ventanas();
  const auto& actual = m.foco().ventana;
  std::vector<std::string> etiquetas;
  etiquetas.reserve(ventanas.size() + 1);
  std::size_t elegida = 0;
  bool hallada = false;
  for (std::size_t i = 0; i < ventanas.size(); ++i) {
    etiquetas.push_back(ventanas[i].etiqueta());
    // The first match wins. If none matches, the selection stays at 0 unless the batch window
    // below takes it.
    if (!hallada && misma_ventana(ventanas[i], actual)) {
      elegida = i;
      hallada = true;
    }
  }
  // A window of this type gets a label of its own after the listed ones, and its position is read
  // before the label is added. With 4 listed windows it is 4, an index that update ignores when
  // clicked, so the window stays as it is.
  if (actual.tipo == ovido_core::tiempo::Ventana::Tipo::Tandas) {
    elegida = etiquetas.size();
    etiquetas.push_back(actual.tandas.etiqueta());
  }
  return {std::move(etiquetas), elegida};
}

// Only the name is cut, so the tail is kept whole. With a width of 200 and a tail of 50, the name
// gets 150; a tail wider than the width leaves it 0.
std::string rotulo(std::string_view nombre, std::string_view cola, float size, float ancho) {
  const float cabe = std::max(ancho - pintra_text::text_width(cola, size), 0.0f);
  std::string out = textos::aislar(pintra_widget_tree::recortar(nombre, size, cabe));
  out.append(cola);
  return out;
}

Vista encabezado(const Modelo& m, const Tema& t) {
  const pintra_widget_breadcrumb::BreadcrumbPalette bp{t.color(10), t.color(9), t.color(11), t.color(8)};
  std::vector<Vista> izq;
  std::vector<std::string> miga = textos::miga(m);
  // Each crumb is cut on its own to kMigaAncho, with no tail.
  for (auto& l : miga) l = rotulo(l, "", 11.5f, kMigaAncho);
  // Index 0 is the root; index i stands for entry i - 1 of the model's chain, as miga in visor.cpp
  // reads it.
  izq.push_back(pintra_widget_breadcrumb::breadcrumb_view<Msg, std::function<Msg(std::size_t)>>(
      miga, bp, std::function<Msg(std::size_t)>([](std::size_t i) { return Msg(msg::Miga{i}); })));
  auto [etiquetas, elegida] = ventanas_del_encabezado(m);
  // The selector's width follows the number of labels: five give 310 + 64 = 374.
  const float ancho = 62.0f * static_cast<float>(etiquetas.size()) + 64.0f;
  const pintra_widget_segmented::SegmentedPalette sp{t.color(5), t.color(1), t.color(9), t.color(10), t.color(8)};
  std::vector<Vista> der;
  der.push_back(pintra_widget_segmented::segmented_view<Msg, std::function<Msg(std::size_t)>>(
      etiquetas, elegida, std::function<Msg(std::size_t)>([](std::size_t i) { return Msg(msg::Ventana{i}); }), sp));
  std::vector<Vista> hijos;
  // Starts from zero width and grows into what the selector leaves; crumbs that do not fit are
  // clipped.
  hijos.push_back(Vista()
                      .width(Vista::pct(0))
                      .height(Vista::pct(100))
                      .grow(1)
                      .shrink(1)
                      .align_items(AlignItems::Center)
                      .clipped()
                      .children(std::move(izq)));
  hijos.push_back(Vista().width(Vista::px(ancho)).height(Vista::px(28)).children(std::move(der)));
  return Vista()
      .width(Vista::pct(100))
      .height(Vista::px(44))
      .padding(12, 12, 6, 6)
      .align_items(AlignItems::Center)
      .justify_content(JustifyContent::SpaceBetween)
      .fill_color(t.color(2))
      .children(std::move(hijos));
}

}  // namespace ovido_app_pintra::chrome
