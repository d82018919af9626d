// The fast walk. Sections: subtrees as read / definitions on demand / comparing / the
// reading.
//
// Each directory subtree is read once per call and kept by its hash while the parent's or
// the current version uses it (two generations of the memo). A subtree with the same hash
// at the same path in parent and child is skipped without looking inside, and so is a
// file with the same blob under the same name: its definitions cannot differ. So
// definitions are read only for the files the comparison meets (born, dead or changed),
// once per call for each (blob, dialect), after the comparison has listed them: cache
// hits in order, misses parsed on a few threads.
// The parent's maps are never copied: the comparison walks both subtrees side by side.
// That shortcut relies on paths under different entries being disjoint, so it is taken
// only for "regular" trees (names non-empty, without '/', unique among files and
// directories); any other tree is flattened into the full maps and compared the plain
// way, which is what the reference walk does for every tree.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <unordered_map>

#include "comun.hpp"
#include "corla_index/cache.hpp"
#include "corla_vista/defs.hpp"

namespace ovido_corla {

namespace {

using ovido_core::evento::Tocado;
using corla_core::cas::ContentHash;
using corla_core::parse::Dialect;

// ---- subtrees as read ----

struct Nodo {
  struct Entrada {
    std::string nombre;
    Hash hash{};
    std::shared_ptr<const Nodo> sub;   // null for a file
    std::optional<Dialect> dialecto;   // a file whose language is recognised
  };
  std::vector<Entrada> entradas;  // files and directories in stored order
  bool regular = true;
  bool cortado = false;  // a cycle was cut somewhere below: the result depends on the path
};

struct HashH {
  std::size_t operator()(const Hash& h) const {
    std::size_t v;
    std::memcpy(&v, h.data(), sizeof v);
    return v;
  }
};
using Memo = std::unordered_map<Hash, std::shared_ptr<const Nodo>, HashH>;

// A file's definitions (name, hash) in order; shared by every entry with that blob.
using Defs = std::vector<std::pair<std::string, ContentHash>>;

struct ClaveH {
  std::size_t operator()(const corla_index::ClaveDefCache& k) const {
    std::size_t v;
    std::memcpy(&v, k.data(), sizeof v);
    return v ^ k.back();
  }
};
// Definitions by (blob, dialect) as the definition cache keys them; blobs that are not
// text or cannot be read map to the empty list.
using DefsPorBlob = std::unordered_map<corla_index::ClaveDefCache, std::shared_ptr<const Defs>, ClaveH>;

corla_index::ClaveDefCache clave_de(const Nodo::Entrada& e) {
  return corla_index::clave_def_cache(ContentHash{e.hash}, *e.dialecto);
}

class Lector {
 public:
  explicit Lector(corla_store::repo::PersistentRepo& repo) : repo_(repo) {}

  // The subtree of a root tree.
  std::shared_ptr<const Nodo> raiz(const Hash& h) {
    std::set<Hash> camino;
    return construir(h, camino);
  }

  // Forgets the subtrees neither of the last two versions read.
  void siguiente_generacion() {
    anterior_ = std::move(actual_);
    actual_.clear();
  }

  // Makes the definitions of the file entries `es` available to `defs`.
  void resolver(const std::vector<const Nodo::Entrada*>& es);

  // The definitions of a file entry passed to `resolver` before.
  const Defs& defs(const Nodo::Entrada& e) const {
    if (!e.dialecto) return *vacio_;
    auto it = por_blob_.find(clave_de(e));
    if (it == por_blob_.end()) {
      std::fputs("ovido_corla::eventos_en: definiciones leídas antes de resolverlas\n", stderr);
      std::abort();
    }
    return *it->second;
  }

 private:
  std::shared_ptr<const Nodo> construir(const Hash& h, std::set<Hash>& camino) {
    if (auto it = actual_.find(h); it != actual_.end()) return it->second;
    if (auto it = anterior_.find(h); it != anterior_.end()) return actual_[h] = it->second;
    auto n = std::make_shared<Nodo>();
    auto a = corla_object::leer_arbol(repo_.objetos, h);
    if (a && *a) {
      camino.insert(h);
      std::set<std::string_view> nombres;
      for (const auto& e : (*a)->entradas) {
        bool dir = e.modo == format::grafo::ModoEntrada::Directorio;
        bool archivo = e.modo == format::grafo::ModoEntrada::Archivo || e.modo == format::grafo::ModoEntrada::Ejecutable;
        if (!dir && !archivo) continue;
        Nodo::Entrada en{e.nombre.str(), e.hash, nullptr, std::nullopt};
        if (dir) {
          if (camino.contains(e.hash)) {
            en.sub = std::make_shared<Nodo>();
            n->cortado = true;
          } else {
            en.sub = construir(e.hash, camino);
            n->cortado = n->cortado || en.sub->cortado;
            n->regular = n->regular && en.sub->regular;
          }
        } else {
          en.dialecto = corla_vista::defs::dialecto_de_nombre(e.nombre.view());
        }
        n->entradas.push_back(std::move(en));
      }
      for (const auto& en : n->entradas)
        if (en.nombre.empty() || en.nombre.find('/') != std::string::npos || !nombres.insert(en.nombre).second)
          n->regular = false;
      camino.erase(h);
    }
    if (!n->cortado) actual_[h] = n;
    return n;
  }

  static std::shared_ptr<const Defs> lista_de(const std::vector<corla_index::DefIndexada>& defs) {
    auto l = std::make_shared<Defs>();
    l->reserve(defs.size());
    for (const auto& d : defs) l->emplace_back(d.nombre, d.hash);
    return l;
  }

  corla_store::repo::PersistentRepo& repo_;
  Memo actual_, anterior_;
  DefsPorBlob por_blob_;  // for the whole call
  std::shared_ptr<const Defs> vacio_ = std::make_shared<const Defs>();
};

// ---- definitions on demand ----

// Each (blob, dialect) once per call, in the order given: an unreadable or non-text blob
// has no definitions; a cache hit is decoded; misses are parsed on a few threads, then
// stored in the cache in order, so the outcome is the serial one.
void Lector::resolver(const std::vector<const Nodo::Entrada*>& es) {
  struct Falta {
    corla_index::ClaveDefCache clave;
    Dialect dialecto;
    std::string texto;
    std::vector<corla_index::DefIndexada> defs;
  };
  std::vector<Falta> faltan;
  for (const auto* e : es) {
    if (!e->dialecto) continue;
    const auto clave = clave_de(*e);
    auto [it, nueva] = por_blob_.try_emplace(clave, vacio_);
    if (!nueva) continue;
    auto bytes = corla_object::leer_archivo(repo_.objetos, e->hash);
    if (!bytes) continue;
    std::string texto(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (!format::Texto::de(texto)) continue;
    if (auto v = repo_.def_cache.leer(clave)) {
      if (auto lista = codec::decodificar<std::vector<corla_index::DefIndexada>>(*v)) {
        it->second = lista_de(*lista);
        continue;
      }
    }
    faltan.push_back({clave, *e->dialecto, std::move(texto), {}});
  }
  if (faltan.empty()) return;
  std::atomic<std::size_t> siguiente{0};
  auto obrero = [&] {
    for (std::size_t k; (k = siguiente.fetch_add(1)) < faltan.size();)
      faltan[k].defs = corla_index::extraer_definiciones(faltan[k].dialecto, "", faltan[k].texto);
  };
  unsigned hilos = std::min<unsigned>(4, std::max(1u, std::thread::hardware_concurrency()));
  hilos = static_cast<unsigned>(std::min<std::size_t>(hilos, faltan.size()));
  {
    std::vector<std::jthread> pool;
    for (unsigned i = 1; i < hilos; ++i) pool.emplace_back(obrero);
    obrero();
  }
  for (auto& f : faltan) {
    (void)repo_.def_cache.escribir(f.clave, codec::codificar(f.defs));
    por_blob_[f.clave] = lista_de(f.defs);
  }
}

// ---- comparing ----

std::string unir(const std::string& prefijo, const std::string& nombre) {
  return prefijo.empty() ? nombre : prefijo + "/" + nombre;
}

// A file the comparison met: born (no parent entry), dead (no current entry) or changed.
struct Par {
  std::string ruta;
  const Nodo::Entrada* actual = nullptr;
  const Nodo::Entrada* padre = nullptr;
};

// Every file under an entry, all born or all dead.
void todos(const Nodo::Entrada& e, const std::string& ruta, bool nace, std::vector<Par>& pares) {
  if (e.sub) {
    for (const auto& h : e.sub->entradas) todos(h, unir(ruta, h.nombre), nace, pares);
    return;
  }
  pares.push_back(nace ? Par{ruta, &e, nullptr} : Par{ruta, nullptr, &e});
}

// Both trees regular: entries pair up by name, and equal subtrees and equal files are
// skipped.
void diferir(const Nodo& c, const Nodo& p, const std::string& prefijo, std::vector<Par>& pares) {
  std::unordered_map<std::string_view, const Nodo::Entrada*> del_padre;
  for (const auto& e : p.entradas) del_padre.emplace(e.nombre, &e);
  for (const auto& ce : c.entradas) {
    std::string ruta = unir(prefijo, ce.nombre);
    auto it = del_padre.find(ce.nombre);
    if (it == del_padre.end()) {
      todos(ce, ruta, true, pares);
      continue;
    }
    const auto& pe = *it->second;
    del_padre.erase(it);
    if (ce.sub && pe.sub) {
      if (ce.hash != pe.hash || ce.sub->cortado || pe.sub->cortado) diferir(*ce.sub, *pe.sub, ruta, pares);
    } else if (!ce.sub && !pe.sub) {
      if (ce.hash == pe.hash) continue;  // same blob, same name: same definitions
      pares.push_back({std::move(ruta), &ce, &pe});
    } else {
      todos(ce, ruta, true, pares);
      todos(pe, ruta, false, pares);
    }
  }
  for (const auto& pe : p.entradas)
    if (del_padre.contains(pe.nombre)) todos(pe, unir(prefijo, pe.nombre), false, pares);
}

// The touches of the files met; within a file a later definition of a name replaces an
// earlier one, as in the maps of the reference walk.
void tocar(const std::vector<Par>& pares, const Lector& lector, std::vector<Tocado>& out) {
  for (const auto& par : pares) {
    if (par.actual && par.padre) {
      out.push_back({par.ruta, "", "dentro"});
      comun::MapaDefs dc, dp;
      for (const auto& [nombre, h] : lector.defs(*par.actual)) dc[{par.ruta, nombre}] = h;
      for (const auto& [nombre, h] : lector.defs(*par.padre)) dp[{par.ruta, nombre}] = h;
      comun::comparar({}, {}, dc, dp, out);
      continue;
    }
    const char* accion = par.actual ? "nace" : "MUERE";
    out.push_back({par.ruta, "", accion});
    std::set<std::string_view> nombres;
    for (const auto& d : lector.defs(par.actual ? *par.actual : *par.padre))
      if (nombres.insert(d.first).second) out.push_back({par.ruta, d.first, accion});
  }
}

// Every file entry of a tree, for the plain comparison.
void archivos(const Nodo& n, std::vector<const Nodo::Entrada*>& es) {
  for (const auto& e : n.entradas) {
    if (e.sub)
      archivos(*e.sub, es);
    else
      es.push_back(&e);
  }
}

void aplanar(const Nodo& n, const std::string& prefijo, const Lector& lector, comun::MapaArchivos& fa,
             comun::MapaDefs& fd) {
  for (const auto& e : n.entradas) {
    std::string ruta = unir(prefijo, e.nombre);
    if (e.sub) {
      aplanar(*e.sub, ruta, lector, fa, fd);
      continue;
    }
    fa[ruta] = e.hash;
    for (const auto& [nombre, h] : lector.defs(e)) fd[{ruta, nombre}] = h;
  }
}

}  // namespace

// ---- the reading ----

std::expected<Lectura, std::string> eventos_en(corla_store::repo::PersistentRepo& repo,
                                               const std::filesystem::path& dir_corla, std::uint64_t limite) {
  Lector lector(repo);
  std::optional<Hash> ultimo_hash;
  std::shared_ptr<const Nodo> ultimo;
  const Nodo vacio{};
  return comun::leer(repo, dir_corla, limite, [&](const Hash& raiz, const std::optional<Hash>& raiz_padre) {
    std::shared_ptr<const Nodo> padre;
    if (raiz_padre) padre = (ultimo && *ultimo_hash == *raiz_padre) ? ultimo : lector.raiz(*raiz_padre);
    auto actual = (ultimo && *ultimo_hash == raiz) ? ultimo : lector.raiz(raiz);
    const Nodo& p = padre ? *padre : vacio;
    std::vector<Tocado> t;
    std::vector<const Nodo::Entrada*> es;
    if (actual->regular && p.regular) {
      std::vector<Par> pares;
      if (!(raiz_padre && *raiz_padre == raiz && !actual->cortado)) diferir(*actual, p, "", pares);
      for (const auto& par : pares) {
        if (par.actual) es.push_back(par.actual);
        if (par.padre) es.push_back(par.padre);
      }
      lector.resolver(es);
      tocar(pares, lector, t);
    } else {
      archivos(*actual, es);
      archivos(p, es);
      lector.resolver(es);
      comun::MapaArchivos fa, fp;
      comun::MapaDefs da, dp;
      aplanar(*actual, "", lector, fa, da);
      aplanar(p, "", lector, fp, dp);
      comun::comparar(fa, fp, da, dp, t);
    }
    ultimo_hash = raiz;
    ultimo = std::move(actual);
    lector.siguiente_generacion();
    return t;
  });
}

}  // namespace ovido_corla
