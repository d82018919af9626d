#include "ovido_app_pintra/proyecto.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "ovido_f0/puente.hpp"
#include "util.hpp"

namespace ovido_app_pintra::proyecto {
namespace fs = std::filesystem;
using ovido_core::evento::Evento;
using ovido_core::grafo::GrafoRepo;

namespace {
// Invalid UTF-8 becomes U+FFFD.
std::string texto_valido(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t largo = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = largo > 0 && i + largo <= s.size();
    for (std::size_t k = 1; ok && k < largo; ++k) ok = (static_cast<unsigned char>(s[i + k]) >> 6) == 2;
    if (ok && largo > 1) {
      // Overlong forms, surrogates and values past U+10FFFF are not UTF-8 either.
      std::uint32_t cp = c & (0x7F >> largo);
      for (std::size_t k = 1; k < largo; ++k) cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
      const std::uint32_t minimo = largo == 2 ? 0x80 : largo == 3 ? 0x800 : 0x10000;
      ok = cp >= minimo && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (ok) {
      out.append(s.substr(i, largo));
      i += largo;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

// A name is shown on one line: the characters that break or control a line (C0 and C1
// controls, DEL, the line and paragraph separators) are written as the family's debug
// forms write them ("\n", "\t", "\r", "\u{hex}"), and in a name that needed any,
// a backslash is doubled so the written form reads back unambiguously. Other names come
// back unchanged. `s` is valid UTF-8.
std::string en_una_linea(const std::string& s) {
  auto escape = [&](std::size_t i, std::size_t& largo) -> std::optional<std::string> {
    const auto c = static_cast<unsigned char>(s[i]);
    largo = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    std::uint32_t cp = largo == 1 ? c : c & (0x7F >> largo);
    for (std::size_t k = 1; k < largo; ++k) cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    if (cp == '\n') return "\\n";
    if (cp == '\t') return "\\t";
    if (cp == '\r') return "\\r";
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029)
      return fmt::format("\\u{{{:x}}}", cp);
    return std::nullopt;
  };
  bool alguno = false;
  for (std::size_t i = 0, largo = 0; i < s.size() && !alguno; i += largo) alguno = escape(i, largo).has_value();
  if (!alguno) return s;
  std::string out;
  for (std::size_t i = 0, largo = 0; i < s.size(); i += largo) {
    if (auto e = escape(i, largo)) out += *e;
    else if (s[i] == '\\') out += "\\\\";
    else out.append(s, i, largo);
  }
  return out;
}
}  // namespace

std::string nombre_de(const fs::path& ruta) {
  fs::path limpia = ruta;
  if (!limpia.has_filename() && limpia.has_parent_path() && limpia != limpia.root_path()) limpia = limpia.parent_path();
  const std::string n = limpia.filename().string();
  if (n.empty() || n == "." || n == "..") return "el proyecto";
  return en_una_linea(texto_valido(n));
}

IndiceEventos IndiceEventos::de(const std::vector<Evento>& eventos) {
  IndiceEventos ix;
  ix.por_orden.reserve(eventos.size());
  for (std::size_t i = 0; i < eventos.size(); ++i) ix.por_orden.emplace_back(eventos[i].orden, i);
  std::sort(ix.por_orden.begin(), ix.por_orden.end());
  for (std::size_t i = 1; i < ix.por_orden.size(); ++i) {
    if (ix.por_orden[i].first == ix.por_orden[i - 1].first) ix.unicos = false;
  }
  ix.buscables.reserve(eventos.size());
  for (const auto& e : eventos) ix.buscables.push_back(util::minusculas(ovido_core::proyeccion::limpiar(e.descripcion)));
  return ix;
}

std::optional<std::size_t> IndiceEventos::indice_de(std::uint64_t orden) const {
  auto it = std::lower_bound(por_orden.begin(), por_orden.end(), std::make_pair(orden, std::size_t{0}));
  if (it == por_orden.end() || it->first != orden) return std::nullopt;
  return it->second;
}

Proyecto Proyecto::nuevo(std::string nombre, fs::path ruta, std::vector<Evento> eventos, std::string origen) {
  auto grafo = std::make_shared<GrafoRepo>();
  for (const auto& e : eventos) grafo->ingerir(e);
  Proyecto p;
  p.nombre = std::move(nombre);
  p.ruta = std::move(ruta);
  p.indice = std::make_shared<const IndiceEventos>(IndiceEventos::de(eventos));
  p.eventos = std::make_shared<const std::vector<Evento>>(std::move(eventos));
  p.grafo = std::move(grafo);
  p.origen = std::move(origen);
  return p;
}

Proyecto Proyecto::con_error(std::string nombre, fs::path ruta, std::string error) {
  Proyecto p = nuevo(std::move(nombre), std::move(ruta), {}, "");
  p.error = std::move(error);
  return p;
}

Proyecto Proyecto::desde_eventos(std::vector<Evento> eventos) {
  return nuevo("el proyecto", fs::path(), std::move(eventos), "");
}

Proyecto Proyecto::por_abrir(const fs::path& ruta) {
  Proyecto p = nuevo(nombre_de(ruta), ruta, {}, "");
  p.pendiente = true;
  return p;
}

Proyecto::Lectura Proyecto::leer(const fs::path& ruta) { return leer(ruta, ovido_f0::puente::corla_por_defecto()); }

Proyecto::Lectura Proyecto::leer(const fs::path& ruta, const ovido_f0::puente::FuenteCorla& corla) {
  Lectura l;
  auto raiz = ovido_f0::puente::raiz_del_repo(ruta);
  if (!raiz) {
    l.nombre = nombre_de(ruta);
    l.ruta = ruta;
    l.error = std::move(raiz.error());
    return l;
  }
  l.nombre = nombre_de(*raiz);
  l.ruta = *raiz;
  auto h = ovido_f0::puente::eventos_de(*raiz, ovido_f0::puente::FUENTE_AUTOMATICA, corla);
  if (!h) {
    l.error = std::move(h.error());
    return l;
  }
  l.eventos = std::move(h->eventos);
  l.fuente = std::string(h->fuente);
  l.detalle = std::move(h->detalle);
  return l;
}

Proyecto Proyecto::desde_lectura(Lectura l) {
  if (l.error) return con_error(std::move(l.nombre), std::move(l.ruta), std::move(*l.error));
  if (l.eventos.empty()) {
    std::string texto = l.fuente == "corla"
                            ? fmt::format("el repo corla de {} no tiene versiones todavía.\nVersioná con: corla commit",
                                          l.detalle)
                            : fmt::format("el historial de {} está vacío.\nLlenalo con: fasco-f0 store sync", l.detalle);
    return con_error(std::move(l.nombre), std::move(l.ruta), std::move(texto));
  }
  // The detail names the history's path, shown on the footer's one line as names are: a
  // folder's line break would cut the note after it off the line, and bytes that are not
  // UTF-8 would go to the text engine as they are.
  std::string origen = fmt::format("por {} · {}", l.fuente, en_una_linea(texto_valido(l.detalle)));
  return nuevo(std::move(l.nombre), std::move(l.ruta), std::move(l.eventos), std::move(origen));
}

Proyecto Proyecto::abrir(const fs::path& ruta) { return desde_lectura(leer(ruta)); }

}  // namespace ovido_app_pintra::proyecto
