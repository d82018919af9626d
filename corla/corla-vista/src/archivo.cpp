// Sections: paths and blobs / diff between commits / a file's history.
#include "corla_vista/archivo.hpp"

#include "corla_core/ast.hpp"
#include "corla_store/diff_arbol.hpp"
#include "corla_vista/defs.hpp"

namespace corla_vista::archivo {

using error::VistaError;

// ---- paths and blobs ----

std::string hex_corto(const Hash& id) { return base::hex32(id).substr(0, 12); }

// Turns a caller's path into the form blob_en_arbol splits: "././src\a.cpp" becomes "src/a.cpp".
// Only leading "./" pairs go; an inner "./" or any ".." stays and is then matched as an ordinary
// entry name.
std::string ruta_canonica(const std::filesystem::path& p) {
  std::string s;
  corla_core::ast::append_utf8_lossy(s, p.native());
  // Advances only past a matched pair, so it cannot exceed the string's size, where compare would
  // throw.
  std::size_t desde = 0;
  while (s.compare(desde, 2, "./") == 0) desde += 2;
  s.erase(0, desde);
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

// Descends one tree per path component. For "src/a.cpp" the first round takes "src" and moves
// `desde` to 4; the second takes "a.cpp" as the last piece. Each further round consumes one "/",
// so the loop ends on any tree.
std::optional<Hash> blob_en_arbol(const corla_object::ObjetoStore& store, const Hash& arbol, std::string_view ruta) {
  Hash actual = arbol;
  std::size_t desde = 0;
  for (;;) {
    std::size_t barra = ruta.find('/', desde);
    bool ultima = barra == std::string_view::npos;
    std::string_view pieza = ruta.substr(desde, ultima ? std::string_view::npos : barra - desde);
    auto a = corla_object::leer_arbol(store, actual);
    // A failed read and a missing tree give the same answer as an absent path, so callers cannot
    // tell them apart.
    if (!a || !*a) return std::nullopt;
    const format::grafo::EntradaArbol* e = nullptr;
    for (const auto& x : (*a)->entradas)
      if (x.nombre.view() == pieza) {
        e = &x;
        break;
      }
    // Empty pieces come from "", "/a", "a//b" and "a/"; none of them resolves, whatever the tree
    // holds.
    if (!e || pieza.empty()) return std::nullopt;
    if (ultima) {
      if (e->modo == format::grafo::ModoEntrada::Archivo || e->modo == format::grafo::ModoEntrada::Ejecutable)
        return e->hash;
      return std::nullopt;
    }
    if (e->modo != format::grafo::ModoEntrada::Directorio) return std::nullopt;
    actual = e->hash;
    desde = barra + 1;
  }
}

std::optional<codec::Bytes> contenido_en(const corla_store::repo::PersistentRepo& repo, const Hash& arbol,
                                         std::string_view ruta) {
  auto b = blob_en_arbol(repo.objetos, arbol, ruta);
  if (!b) return std::nullopt;
  return corla_object::leer_archivo(repo.objetos, *b);
}

// ---- diff between commits ----

Resultado<std::vector<CambioEntreVersiones>> diff_entre_en(corla_store::repo::PersistentRepo& repo, const Hash& a,
                                                           const Hash& b) {
  auto g = repo.commits.cargar_grafo();
  if (!g) return std::unexpected(VistaError::store(std::move(g.error())));
  const auto* ca = g->obtener(a);
  if (!ca) return std::unexpected(VistaError::no_existe("no hay un commit " + hex_corto(a)));
  const auto* cb = g->obtener(b);
  if (!cb) return std::unexpected(VistaError::no_existe("no hay un commit " + hex_corto(b)));
  const Hash ta = ca->commit.arbol, tb = cb->commit.arbol;
  auto d = corla_store::diff_arbol::diff_arboles(repo.objetos, ta, tb);
  if (!d) return std::unexpected(VistaError::store(std::move(d.error())));
  std::vector<CambioEntreVersiones> out;
  out.reserve(d->size());
  for (auto& c : *d) {
    // Both lookups must precede the move of `c.ruta` below. A side that lacks the path, as for an
    // added or deleted file, yields none.
    auto antes = blob_en_arbol(repo.objetos, ta, c.ruta);
    auto despues = blob_en_arbol(repo.objetos, tb, c.ruta);
    out.push_back(CambioEntreVersiones{std::move(c.ruta), corla_store::diff_arbol::etiqueta(c.tipo), antes, despues});
  }
  return out;
}

Resultado<std::vector<CambioEntreVersiones>> diff_entre(const std::filesystem::path& dir_corla, const Hash& a,
                                                        const Hash& b) {
  auto repo = base::abrir(dir_corla);
  if (!repo) return std::unexpected(std::move(repo.error()));
  return diff_entre_en(*repo, a, b);
}

// ---- a file's history ----

Resultado<std::vector<TocoArchivo>> historia_archivo_en(corla_store::repo::PersistentRepo& repo,
                                                        const std::filesystem::path& ruta, std::size_t limite) {
  // Entry names are compared byte for byte, so the path is normalised once before the walk.
  const std::string r = ruta_canonica(ruta);
  auto tip = base::tip_actual(repo);
  if (!tip) {
    // A branch without versions has an empty history; other failures to find the tip are passed
    // on.
    if (tip.error().tipo() == VistaError::Tipo::SinCommits) return std::vector<TocoArchivo>{};
    return std::unexpected(std::move(tip.error()));
  }
  auto g = repo.commits.cargar_grafo();
  if (!g) return std::unexpected(VistaError::store(std::move(g.error())));
  auto libro = repo.petnames.load();
  if (!libro) return std::unexpected(VistaError::store(std::move(libro.error())));

  std::vector<TocoArchivo> filas;
  // The blob seen in the version examined just before, which is the newer one because the chain
  // runs newest first.
  std::optional<Hash> anterior;
  bool examinado = false;
  for (const Hash& id : defs::cadena_primer_padre(*g, tip->second)) {
    const auto* c = g->obtener(id);
    // The chain starts with the tip even when the graph lacks it; such an id is passed over
    // without touching `anterior`.
    if (!c) continue;
    auto blob = blob_en_arbol(repo.objetos, c->commit.arbol, r);
    // Within a run of equal blobs only the newest version gets a row. Newest first, blobs X, X, Y,
    // Y give rows for the first and third versions.
    if (blob && (!examinado || !anterior || *anterior != *blob)) {
      TocoArchivo t;
      t.commit = id;
      t.autor = c->commit.autor;
      // A seal that is not the author key's own signature of the commit must not borrow
      // the name the book gives that key; the book is looked up first, the check costs more.
      if (auto n = libro->nombre_de(c->commit.autor); n && c->verificar_sello()) t.autor_nombre = n->str();
      t.marca_tiempo = c->commit.marca_tiempo;
      t.resumen = base::primera_linea(c->commit.mensaje.view());
      t.blob = blob;
      filas.push_back(std::move(t));
      // Zero means no limit. Testing after the push makes a limit of 1 return one row.
      if (limite != 0 && filas.size() >= limite) break;
    }
    // Stored even when the path is absent, so X, none, X gives two rows instead of merging across
    // the gap.
    anterior = blob;
    examinado = true;
  }
  return filas;
}

Resultado<std::vector<TocoArchivo>> historia_archivo(const std::filesystem::path& dir_corla,
                                                     const std::filesystem::path& ruta, std::size_t limite) {
  auto repo = base::abrir(dir_corla);
  if (!repo) return std::unexpected(std::move(repo.error()));
  return historia_archivo_en(*repo, ruta, limite);
}

}  // namespace corla_vista::archivo
