/*
 * Collects source definitions from stored trees: an index by alpha hash, the public surface, the
 * text of a named definition and the definitions that refer to a name. Two depth-first walks feed
 * these results: recolectar takes definitions from the repository's cache, while caminar_fuentes
 * hands each file's text to a callback. Both pass over trees and files that cannot be read or are
 * not UTF-8, so a result may be partial without any error being reported.
 */
#include "corla_vista/defs.hpp"

#include <functional>
#include <set>

#include "corla_object/objeto_store.hpp"

namespace corla_vista::defs {

// Newest first, following the first parent only, so commits merged in from the side are left out.
// For C on B on A the result is C, B, A. The step limit g.size() ends the walk even if parents
// formed a loop. A parent that the graph lacks is still appended, as the last entry.
std::vector<Hash> cadena_primer_padre(const corla_commit::grafo::GrafoCommits& g, const Hash& tip) {
  std::vector<Hash> cadena{tip};
  Hash actual = tip;
  for (std::size_t i = 0; i < g.size(); ++i) {
    const auto* c = g.obtener(actual);
    if (!c || c->commit.padres.empty()) break;
    actual = c->commit.padres.front();
    cadena.push_back(actual);
  }
  return cadena;
}

std::optional<corla_core::parse::Dialect> dialecto_de_nombre(std::string_view nombre) {
  auto punto = nombre.rfind('.');
  // A dot at position 0 marks a hidden file, not an extension: ".c" has no dialect. "a.tar.C" is
  // looked up as "c".
  if (punto == std::string_view::npos || punto == 0) return std::nullopt;
  std::string ext(nombre.substr(punto + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return corla_core::parse::detect_by_extension(ext);
}

namespace {

bool utf8(std::string_view s) { return format::Texto::de(std::string(s)).has_value(); }

// Size limit for the walk; grandes is not owned and may be null when the caller has no use for the
// oversized files.
struct Tope {
  std::size_t bytes;
  std::set<Hash>* grandes;
};

// camino holds the tree hashes from the root down to the current one. A subtree found on its own
// path is skipped, which stops endless recursion, while the same subtree in two places is walked
// twice, once for each path.
void recolectar(corla_store::repo::PersistentRepo& repo, const Hash& arbol, const std::string& prefijo,
                std::vector<corla_index::DefIndexada>& out, std::set<Hash>& camino, const Tope& tope) {
  auto a = corla_object::leer_arbol(repo.objetos, arbol);
  if (!a || !*a) return;
  camino.insert(arbol);
  for (const auto& e : (*a)->entradas) {
    std::string ruta = prefijo.empty() ? e.nombre.str() : prefijo + "/" + e.nombre.str();
    switch (e.modo) {
      case format::grafo::ModoEntrada::Directorio:
        if (!camino.contains(e.hash)) recolectar(repo, e.hash, ruta, out, camino, tope);
        break;
      case format::grafo::ModoEntrada::Archivo:
      case format::grafo::ModoEntrada::Ejecutable: {
        auto d = dialecto_de_nombre(e.nombre.view());
        if (!d) break;
        auto bytes = corla_object::leer_archivo(repo.objetos, e.hash);
        if (!bytes) break;
        std::string_view texto(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        if (!utf8(texto)) break;
        // A file of exactly tope.bytes is still analysed. Since the UTF-8 check came first, a
        // large binary never reaches grandes, and content found at several paths enters the set
        // once.
        if (bytes->size() > tope.bytes) {
          if (tope.grandes) tope.grandes->insert(e.hash);
          break;
        }
        corla_core::cas::ContentHash blob{e.hash};
        for (auto& def : repo.def_cache.defs_de_blob(blob, *d, texto)) {
          // The cache is asked by content and dialect, without a path, so the path is filled in
          // here; equal files at two paths give two sets of entries.
          def.ruta = ruta;
          out.push_back(std::move(def));
        }
        break;
      }
      default:
        break;
    }
  }
  // Removed on the way out so that a sibling holding the same tree is still walked.
  camino.erase(arbol);
}

}  // namespace

void recolectar_defs_de_arbol(corla_store::repo::PersistentRepo& repo, const Hash& arbol, const std::string& prefijo,
                              std::vector<corla_index::DefIndexada>& out, std::size_t tope,
                              std::set<Hash>* grandes) {
  std::set<Hash> camino;
  recolectar(repo, arbol, prefijo, out, camino, Tope{tope, grandes});
}

// ---- index, surface, texts and references ----

IndiceDefs indexar_defs_de_arbol(corla_store::repo::PersistentRepo& repo, const Hash& arbol) {
  std::vector<corla_index::DefIndexada> defs;
  recolectar_defs_de_arbol(repo, arbol, "", defs);
  IndiceDefs indice;
  // Definitions with the same alpha hash share a list in walk order; buscar_def falls back on the
  // first of it.
  for (auto& d : defs) indice[d.hash_alpha].emplace_back(std::move(d.nombre), d.hash);
  return indice;
}

// Prefers the entry with the given name and otherwise returns the first one, so the name that
// comes back may differ from the one asked for. That name is a view into indice and lasts only
// while indice is alive and unchanged.
std::optional<std::pair<std::string_view, corla_core::cas::ContentHash>> buscar_def(
    const IndiceDefs& indice, const corla_core::cas::ContentHash& alpha, std::string_view nombre) {
  auto it = indice.find(alpha);
  if (it == indice.end() || it->second.empty()) return std::nullopt;
  for (const auto& [n, h] : it->second)
    if (n == nombre) return std::pair<std::string_view, corla_core::cas::ContentHash>{n, h};
  const auto& [n, h] = it->second.front();
  return std::pair<std::string_view, corla_core::cas::ContentHash>{n, h};
}

std::size_t HashClaveSuperficie::operator()(const ClaveSuperficie& k) const {
  std::size_t a = std::hash<std::string>{}(k.ruta);
  // Mixing shifted copies of a into the second hash makes the order count; a plain XOR would give
  // 0 whenever ruta and nombre are equal.
  return a ^ (std::hash<std::string>{}(k.nombre) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
}

Superficie superficie_publica(corla_store::repo::PersistentRepo& repo, const Hash& arbol) {
  std::vector<corla_index::DefIndexada> defs;
  recolectar_defs_de_arbol(repo, arbol, "", defs);
  // Two public definitions with the same path and name share one key, and the later one in the
  // walk replaces the earlier.
  Superficie s;
  for (auto& d : defs)
    if (d.publica) s[ClaveSuperficie{std::move(d.ruta), std::move(d.nombre)}] = d.hash_sin_cuerpo;
  return s;
}

namespace {

using PasoArchivo = std::function<void(corla_core::parse::Dialect, const std::string& ruta, std::string_view texto)>;

// Depth first in stored entry order over the source files of known dialect.
void caminar_fuentes(const corla_object::ObjetoStore& store, const Hash& arbol, const std::string& prefijo,
                     const PasoArchivo& paso, std::set<Hash>& camino) {
  auto a = corla_object::leer_arbol(store, arbol);
  if (!a || !*a) return;
  camino.insert(arbol);
  for (const auto& e : (*a)->entradas) {
    std::string ruta = prefijo.empty() ? e.nombre.str() : prefijo + "/" + e.nombre.str();
    if (e.modo == format::grafo::ModoEntrada::Directorio) {
      if (!camino.contains(e.hash)) caminar_fuentes(store, e.hash, ruta, paso, camino);
      continue;
    }
    if (e.modo != format::grafo::ModoEntrada::Archivo && e.modo != format::grafo::ModoEntrada::Ejecutable) continue;
    auto d = dialecto_de_nombre(e.nombre.view());
    if (!d) continue;
    auto bytes = corla_object::leer_archivo(store, e.hash);
    if (!bytes) continue;
    std::string_view texto(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (!utf8(texto)) continue;
    // texto points into bytes, which die at the end of this round, so the callback must copy
    // whatever it keeps.
    paso(*d, ruta, texto);
  }
  camino.erase(arbol);
}

}  // namespace

void recolectar_def_texto_de_arbol(const corla_object::ObjetoStore& store, const Hash& arbol,
                                   const std::string& prefijo, std::string_view nombre,
                                   std::vector<std::pair<std::string, std::string>>& out) {
  std::set<Hash> camino;
  caminar_fuentes(
      store, arbol, prefijo,
      [&](corla_core::parse::Dialect d, const std::string& ruta, std::string_view texto) {
        // Bounds are checked before cutting: with inicio past fin the length would wrap around,
        // and past the text substr would throw. A span from 10 to 25 gives 15 bytes. Each
        // definition of that name adds an entry.
        for (const auto& s : corla_core::parse::spans_definiciones(d, texto))
          if (s.nombre == nombre && s.inicio <= s.fin && s.fin <= texto.size())
            out.emplace_back(ruta, std::string(texto.substr(s.inicio, s.fin - s.inicio)));
      },
      camino);
}

void recolectar_referencias_de_arbol(const corla_object::ObjetoStore& store, const Hash& arbol,
                                     const std::string& prefijo, std::string_view nombre,
                                     std::vector<std::pair<std::string, std::string>>& out) {
  std::set<Hash> camino;
  caminar_fuentes(
      store, arbol, prefijo,
      [&](corla_core::parse::Dialect d, const std::string& ruta, std::string_view texto) {
        for (auto& n : corla_index::definiciones_que_referencian(d, texto, nombre))
          out.emplace_back(ruta, std::move(n));
      },
      camino);
}

}  // namespace corla_vista::defs
