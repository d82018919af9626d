// The project side panel: one tooth per open project, the active project's tree.

#include <array>
#include <fmt/format.h>

#include "../util.hpp"
#include "caja_medida.hpp"
#include "ovido_app_pintra/chrome.hpp"
#include "ovido_app_pintra/paleta.hpp"
#include "ovido_app_pintra/sidebar.hpp"
#include "ovido_app_pintra/textos.hpp"
#include "ovido_app_pintra/widgets.hpp"
#include "ovido_app_pintra/widgets_msg.hpp"
#include "simbra_iconos/generativo.hpp"

namespace ovido_app_pintra::sidebar {

namespace {
using pintra_widget_rag_sidebar::RagSidebarMsg;
using pintra_widget_rag_sidebar::RagTooth;
using pintra_widget_tree::TreeRow;

// Unpacks the channels from the lowest byte up: red, green, blue, alpha. For 0xFF0080FF this gives
// red 1, green 128/255, blue 0 and alpha 1.
Color de_u32(std::uint32_t c) {
  const auto canal = [&](int i) { return static_cast<float>((c >> (8 * i)) & 0xFF) / 255.0f; };
  return Color{canal(0), canal(1), canal(2), canal(3)};
}

// Clamps before the cast, because converting a float outside the byte's range is undefined. The
// cast truncates: 0.5 becomes 127, not 128.
std::uint8_t byte_de(float x) {
  return static_cast<std::uint8_t>(std::clamp(x * 255.0f, 0.0f, 255.0f));
}

// Draws a square with centred text in colour c. The border takes the same red, green and blue but
// its own alpha, given as a byte, so it can be fainter than the letter.
Vista caja_de_baldosa(Color c, std::string texto, float lado, float radio, float borde, std::uint8_t alfa,
                      float letra) {
  Color b{byte_de(c.r) / 255.0f, byte_de(c.g) / 255.0f, byte_de(c.b) / 255.0f, alfa / 255.0f};
  std::vector<Vista> h;
  h.push_back(Vista().text(std::move(texto), letra, c));
  return Vista()
      .width(Vista::px(lado))
      .height(Vista::px(lado))
      .shrink(0)
      .radius_all(radio)
      .border(borde, b)
      .centred()
      .children(std::move(h));
}

// Splits at each line feed and drops one carriage return before it, so "a\r\nb" gives "a" and "b".
// Empty lines are kept: an empty text gives one empty line, and a final line feed adds one at the
// end. The strings are owned by the result, so the caller may move them out.
std::vector<std::string> lineas_de(const std::string& s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (true) {
    const auto j = s.find('\n', i);
    std::string l = s.substr(i, j == std::string::npos ? std::string::npos : j - i);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    out.push_back(std::move(l));
    if (j == std::string::npos) break;
    i = j + 1;
  }
  return out;
}
}  // namespace

// The code is an index into the table, so the order of the entries has to match the numbering of
// the languages. A code past the end gives an empty text. The table is static, so the returned
// view stays valid.
std::string_view etiqueta_lenguaje(std::uint8_t codigo) {
  static constexpr std::array<std::string_view, 37> k{
      "rs", "py", "js", "ts", "jx", "tx", "go", "c",  "h",  "c+", "jv", "kt", "rb", "ph", "sw", "lu", "zg", "nm", "hs",
      "ml", "el", "vi", "rh", "sh", "sq", "{}", "()", "tm", "ym", "cf", "<>", "ht", "cs", "sc", "md", "wa", "±"};
  return codigo < k.size() ? k[codigo] : std::string_view();
}

// Takes the first code point, not the first byte, so a name starting with an accented letter or an
// emoji is not cut in half. The root locale keeps the result the same on every system: under
// Turkish rules "i" would become a dotted capital. Uppercasing can lengthen the text, as "ß"
// becomes "SS". An empty name gives a dot.
std::string inicial(std::string_view nombre) {
  if (nombre.empty()) return "·";
  const auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(nombre.data(), static_cast<std::int32_t>(nombre.size())));
  icu::UnicodeString primera(u.char32At(0));
  std::string out;
  primera.toUpper(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

Vista baldosa(Color c, std::string texto) { return caja_de_baldosa(c, std::move(texto), 16, 3.5f, 1.0f, 110, 8.5f); }

// Scales the radius and letter with the side, which never goes below 10. A size of 20 gives a
// radius of 5.6 and a letter of 12.4.
Vista baldosa_lado(Color c, std::string texto, float size) {
  const float s = std::max(size, 10.0f);
  return caja_de_baldosa(c, std::move(texto), s, 0.28f * s, 1.2f, 120, 0.62f * s);
}

Vista numero(std::uint64_t n, const Tema& t) {
  // No height of its own: the trailing box centres it like the label beside it.
  return Vista()
      .width(Vista::px(40))
      .shrink(0)
      .margin(0, 14, 0, 0)
      .text_aligned(std::to_string(n), 10.5f, t.color(10), 2);
}

// Chooses in order: the root's tile, the language tile for a file whose name reveals a language,
// then an icon by level. The root's hue comes from its name, like the project's tooth in panel, so
// both show the same hue; the other icons take theirs from the key.
Vista icono(const simbra_iconos::Generativo& g, const FilaArbol& f) {
  if (f.raiz) return baldosa(de_u32(g.color_de_hue(paleta::hue_de(f.nombre))), "≡");
  if (f.nivel == Nivel::Archivo) {
    // A file with no recognised language does not return here and ends up with the plain file icon
    // below.
    if (const auto l = simbra_iconos::lenguaje_por_nombre(f.nombre)) {
      return baldosa(de_u32(g.color_de_lenguaje(*l)),
                     std::string(etiqueta_lenguaje(static_cast<std::uint8_t>(*l))));
    }
  }
  pintra_icons::Icon ic = pintra_icons::Icon::File;
  switch (f.nivel) {
    case Nivel::Cuadrante: ic = pintra_icons::Icon::Layers; break;
    case Nivel::Dominio: ic = f.desplegada ? pintra_icons::Icon::FolderOpen : pintra_icons::Icon::Folder; break;
    case Nivel::Crate: ic = pintra_icons::Icon::Archive; break;
    case Nivel::Archivo: ic = pintra_icons::Icon::File; break;
    case Nivel::Simbolo: ic = pintra_icons::Icon::Code; break;
  }
  std::vector<Vista> h;
  h.push_back(pintra_icons::icon_view<Msg>(ic, de_u32(g.color_de_hue(paleta::hue_de(f.clave))), 1.5f));
  return Vista().width(Vista::px(16)).height(Vista::px(16)).shrink(0).children(std::move(h));
}

// Makes one of three kinds of row. Each receives two messages, the first for folding and the
// second for choosing the row, and the early returns keep the root and the notices away from the
// general case.
TreeRow<Msg> fila_view(const FilaArbol& f, const Tema& t, const simbra_iconos::Generativo& g) {
  if (f.raiz) {
    // The root has messages of its own: it folds with PlegarRaiz and is chosen through the first
    // step of the breadcrumb, not by level and key.
    TreeRow<Msg> r(f.nombre, 0, true, f.desplegada, f.enfocada, msg::PlegarRaiz{}, msg::Miga{0});
    r.icon = icono(g, f);
    r.trailing = numero(f.valor, t);
    return r;
  }
  if (f.aviso) {
    // A notice cannot unfold, so both messages focus the level and key it carries. It gets no
    // icon, bar or count.
    TreeRow<Msg> r(f.nombre, f.profundidad, false, false, false, msg::Enfocar{f.nivel, f.clave},
                   msg::Enfocar{f.nivel, f.clave});
    r.accent = t.color(11);
    return r;
  }
  TreeRow<Msg> r(f.nombre, f.profundidad, f.expandible, f.desplegada, f.enfocada, msg::Desplegar{f.nivel, f.clave},
                 msg::Enfocar{f.nivel, f.clave});
  r.icon = icono(g, f);
  // The bar is stored in thousandths: 250 fills a quarter of the width.
  r.share = static_cast<float>(f.barra) / 1000.0f;
  r.trailing = numero(f.valor, t);
  return r;
}

Vista panel(const Modelo& m, const Tema& t) {
  const auto g = simbra_iconos::Generativo::from_theme(t.para_iconos());
  const auto& p = m.p();
  // Kept outside the branches because the search check at the end reuses these rows. It stays
  // empty when no tree was built.
  std::optional<std::vector<FilaArbol>> filas_hechas;
  Vista cajon;
  if (!m.izq.abierto) {
    cajon = Vista().width(Vista::pct(100)).height(Vista::pct(100));
  } else if (p.pendiente || p.error) {
    // A project still being read has no tree yet: the drawer says what goes on instead.
    std::vector<Vista> l;
    // While the project is pending its opening notice is shown, even if an error is also set; the
    // error is read just in the other case, where the branch guarantees it exists.
    for (auto& s : lineas_de(p.pendiente ? m.aviso_de_apertura().value_or("") : *p.error)) {
      l.push_back(Vista().width(Vista::pct(100)).height(Vista::px(18)).text_aligned(std::move(s), 11.5f, t.color(10), 0).ellipsis(1));
    }
    cajon = Vista().column().width(Vista::pct(100)).height(Vista::pct(100)).padding(12, 12, 12, 12).gap(0, 6).children(std::move(l));
  } else {
    filas_hechas = filas(m);
    pintra_widget_tree::TreeSpec<Msg> spec;
    spec.rows.reserve(filas_hechas->size());
    // The rows are read here, not moved, since filas_hechas is needed again for has_matches.
    for (const auto& f : *filas_hechas) spec.rows.push_back(fila_view(f, t, g));
    spec.palette = {t.color(1), t.color(7), t.color(8), t.color(9), t.color(10), t.color(10), t.color(13), t.color(15)};
    spec.row_height = 22;
    spec.indent = 14;
    spec.guides = true;
    pintra_widget_tree::TreeScroll<Msg> sc;
    sc.on_scroll = pintra_compositor::share<Msg(float, float)>(
        [](float dx, float dy) { return Msg(msg::DesplazarArbol{dx, dy}); });
    sc.offset = p.desplazado_arbol;
    auto [w, h] = m.visible_arbol.px();
    // Each side is replaced on its own while its measure is not above 1: the width by the panel's
    // width, the height by 628.
    sc.viewport = {w > 1 ? w : m.izq.ancho, h > 1 ? h : 628.0f};
    // The drawer box measures the viewport (see caja_medida), not the tree.
    sc.size_cell = std::nullopt;
    // Rows as wide as the viewport: names are cut to it and the counts stay at its right
    // edge, so the tree never scrolls sideways.
    sc.content_width = 0;
    cajon = vistas::caja_medida(pintra_widget_tree::tree_view_2d<Msg>(std::move(spec), std::move(sc)), m.visible_arbol);
  }
  std::vector<RagTooth<Msg>> dientes;
  // Makes a tooth for each project, in order, with the index as its id, so the position in
  // m.proyectos identifies the project in the sidebar's messages.
  for (std::size_t i = 0; i < m.proyectos.size(); ++i) {
    const auto& pr = m.proyectos[i];
    // The tail tells the state: opening comes before the error, and a project with neither shows
    // the current lens.
    const std::string cola = pr.pendiente ? std::string(" · abriendo…")
                             : pr.error   ? std::string(" · sin historial")
                                          : fmt::format(" · {}", chrome::etiqueta_lente(m.lente));
    const std::string etiqueta = chrome::rotulo(pr.nombre, cola, 13, m.izq.ancho - 16.0f);
    // A project gets its own hue when it has no error and at least one event; otherwise its tile
    // is grey. The pointer is tested before its list is read, since it can be null.
    const bool viva = !pr.error && pr.eventos && !pr.eventos->empty();
    const Color c = viva ? de_u32(g.color_de_hue(paleta::hue_de(pr.nombre))) : t.color(11);
    const std::string ini = inicial(pr.nombre);
    dientes.push_back(RagTooth<Msg>::create(
        i, etiqueta,
        pintra_compositor::share<Vista(float, Color)>([c, ini](float size, Color) { return baldosa_lado(c, ini, size); })));
  }
  pintra_widget_rag_sidebar::RagPanelSpec<Msg> spec;
  spec.drawer = std::move(cajon);
  spec.teeth = std::move(dientes);
  spec.footer = std::tuple<std::string, std::string, Msg>{"+", "Abrir otro proyecto…", msg::AbrirOtro{}};
  spec.mapper = pintra_compositor::share<Msg(RagSidebarMsg)>([](RagSidebarMsg e) { return Msg::Izq(std::move(e)); });
  spec.pulse_t = 0;
  spec.rail_width = 40;
  // With the tree at hand, a match is a row that is neither the root nor a notice, as those two
  // say nothing about the search. Without search text there is no match, however many rows there
  // are.
  if (filas_hechas) {
    spec.has_matches = !util::sin_blancos(m.izq.busqueda).empty() &&
                       std::any_of(filas_hechas->begin(), filas_hechas->end(),
                                   [](const FilaArbol& f) { return !f.raiz && !f.aviso; });
  } else {
    // No rows were built, because the drawer is closed or the project is pending or failed, so the
    // question goes to the model.
    spec.has_matches = hay_coincidencias(m);
  }
  return pintra_widget_rag_sidebar::rag_sidebar_view<Msg>(m.izq, std::move(spec), 0, chrome::tema_de_panel(t));
}

}  // namespace ovido_app_pintra::sidebar
