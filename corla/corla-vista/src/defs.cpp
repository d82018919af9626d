#include "corla_vista/defs.hpp"

#include <set>

#include "corla_object/objeto_store.hpp"

namespace corla_vista::defs {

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
  if (punto == std::string_view::npos || punto == 0) return std::nullopt;
  std::string ext(nombre.substr(punto + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return corla_core::parse::detect_by_extension(ext);
}

namespace {

bool utf8(std::string_view s) { return format::Texto::de(std::string(s)).has_value(); }

void recolectar(corla_store::repo::PersistentRepo& repo, const Hash& arbol, const std::string& prefijo,
                std::vector<corla_index::DefIndexada>& out, std::set<Hash>& camino) {
  auto a = corla_object::leer_arbol(repo.objetos, arbol);
  if (!a || !*a) return;
  camino.insert(arbol);
  for (const auto& e : (*a)->entradas) {
    std::string ruta = prefijo.empty() ? e.nombre.str() : prefijo + "/" + e.nombre.str();
    switch (e.modo) {
      case format::grafo::ModoEntrada::Directorio:
        if (!camino.contains(e.hash)) recolectar(repo, e.hash, ruta, out, camino);
        break;
      case format::grafo::ModoEntrada::Archivo:
      case format::grafo::ModoEntrada::Ejecutable: {
        auto d = dialecto_de_nombre(e.nombre.view());
        if (!d) break;
        auto bytes = corla_object::leer_archivo(repo.objetos, e.hash);
        if (!bytes) break;
        std::string_view texto(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        if (!utf8(texto)) break;
        corla_core::cas::ContentHash blob{e.hash};
        for (auto& def : repo.def_cache.defs_de_blob(blob, *d, texto)) {
          def.ruta = ruta;
          out.push_back(std::move(def));
        }
        break;
      }
      default:
        break;
    }
  }
  camino.erase(arbol);
}

}  // namespace

void recolectar_defs_de_arbol(corla_store::repo::PersistentRepo& repo, const Hash& arbol, const std::string& prefijo,
                              std::vector<corla_index::DefIndexada>& out) {
  std::set<Hash> camino;
  recolectar(repo, arbol, prefijo, out, camino);
}

}  // namespace corla_vista::defs
