// The fast walk. Sections: subtrees as read / definitions of new files / flattening and
// comparing / the reading.
//
// Each directory subtree is read once per call and kept by its hash while the parent's or
// the current version uses it (two generations of the memo). A file's definitions are
// looked up once per call for each (blob, dialect): a directory read again because one of
// its files changed shares the lists of its other files. A subtree with the same hash
// at the same path in parent and child is skipped without looking inside. The parent's
// maps are never copied: the comparison walks both subtrees side by side. That shortcut
// relies on paths under different entries being disjoint, so it is taken only for
// "regular" trees (names non-empty, without '/', unique among files and directories);
// any other tree is flattened into the full maps and compared the plain way, which is
// what the reference walk does for every tree.
#include <algorithm>
#include <atomic>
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

// ---- subtrees as read ----

// A file's definitions (name, hash) in order; shared by every entry with that blob.
using Defs = std::vector<std::pair<std::string, ContentHash>>;
const auto kSinDefs = std::make_shared<const Defs>();

struct Nodo {
  struct Entrada {
    std::string nombre;
    Hash hash{};
    std::shared_ptr<const Nodo> sub;              // null for a file
    std::shared_ptr<const Defs> defs = kSinDefs;  // a file's definitions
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

struct Trabajo {
  Nodo* nodo;
  std::size_t entrada;
  corla_core::parse::Dialect dialecto;
};

class Lector {
 public:
  explicit Lector(corla_store::repo::PersistentRepo& repo) : repo_(repo) {}

  // The subtree of a root tree, with every new file's definitions.
  std::shared_ptr<const Nodo> raiz(const Hash& h) {
    std::set<Hash> camino;
    std::vector<Trabajo> trabajos;
    auto n = construir(h, camino, trabajos);
    definiciones(trabajos);
    return n;
  }

  // Forgets what neither the last two versions read.
  void siguiente_generacion() {
    anterior_ = std::move(actual_);
    actual_.clear();
  }

 private:
  std::shared_ptr<const Nodo> construir(const Hash& h, std::set<Hash>& camino, std::vector<Trabajo>& trabajos) {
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
        Nodo::Entrada en{e.nombre.str(), e.hash, nullptr, kSinDefs};
        if (dir) {
          if (camino.contains(e.hash)) {
            en.sub = std::make_shared<Nodo>();
            n->cortado = true;
          } else {
            en.sub = construir(e.hash, camino, trabajos);
            n->cortado = n->cortado || en.sub->cortado;
            n->regular = n->regular && en.sub->regular;
          }
        } else if (auto d = corla_vista::defs::dialecto_de_nombre(e.nombre.view())) {
          if (auto it = por_blob_.find(corla_index::clave_def_cache(ContentHash{e.hash}, *d)); it != por_blob_.end())
            en.defs = it->second;
          else
            trabajos.push_back({n.get(), n->entradas.size(), *d});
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

  // ---- definitions of new files ----

  // Each (blob, dialect) once: cache hits are read in order; misses are parsed on a few
  // threads; results are stored in the cache and placed in order, so the outcome is the
  // serial one. Entries waiting for a key taken earlier in the batch get its list last.
  void definiciones(const std::vector<Trabajo>& trabajos) {
    struct Falta {
      std::size_t trabajo;
      std::string texto;
      std::vector<corla_index::DefIndexada> defs;
    };
    std::vector<Falta> faltan;
    std::vector<std::size_t> repetidos;
    for (std::size_t i = 0; i < trabajos.size(); ++i) {
      const auto& t = trabajos[i];
      auto& en = t.nodo->entradas[t.entrada];
      auto clave = corla_index::clave_def_cache(ContentHash{en.hash}, t.dialecto);
      auto [it, nueva] = por_blob_.try_emplace(clave, kSinDefs);
      if (!nueva) {
        repetidos.push_back(i);
        continue;
      }
      auto bytes = corla_object::leer_archivo(repo_.objetos, en.hash);
      if (!bytes) continue;
      std::string texto(reinterpret_cast<const char*>(bytes->data()), bytes->size());
      if (!format::Texto::de(texto)) continue;
      if (auto v = repo_.def_cache.leer(clave)) {
        if (auto lista = codec::decodificar<std::vector<corla_index::DefIndexada>>(*v)) {
          en.defs = it->second = lista_de(*lista);
          continue;
        }
      }
      faltan.push_back({i, std::move(texto), {}});
    }
    completar(trabajos, faltan);
    for (std::size_t i : repetidos) {
      const auto& t = trabajos[i];
      auto& en = t.nodo->entradas[t.entrada];
      en.defs = por_blob_.at(corla_index::clave_def_cache(ContentHash{en.hash}, t.dialecto));
    }
  }

  template <class Faltas>
  void completar(const std::vector<Trabajo>& trabajos, Faltas& faltan) {
    if (faltan.empty()) return;
    std::atomic<std::size_t> siguiente{0};
    auto obrero = [&] {
      for (std::size_t k; (k = siguiente.fetch_add(1)) < faltan.size();)
        faltan[k].defs = corla_index::extraer_definiciones(trabajos[faltan[k].trabajo].dialecto, "", faltan[k].texto);
    };
    unsigned hilos = std::min<unsigned>(4, std::max(1u, std::thread::hardware_concurrency()));
    hilos = static_cast<unsigned>(std::min<std::size_t>(hilos, faltan.size()));
    {
      std::vector<std::jthread> pool;
      for (unsigned i = 1; i < hilos; ++i) pool.emplace_back(obrero);
      obrero();
    }
    for (auto& f : faltan) {
      const auto& t = trabajos[f.trabajo];
      auto& en = t.nodo->entradas[t.entrada];
      const auto clave = corla_index::clave_def_cache(ContentHash{en.hash}, t.dialecto);
      (void)repo_.def_cache.escribir(clave, codec::codificar(f.defs));
      en.defs = por_blob_[clave] = lista_de(f.defs);
    }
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
};

// ---- flattening and comparing ----

std::string unir(const std::string& prefijo, const std::string& nombre) {
  return prefijo.empty() ? nombre : prefijo + "/" + nombre;
}

void aplanar(const Nodo& n, const std::string& prefijo, comun::MapaArchivos& fa, comun::MapaDefs& fd) {
  for (const auto& e : n.entradas) {
    std::string ruta = unir(prefijo, e.nombre);
    if (e.sub) {
      aplanar(*e.sub, ruta, fa, fd);
      continue;
    }
    fa[ruta] = e.hash;
    for (const auto& [nombre, h] : *e.defs) fd[{ruta, nombre}] = h;
  }
}

// Everything under one entry with one action (a whole subtree born or dead).
void todo(const Nodo::Entrada& e, const std::string& ruta, const char* accion, std::vector<Tocado>& out) {
  comun::MapaArchivos fa;
  comun::MapaDefs fd;
  if (e.sub) {
    aplanar(*e.sub, ruta, fa, fd);
  } else {
    fa[ruta] = e.hash;
    for (const auto& [nombre, h] : *e.defs) fd[{ruta, nombre}] = h;
  }
  for (const auto& [r, h] : fa) out.push_back({r, "", accion});
  for (const auto& [k, h] : fd) out.push_back({k.first, k.second, accion});
}

// Both trees regular: entries pair up by name and equal subtrees are skipped.
void diferir(const Nodo& c, const Nodo& p, const std::string& prefijo, std::vector<Tocado>& out) {
  std::unordered_map<std::string_view, const Nodo::Entrada*> del_padre;
  for (const auto& e : p.entradas) del_padre.emplace(e.nombre, &e);
  for (const auto& ce : c.entradas) {
    std::string ruta = unir(prefijo, ce.nombre);
    auto it = del_padre.find(ce.nombre);
    if (it == del_padre.end()) {
      todo(ce, ruta, "nace", out);
      continue;
    }
    const auto& pe = *it->second;
    del_padre.erase(it);
    if (ce.sub && pe.sub) {
      if (ce.hash != pe.hash || ce.sub->cortado || pe.sub->cortado) diferir(*ce.sub, *pe.sub, ruta, out);
    } else if (!ce.sub && !pe.sub) {
      if (ce.hash == pe.hash) continue;  // same blob, same name: same definitions
      out.push_back({ruta, "", "dentro"});
      comun::MapaDefs dc, dp;
      for (const auto& [nombre, h] : *ce.defs) dc[{ruta, nombre}] = h;
      for (const auto& [nombre, h] : *pe.defs) dp[{ruta, nombre}] = h;
      comun::comparar({}, {}, dc, dp, out);
    } else {
      todo(ce, ruta, "nace", out);
      todo(pe, ruta, "MUERE", out);
    }
  }
  for (const auto& pe : p.entradas)
    if (del_padre.contains(pe.nombre)) todo(pe, unir(prefijo, pe.nombre), "MUERE", out);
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
    if (actual->regular && p.regular) {
      if (!(raiz_padre && *raiz_padre == raiz && !actual->cortado)) diferir(*actual, p, "", t);
    } else {
      comun::MapaArchivos fa, fp;
      comun::MapaDefs da, dp;
      aplanar(*actual, "", fa, da);
      aplanar(p, "", fp, dp);
      comun::comparar(fa, fp, da, dp, t);
    }
    ultimo_hash = raiz;
    ultimo = std::move(actual);
    lector.siguiente_generacion();
    return t;
  });
}

}  // namespace ovido_corla
