/*
 * Drives the viewer's model with no window and prints one piece of its state as text. correr reads
 * the options, builds a Modelo with Visor::init, turns each key word into an event through
 * tecla_de, and passes whatever message on_key yields to Visor::update before the next key. Jobs
 * run at once on the calling thread and leave their answers in a queue, which --abrir-otro then
 * drains. imprimir comes last and only reads the model, so the lines show the state after the
 * whole run.
 */
#include "sonda.hpp"

#include <cstdio>
#include <sstream>

#include <fmt/format.h>

#include "ovido_app_pintra/sidebar.hpp"
#include "ovido_app_pintra/textos.hpp"
#include "ovido_app_pintra/treemap.hpp"
#include "ovido_app_pintra/visor.hpp"
#include "format/linea.hpp"

namespace ovido_probe {
using namespace ovido_app_pintra;

// The match is exact and case-sensitive: "Esc" and "Escape" give the same key, while "down" is not
// in the table and becomes a character key whose text is "down".
Tecla tecla_de(std::string_view n) {
  struct Par {
    std::string_view nombre;
    Nombrada tecla;
  };
  constexpr Par kNombres[] = {
      {"Down", Nombrada::ArrowDown}, {"Up", Nombrada::ArrowUp},         {"Left", Nombrada::ArrowLeft},
      {"Right", Nombrada::ArrowRight}, {"Enter", Nombrada::Enter},      {"Escape", Nombrada::Escape},
      {"Esc", Nombrada::Escape},     {"Backspace", Nombrada::Backspace}, {"Home", Nombrada::Home},
      {"End", Nombrada::End},        {"PageUp", Nombrada::PageUp},       {"PageDown", Nombrada::PageDown},
      {"Tab", Nombrada::Tab},        {"Space", Nombrada::Space},         {"Delete", Nombrada::Delete},
      {"Insert", Nombrada::Insert}};
  for (const auto& p : kNombres) {
    if (p.nombre == n) return Tecla{p.tecla, std::nullopt};
  }
  return Tecla{Nombrada::Caracter, std::string(n)};
}

namespace {

// A focus without a key gives an empty string, so estado prints "clave=" with nothing after the
// sign.
std::string foco_texto(const Modelo& m) {
  const auto& f = m.foco();
  return f.clave ? *f.clave : std::string();
}

std::vector<std::string> estado(const Modelo& m) {
  const auto& p = m.p();
  const auto [lw, lh] = m.visible_lienzo.px();
  // An absent number prints as "-", which keeps "nothing open" apart from a real 0.
  const auto opt = [](const std::optional<std::uint64_t>& v) { return v ? std::to_string(*v) : std::string("-"); };
  return {
      fmt::format("proyectos={}", m.proyectos.size()),
      fmt::format("activo={}", m.activo),
      fmt::format("lente={}", m.lente),
      fmt::format("lienzo={}", m.lienzo),
      fmt::format("paneo={},{}", m.paneo.first, m.paneo.second),
      fmt::format("zoom={}", m.zoom),
      fmt::format("visible_lienzo={}x{}", lw, lh),
      fmt::format("nivel={}", ovido_core::nivel::nombre(p.foco.nivel)),
      fmt::format("clave={}", foco_texto(m)),
      fmt::format("pagina={}", p.foco.pagina),
      fmt::format("cursor={}", p.cursor ? std::to_string(*p.cursor) : std::string("-")),
      fmt::format("ventana={}", p.foco.ventana.etiqueta()),
      fmt::format("desplegados={}", p.desplegados.size()),
      fmt::format("raiz_abierta={}", p.raiz_abierta ? 1 : 0),
      fmt::format("izq_abierto={}", opt(m.izq.abierto)),
      fmt::format("der_abierto={}", opt(m.der.abierto)),
      fmt::format("izq_busqueda={}", m.izq.busqueda),
      fmt::format("der_busqueda={}", m.der.busqueda),
      fmt::format("firma={}", m.firma ? 1 : 0),
      fmt::format("aristas={}", m.cocambio.aristas.size()),
      fmt::format("tarjetas={}", m.tarjetas.size()),
      fmt::format("tarjetas_fuera={}", m.tarjetas_fuera),
      fmt::format("eventos={}", m.grafo().eventos),
  };
}

// Letters are added in the fixed order r, e, d, f, a: an expandable, unfolded, focused row gives
// "edf". With no flag set it gives "-", so the last field of a row is not left blank.
std::string banderas(const sidebar::FilaArbol& f) {
  std::string s;
  if (f.raiz) s += 'r';
  if (f.expandible) s += 'e';
  if (f.desplegada) s += 'd';
  if (f.enfocada) s += 'f';
  if (f.aviso) s += 'a';
  return s.empty() ? "-" : s;
}

// Names, paths and descriptions come from outside and may hold a tab, a line break or a
// backslash: each is written escaped (\t \n \r \\), so an item is one line and the
// fields of a row stay apart.
std::vector<std::string> escapadas(std::vector<std::string> l) {
  // Escapes whole lines, so it does not suit the tabbed rows built in imprimir: their own
  // separators would be turned into \t. Those rows escape field by field instead.
  for (auto& s : l) s = format::escapar_campo(s);
  return l;
}

}  // namespace

// An empty list and nullopt mean different things to correr: a known item with nothing to show
// prints no lines and exits 0, while nullopt is reported as an unknown item and exits 2.
std::optional<std::vector<std::string>> imprimir(const Modelo& m, std::string_view item) {
  using format::escapar_campo;
  if (item == "estado") return escapadas(estado(m));
  if (item == "pie") return escapadas(textos::pie(m, textos::proyeccion(m)));
  if (item == "miga") return escapadas(textos::miga(m));
  if (item == "textos") return escapadas(textos::textos_visibles(m));
  if (item == "error") {
    // The viewer's own message, whose line breaks are its own (a hint on a line after it).
    auto e = m.err();
    return e ? std::vector<std::string>{*e} : std::vector<std::string>{};
  }
  std::vector<std::string> out;
  if (item == "filas") {
    for (const auto& f : sidebar::filas(m)) {
      // The indent is two spaces per level, so a row at depth 2 starts with four. It sits outside
      // the escaped name, within the first field.
      out.push_back(fmt::format("{}{}\t{}\t{}\t{}\t{}", std::string(f.profundidad * 2, ' '), escapar_campo(f.nombre),
                                f.valor, f.barra, ovido_core::nivel::nombre(f.nivel), banderas(f)));
    }
    return out;
  }
  if (item == "tarjetas") {
    for (const auto& t : m.tarjetas) {
      // An empty type becomes "-" to keep its column visible; the fourth field, "*", exists only
      // on a card marked ultima.
      out.push_back(fmt::format("{}\t{}\t{}{}", t.fecha, t.tipo.empty() ? "-" : escapar_campo(t.tipo),
                                escapar_campo(t.descripcion), t.ultima ? "\t*" : ""));
    }
    if (m.tarjetas_fuera > 0) out.push_back(fmt::format("fuera={}", m.tarjetas_fuera));
    return out;
  }
  if (item == "proyectos") {
    for (std::size_t i = 0; i < m.proyectos.size(); ++i) {
      const auto& p = m.proyectos[i];
      // The two-character prefix marks the row whose position equals m.indice(). The last field
      // holds the word "error" in place of the origin when the project has one.
      out.push_back(fmt::format("{}{}\t{}\t{}", i == m.indice() ? "* " : "  ", escapar_campo(p.nombre),
                                escapar_campo(p.ruta.string()), p.error ? "error" : escapar_campo(p.origen)));
    }
    return out;
  }
  if (item == "baldosas") {
    // The window's own tiles, so that a row weighing nothing shows as the window paints it.
    const auto pr = textos::proyeccion(m);
    // b.indice is a position in pr.filas, so the keys must be looked up in the same projection the
    // tiles were computed from.
    for (const auto& b : treemap::baldosas(pr)) {
      out.push_back(fmt::format("{}\t{}\t{}\t{}\t{}", escapar_campo(pr.filas[b.indice].clave), b.rect.x, b.rect.y,
                                b.rect.w, b.rect.h));
    }
    return out;
  }
  return std::nullopt;
}

int correr(const std::vector<std::string>& args) {
  std::string teclas;
  std::string item;
  bool abrir_otro = false;
  std::vector<std::string> opciones;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      // Everything after "--" goes to Visor::init as it stands, even words that look like the
      // probe's own options.
      opciones.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    // An option that needs a value but comes last fails this bound and ends in the "no entiendo"
    // branch with exit code 2.
    if (a == "--keys" && i + 1 < args.size()) {
      teclas = args[++i];
    } else if (a == "--print" && i + 1 < args.size()) {
      item = args[++i];
    } else if (a == "--abrir-otro") {
      abrir_otro = true;
    } else {
      std::fprintf(stderr, "ovido-probe: no entiendo «%s»\n", a.c_str());
      return 2;
    }
  }
  if (item.empty()) {
    std::fputs("uso: ovido-probe [--keys 'Down Enter m'] [--abrir-otro] --print ITEM [-- OPCIONES]\n", stderr);
    return 2;
  }
  // Background jobs run to completion here and their answers are applied in order.
  std::vector<Msg> respuestas;
  // The job runs inside the call, but its answer is only queued, so update is not re-entered while
  // it is still working on a model. The lambda holds respuestas by reference, so the queue must
  // outlive h.
  Handle h{[&](std::function<Msg()> trabajo) { respuestas.push_back(trabajo()); }};
  Modelo m = Visor::init(h, opciones);
  // Words are split at white space: "Down Enter m" is three keys. A space itself can only be sent
  // by its name, Space.
  std::istringstream in(teclas);
  for (std::string t; in >> t;) {
    // A key for which on_key yields no message leaves the model as it was. Otherwise update takes
    // the model over and its result replaces it, so each key acts on the state left by the one
    // before.
    if (auto msg = Visor::on_key(m, tecla_de(t))) m = Visor::update(std::move(m), std::move(*msg), h);
  }
  if (abrir_otro) {
    // The queue may already hold answers from init and from the keys; they are applied after this
    // message, oldest first.
    m = Visor::update(std::move(m), msg::AbrirOtro{}, h);
    // An answer may start another job (the chosen project is read as one): by index.
    for (std::size_t i = 0; i < respuestas.size(); ++i) {
      // Copied out of the queue first: update may run a job that appends to respuestas, and the
      // growth could move its elements and leave a reference dangling.
      Msg r = respuestas[i];
      m = Visor::update(std::move(m), std::move(r), h);
    }
  }
  auto lineas = imprimir(m, item);
  if (!lineas) {
    std::fprintf(stderr, "ovido-probe: no conozco «%s»\n", item.c_str());
    return 2;
  }
  for (const auto& l : *lineas) std::printf("%s\n", l.c_str());
  return 0;
}

}  // namespace ovido_probe
