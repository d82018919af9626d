// The reference walk: whole maps per root tree, memoised by root tree hash only.
#include <set>

#include "comun.hpp"
#include "corla_vista/base.hpp"
#include "corla_vista/defs.hpp"

namespace ovido_corla {

namespace {

// Depth-first walk that adds each file's path and blob hash to `out`. `camino` holds only the
// trees between the root and the current one, so a directory that contains itself is cut, while
// one tree stored under two sibling names is walked under both.
void archivos(const corla_object::ObjetoStore& objetos, const Hash& arbol, const std::string& prefijo,
              std::map<std::string, Hash>& out, std::set<Hash>& camino) {
  auto a = corla_object::leer_arbol(objetos, arbol);
  // A tree that gives no value adds no files and stops nothing; the walk goes on with its
  // siblings.
  if (!a || !*a) return;
  camino.insert(arbol);
  for (const auto& e : (*a)->entradas) {
    // With prefix "src", entry "a.cpp" becomes "src/a.cpp"; with an empty prefix it stays "a.cpp".
    std::string ruta = prefijo.empty() ? e.nombre.str() : prefijo + "/" + e.nombre.str();
    switch (e.modo) {
      case format::grafo::ModoEntrada::Archivo:
      case format::grafo::ModoEntrada::Ejecutable:
        out[ruta] = e.hash;
        break;
      case format::grafo::ModoEntrada::Directorio:
        if (!camino.contains(e.hash)) archivos(objetos, e.hash, ruta, out, camino);
        break;
      default:
        break;
    }
  }
  // Without this, a later sibling with the same hash would be taken for a cycle and skipped.
  camino.erase(arbol);
}

}  // namespace

void archivos_de_arbol(const corla_object::ObjetoStore& objetos, const Hash& arbol, const std::string& prefijo,
                       std::map<std::string, Hash>& out) {
  std::set<Hash> camino;
  archivos(objetos, arbol, prefijo, out, camino);
}

std::expected<Lectura, std::string> eventos_literal_en(corla_store::repo::PersistentRepo& repo,
                                                       const std::filesystem::path& dir_corla, std::uint64_t limite) {
  // Taken before any read, so the subtraction at the end counts only this call's failures.
  const std::uint64_t fallidas = repo.objetos.lecturas_fallidas();
  using Mapas = std::pair<comun::MapaArchivos, comun::MapaDefs>;
  std::map<Hash, Mapas> memo;
  std::set<Hash> grandes;
  auto mapas = [&](const Hash& raiz) -> Mapas {
    if (auto it = memo.find(raiz); it != memo.end()) return it->second;
    Mapas m;
    archivos_de_arbol(repo.objetos, raiz, "", m.first);
    std::vector<corla_index::DefIndexada> defs;
    corla_vista::defs::recolectar_defs_de_arbol(repo, raiz, "", defs, corla_vista::defs::kTopeDefinicionesHistoria,
                                                &grandes);
    // Assignment lets a later definition of the same name in a file replace the earlier one.
    for (auto& d : defs) m.second[{std::move(d.ruta), std::move(d.nombre)}] = d.hash;
    memo.emplace(raiz, m);
    return m;
  };
  auto r = comun::leer(repo, dir_corla, limite, [&](const Hash&, const Hash& raiz, const std::optional<Hash>& raiz_padre) {
    Mapas actual = mapas(raiz);
    // A version without a parent is compared with empty maps.
    Mapas padre = raiz_padre ? mapas(*raiz_padre) : Mapas{};
    std::vector<ovido_core::evento::Tocado> t;
    comun::comparar(actual.first, padre.first, actual.second, padre.second, t);
    return t;
  });
  if (r) r->second.grandes = grandes.size();
  // Checked even when `r` holds a reading: an error here replaces it.
  if (auto e = comun::danados(dir_corla, repo.objetos.lecturas_fallidas() - fallidas)) return std::unexpected(*e);
  return r;
}

}  // namespace ovido_corla
