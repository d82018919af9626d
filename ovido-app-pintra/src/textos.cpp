// The window's words: breadcrumb, footer, confessions, measures and every visible text.
#include "ovido_app_pintra/textos.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "ovido_app_pintra/sidebar.hpp"
#include "ovido_app_pintra/tandas.hpp"
#include "ovido_core/bidi.hpp"
#include "ovido_core/ruta.hpp"

namespace ovido_app_pintra::textos {
using ovido_core::evento::Evento;
using ovido_core::proyeccion::Lente;

std::string_view palabra_tandas(std::uint64_t n) { return n == 1 ? "tanda" : "tandas"; }

std::string aislar(std::string_view nombre) { return ovido_core::bidi::aislar(nombre); }

std::string acotar(std::string_view texto) {
  if (texto.size() <= kTopeTexto) return std::string(texto);
  // The limit counts bytes, and texto[fin] is readable since the text is longer than fin. The
  // ellipsis is added after the cut, so the result can be slightly longer than kTopeTexto.
  std::size_t fin = kTopeTexto;
  // Back to the start of the code point the limit falls in (invalid bytes count alone).
  for (std::size_t vuelta = 0; vuelta < 3 && fin > 0 && (static_cast<unsigned char>(texto[fin]) & 0xC0) == 0x80;
       ++vuelta)
    --fin;
  return std::string(texto.substr(0, fin)) + "\u2026";
}

Proyeccion proyeccion(const Modelo& m) {
  return ovido_core::proyeccion::proyectar(m.grafo(), static_cast<Lente>(m.lente), m.foco());
}

std::vector<std::string> miga(const Modelo& m) {
  std::vector<std::string> out{"el proyecto"};
  for (auto& e : m.cadena()) out.push_back(std::move(e.nombre));
  return out;
}

// sin wins over the count. Lens 1 counts batches at any level, while lens 0 takes its unit from
// the level: lens 0, level 2, n = 1 gives "1 archivo", and lens 1, n = 5 gives "5 tandas".
std::string medida(std::uint8_t lente, std::uint8_t nivel, std::uint64_t n, bool sin) {
  if (sin) return "sin dato";
  std::string_view u;
  if (lente == 1) {
    u = palabra_tandas(n);
  } else if (lente == 0) {
    const bool uno = n == 1;
    switch (nivel) {
      case 2: u = uno ? "archivo" : "archivos"; break;
      case 3: u = uno ? "símbolo" : "símbolos"; break;
      case 4: u = ""; break;
      default: u = uno ? "crate" : "crates"; break;
    }
  } else {
    u = "sin dato";
  }
  return fmt::format("{} {}", n, u);
}

bool sin_dato(const Proyeccion& p) {
  return std::all_of(p.filas.begin(), p.filas.end(), [](const auto& f) { return f.peso == 0; });
}

std::vector<std::vector<std::string>> celdas(const Proyeccion& p) {
  std::vector<std::vector<std::string>> out;
  out.reserve(p.filas.size());
  for (const auto& f : p.filas) {
    std::vector<std::string> fila{acotar(f.nombre)};
    for (const auto& c : f.celdas) fila.push_back(acotar(c));
    out.push_back(std::move(fila));
  }
  return out;
}

// A note replaces the paging text. primera is counted from 0 and shown from 1: with primera 20, 20
// rows, a total of 50 and resto 10, the text starts "21–40 de 50" and points to the next page.
// With resto 0 it points back, and if the rows cover the total there is nothing to say.
std::optional<std::string> confesion(const Proyeccion& p) {
  if (p.nota) return *p.nota;
  if (p.filas.size() < p.total) {
    std::string s = fmt::format("{}–{} de {}", p.primera + 1, p.primera + p.filas.size(), p.total);
    if (p.resto > 0) {
      s += fmt::format(" · …y {} más (suman {} en la columna que ordena)", p.resto, p.peso_resto);
      s += " · → siguiente";
    } else {
      s += " · ← anterior";
    }
    return s;
  }
  return std::nullopt;
}

// cocambio adds its own note on canvas 2 alone; when both notes exist they are joined, otherwise
// whichever exists is returned.
std::optional<std::string> confesion_del_lienzo(const Modelo& m, const Proyeccion& p) {
  auto c = confesion(p);
  if (m.lienzo != 2) return c;
  auto k = m.cocambio.confesion();
  if (c && k) return fmt::format("{} · {}", *c, *k);
  if (c) return c;
  return k;
}

// Returns five entries in either case: while pending the first two are left empty, so the lens,
// window and key hints keep their positions.
std::vector<std::string> pie(const Modelo& m, const Proyeccion& p) {
  std::vector<std::string> out;
  const auto& foco = m.foco();
  const std::uint64_t n = m.grafo().eventos;
  if (m.p().pendiente) {
    // No history yet, so no counts to give: the status line says what goes on.
    out.resize(2);
  } else {
    if (foco.clave && foco.nivel == Nivel::Simbolo) {
      out.emplace_back("mirando un símbolo");
    } else {
      out.push_back(fmt::format("{} entidades en este nivel", p.total));
    }
    if (m.origen().empty()) {
      out.push_back(fmt::format("{} {}", n, palabra_tandas(n)));
    } else {
      out.push_back(fmt::format("{} {} {}", n, palabra_tandas(n), m.origen()));
    }
  }
  out.push_back(fmt::format("lente: {}", ovido_core::proyeccion::nombre(p.lente)));
  out.push_back(fmt::format("cuando: {}", p.ventana.etiqueta()));
  out.emplace_back(p.filas.size() < p.total ? "esc: afuera · d: detalle · ←/→: página"
                                            : "esc: un nivel afuera · d: detalle técnico");
  return out;
}

// Searches from the back, so the last match in list order wins, whatever its time. The result
// points into eventos and is valid only as long as that storage; null means no batch touched the
// key.
const Evento* ultima_tanda_de(std::span<const Evento> eventos, std::uint8_t nivel, std::string_view clave) {
  const auto n = static_cast<Nivel>(nivel);
  for (auto it = eventos.rbegin(); it != eventos.rend(); ++it) {
    for (const auto& t : it->tocados) {
      for (const auto& e : ovido_core::ruta::cadena(t.ruta, t.simbolo)) {
        if (e.nivel == n && e.clave == clave) return &*it;
      }
    }
  }
  return nullptr;
}

// Finds the batch whose time equals the node's ultima_ts. Both paths settle equal times by the
// highest list index. indice must have been built from these same eventos, as its positions are
// used directly.
const Evento* tanda_de_ultima(std::span<const Evento> eventos, const ovido_core::grafo::Nodo& nodo,
                             const proyecto::IndiceEventos* indice) {
  if (indice != nullptr && indice->unicos) {
    // Unique ordinals: the node's list names exactly the batches that touched it.
    std::optional<std::size_t> mejor;
    for (std::uint64_t orden : nodo.tandas()) {
      const auto i = indice->indice_de(orden);
      if (!i || *i >= eventos.size() || eventos[*i].ts != nodo.ultima_ts) continue;
      // The ordinals are not visited in list order, so the largest index has to be tracked:
      // candidates at 4, 9 and 7 leave 9.
      if (!mejor || *i > *mejor) mejor = i;
    }
    return mejor ? &eventos[*mejor] : nullptr;
  }
  for (auto it = eventos.rbegin(); it != eventos.rend(); ++it) {
    if (it->ts != nodo.ultima_ts) continue;
    if (ultima_tanda_de(std::span(&*it, 1), static_cast<std::uint8_t>(nodo.nivel), nodo.clave)) return &*it;
  }
  return nullptr;
}

std::vector<std::string> textos_visibles(const Modelo& m) {
  std::vector<std::string> out = miga(m);
  const Proyeccion p = proyeccion(m);
  out.insert(out.end(), p.columnas.begin(), p.columnas.end());
  for (auto& fila : celdas(p)) {
    for (auto& c : fila) out.push_back(std::move(c));
  }
  const bool sin = sin_dato(p);
  for (const auto& f : p.filas) out.push_back(medida(m.lente, static_cast<std::uint8_t>(p.nivel), f.peso, sin));
  // filas returns a copy of its cached rows, so moving the names out does not empty the cache.
  for (auto& f : sidebar::filas(m)) {
    out.push_back(std::move(f.nombre));
    out.push_back(std::to_string(f.valor));
  }
  // Binding to the member first keeps the whole returned pair alive for the loop.
  for (auto& t : tandas::tarjetas(m).first) {
    out.push_back(std::move(t.fecha));
    out.push_back(std::move(t.descripcion));
  }
  if (auto c = confesion(p)) out.push_back(std::move(*c));
  for (auto& t : pie(m, p)) out.push_back(std::move(t));
  return out;
}

}  // namespace ovido_app_pintra::textos
