// The fast walk. Sections: subtrees as read / definitions on demand / comparing / the
// reading.
//
// Each directory subtree is read once per call and kept by its hash while the parent's or
// the current version uses it (two generations of the memo). A subtree with the same hash
// at the same path in parent and child is skipped without looking inside, and so is a
// file with the same blob under the same name: its definitions cannot differ. So the
// reading runs in two passes: first every kept version is compared by structure alone,
// listing the files it meets (born, dead or changed); then the definitions of all those
// files are read at once, each (blob, dialect) once, on a few threads (the cache, and
// the blob and a parse on a miss), and the touches are made.
// The parent's maps are never copied: the comparison walks both subtrees side by side.
// That shortcut relies on paths under different entries being disjoint, so it is taken
// only for "regular" trees (names non-empty, without '/', unique among files and
// directories); any other tree is flattened into the full maps and compared the plain
// way, which is what the reference walk does for every tree.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <unordered_map>

#include "comun.hpp"
#include "corla_index/cache.hpp"
#include "corla_vista/base.hpp"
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

// The language of a file entry, when recognised; asked only of files the comparison
// met, so unchanged files never pay for it.
std::optional<Dialect> dialecto_de(const Nodo::Entrada& e) { return corla_vista::defs::dialecto_de_nombre(e.nombre); }

class Lector {
 public:
  Lector(corla_store::repo::PersistentRepo& repo, const Adelanto* adelanto,
         const corla_store::arbol_fs::ArbolesHechos* arboles)
      : repo_(repo), adelanto_(adelanto), arboles_(arboles) {}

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

  // Distinct blobs over the size cap met by `resolver`.
  std::uint64_t grandes() const { return grandes_.size(); }
  // The file entry passed to `resolver` was one of them.
  bool grande(const Nodo::Entrada& e) const { return dialecto_de(e) && grandes_.contains(e.hash); }
  // The definitions of the file entry passed to `resolver` could not all be read.
  bool incompleta(const Nodo::Entrada& e) const {
    const auto d = dialecto_de(e);
    return d && incompletas_.contains(corla_index::clave_def_cache(ContentHash{e.hash}, *d));
  }

  // Every tree and file read so far could be read.
  bool completo() const { return !falta_.load(std::memory_order_relaxed); }

  // The definitions of a file entry passed to `resolver` before.
  const Defs& defs(const Nodo::Entrada& e) const {
    const auto d = dialecto_de(e);
    if (!d) return *vacio_;
    auto it = por_blob_.find(corla_index::clave_def_cache(ContentHash{e.hash}, *d));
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
    // A tree the caller holds as just stored is that tree: it is not read again.
    std::shared_ptr<const std::vector<format::grafo::EntradaArbol>> hecho;
    if (arboles_)
      if (auto it = arboles_->find(h); it != arboles_->end()) hecho = it->second;
    std::optional<std::expected<format::grafo::Arbol, format::ErrorRegistro>> a;
    if (!hecho) a = corla_object::leer_arbol(repo_.objetos, h);
    const std::vector<format::grafo::EntradaArbol>* entradas =
        hecho ? hecho.get() : (a && *a) ? &(*a)->entradas : nullptr;
    if (entradas) {
      camino.insert(h);
      n->entradas.reserve(entradas->size());
      for (const auto& e : *entradas) {
        bool dir = e.modo == format::grafo::ModoEntrada::Directorio;
        bool archivo = e.modo == format::grafo::ModoEntrada::Archivo || e.modo == format::grafo::ModoEntrada::Ejecutable;
        if (!dir && !archivo) continue;
        Nodo::Entrada en{e.nombre.str(), e.hash, nullptr};
        if (dir) {
          if (camino.contains(e.hash)) {
            en.sub = std::make_shared<Nodo>();
            n->cortado = true;
          } else {
            en.sub = construir(e.hash, camino);
            n->cortado = n->cortado || en.sub->cortado;
            n->regular = n->regular && en.sub->regular;
          }
        }
        n->entradas.push_back(std::move(en));
      }
      n->regular = n->regular && nombres_regulares(n->entradas);
      camino.erase(h);
    } else {
      falta_.store(true, std::memory_order_relaxed);
    }
    if (!n->cortado) actual_[h] = n;
    return n;
  }

  // Names non-empty, without '/', and unique. Stored trees list names in order, so
  // uniqueness is first checked between neighbours; only an unordered tree pays a set.
  static bool nombres_regulares(const std::vector<Nodo::Entrada>& es) {
    bool ordenados = true;
    for (std::size_t i = 0; i < es.size(); ++i) {
      if (es[i].nombre.empty() || es[i].nombre.find('/') != std::string::npos) return false;
      if (i > 0 && !(es[i - 1].nombre < es[i].nombre)) ordenados = false;
    }
    if (ordenados) return true;
    std::set<std::string_view> nombres;
    for (const auto& e : es)
      if (!nombres.insert(e.nombre).second) return false;
    return true;
  }

  static std::shared_ptr<const Defs> lista_de(const std::vector<corla_index::DefIndexada>& defs) {
    auto l = std::make_shared<Defs>();
    l->reserve(defs.size());
    for (const auto& d : defs) l->emplace_back(d.nombre, d.hash);
    return l;
  }

  corla_store::repo::PersistentRepo& repo_;
  const Adelanto* adelanto_;  // definitions parsed ahead; may be null
  const corla_store::arbol_fs::ArbolesHechos* arboles_;  // trees just stored; may be null
  Memo actual_, anterior_;
  DefsPorBlob por_blob_;  // for the whole call
  std::shared_ptr<const Defs> vacio_ = std::make_shared<const Defs>();
  std::set<Hash> grandes_;  // blobs over the size cap met so far
  std::set<corla_index::ClaveDefCache> incompletas_;  // lists marked incomplete
  std::atomic<bool> falta_{false};  // a tree or a file could not be read (set by workers too)
};

// ---- definitions on demand ----

// The (name, hash) pairs of a cached definition list, and its mark. It accepts and
// refuses exactly what corla_index::decodificar_lista does (same reads, same checks, in
// the same order), but keeps neither the other hashes nor the texts.
std::optional<std::pair<Defs, bool>> defs_guardadas(codec::ByteView v) {
  codec::Reader r(v);
  auto n = r.u64();
  if (!n) return std::nullopt;
  Defs out;
  out.reserve(r.reserve_hint(*n, sizeof(corla_index::DefIndexada)));
  for (std::uint64_t i = 0; i < *n; ++i) {
    ContentHash hash, otro;
    if (!r.raw(hash.bytes) || !r.raw(otro.bytes) || !r.raw(otro.bytes) || !r.boolean()) return std::nullopt;
    auto nombre = r.text_view();
    if (!nombre || !r.text_view() || !r.text_view()) return std::nullopt;
    out.emplace_back(std::string(*nombre), hash);
  }
  auto marca = r.boolean();
  if (!marca || r.remaining() != 0) return std::nullopt;
  return std::pair{std::move(out), *marca};
}

// The CPUs this process may run on (its affinity mask), at least 1: more workers than
// that only take turns.
unsigned cpus_usables() {
  cpu_set_t s;
  CPU_ZERO(&s);
  if (sched_getaffinity(0, sizeof s, &s) == 0) return std::max(1, CPU_COUNT(&s));
  return std::max(1u, std::thread::hardware_concurrency());
}

// Each (blob, dialect) not seen before, in the order given, is looked up on a few threads
// (the stores are safe from any thread; each worker writes only its own slots): an
// unreadable or non-text blob has no definitions, a cache hit is decoded, a miss is
// parsed. The worker that parsed a list stores it in the cache: each key is written once
// per call, so the cache ends as the serial order would leave it.
void Lector::resolver(const std::vector<const Nodo::Entrada*>& es) {
  struct Pedido {
    corla_index::ClaveDefCache clave;
    Hash blob;
    Dialect dialecto;
    std::shared_ptr<const Defs> parseada;  // parsed on a miss (and cached when complete)
    std::optional<Defs> lista;             // read from the cache
    bool grande = false;      // over the size cap
    bool pequeno = false;     // one object of at most one chunk: names may be used and kept
    bool incompleta = false;  // the file's definitions could not all be read
  };
  std::vector<Pedido> pedidos;
  for (const auto* e : es) {
    const auto d = dialecto_de(*e);
    if (!d) continue;
    const auto clave = corla_index::clave_def_cache(ContentHash{e->hash}, *d);
    if (por_blob_.try_emplace(clave, vacio_).second) pedidos.push_back({clave, e->hash, *d, nullptr, std::nullopt});
  }
  if (pedidos.empty()) return;
  auto buscar = [this](Pedido& p) {
    // A cached list was made from the file's text, valid UTF-8 (every writer checks that
    // first), and a file of one chunk is under the size cap: the list is the file's, and
    // its contents need not be read at all. (A file missing from a damaged store then
    // still shows its cached list.)
    // Its names alone, when recorded beside the list, are smaller still.
    static_assert(corla_object::kTamTrozo <= corla_vista::defs::kTopeDefinicionesHistoria);
    p.pequeno = repo_.objetos.de_un_trozo(p.blob);
    if (p.pequeno) {
      if (auto n = repo_.def_cache.leer_nombres(p.clave, &p.incompleta)) {
        p.lista = std::move(*n);
        return;
      }
      if (auto v = repo_.def_cache.leer(p.clave))
        if (auto lista = defs_guardadas(*v)) {
          // Its names are recorded beside it for the next reading.
          (void)repo_.def_cache.escribir_nombres(p.clave, lista->first, lista->second);
          p.lista = std::move(lista->first);
          p.incompleta = lista->second;
          return;
        }
    }
    auto bytes = corla_object::leer_archivo(repo_.objetos, p.blob);
    if (!bytes) {
      falta_.store(true, std::memory_order_relaxed);
      return;
    }
    std::string_view texto(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (!codec::utf8_valido(texto)) return;
    if (bytes->size() > corla_vista::defs::kTopeDefinicionesHistoria) {
      p.grande = true;  // a file without definitions: not parsed, not cached
      return;
    }
    if (!p.pequeno)
      if (auto v = repo_.def_cache.leer(p.clave))
        if (auto lista = defs_guardadas(*v)) {
          p.lista = std::move(lista->first);
          p.incompleta = lista->second;
          return;
        }
    auto previa = adelanto_ ? adelanto_->tomar(p.dialecto, texto) : std::nullopt;
    auto e = previa ? std::move(*previa) : corla_index::extraer(p.dialecto, "", texto);
    auto lista = lista_de(e.defs);
    p.incompleta = e.incompleta;
    // A list that skipped over-deep definitions is not the file's list: not cached.
    if (e.omitidas == 0) {
      (void)repo_.def_cache.escribir(p.clave, corla_index::codificar_lista(e.defs, p.incompleta));
      if (p.pequeno) (void)repo_.def_cache.escribir_nombres(p.clave, *lista, p.incompleta);
    }
    p.parseada = std::move(lista);
  };
  // Looked up in key order, a run of neighbours per take: blobs and cached lists are
  // keyed by the blob's hash, so one worker's lookups share the engine's pages instead
  // of several workers reading the same page at once.
  std::vector<std::size_t> orden(pedidos.size());
  for (std::size_t k = 0; k < orden.size(); ++k) orden[k] = k;
  std::sort(orden.begin(), orden.end(), [&](std::size_t a, std::size_t b) { return pedidos[a].clave < pedidos[b].clave; });
  constexpr std::size_t kTanda = 16;
  std::atomic<std::size_t> siguiente{0};
  auto obrero = [&] {
    for (std::size_t k; (k = siguiente.fetch_add(kTanda)) < orden.size();)
      for (std::size_t j = k; j < std::min(k + kTanda, orden.size()); ++j) buscar(pedidos[orden[j]]);
  };
  unsigned hilos = static_cast<unsigned>(std::min<std::size_t>(std::min(4u, cpus_usables()), pedidos.size()));
  {
    std::vector<std::jthread> pool;
    for (unsigned i = 1; i < hilos; ++i) pool.emplace_back(obrero);
    obrero();
  }
  for (auto& p : pedidos) {
    if (p.grande) grandes_.insert(p.blob);
    if (p.incompleta) incompletas_.insert(p.clave);
    if (p.lista)
      por_blob_[p.clave] = std::make_shared<const Defs>(std::move(*p.lista));
    else if (p.parseada)
      por_blob_[p.clave] = std::move(p.parseada);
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

// Per path of a file under `n`, whether its definitions could not all be read; a later
// entry of a path replaces an earlier one, as in `aplanar`.
void incompletos_de(const Nodo& n, const std::string& prefijo, const Lector& lector,
                    std::map<std::string, bool>& out) {
  for (const auto& e : n.entradas) {
    std::string ruta = unir(prefijo, e.nombre);
    if (e.sub)
      incompletos_de(*e.sub, ruta, lector, out);
    else
      out[std::move(ruta)] = lector.incompleta(e);
  }
}

// The paths whose file differs between the two maps (or is in one only) and whose
// definitions could not all be read on either side.
void incompletos_que_difieren(const comun::MapaArchivos& fa, const comun::MapaArchivos& fp,
                              const std::map<std::string, bool>& ia, const std::map<std::string, bool>& ip,
                              std::set<std::string>& out) {
  auto mirar = [&](const std::string& ruta) {
    auto a = fa.find(ruta), p = fp.find(ruta);
    if (a != fa.end() && p != fp.end() && a->second == p->second) return;
    auto x = ia.find(ruta), y = ip.find(ruta);
    if ((x != ia.end() && x->second) || (y != ip.end() && y->second)) out.insert(ruta);
  };
  for (const auto& [ruta, h] : fa) mirar(ruta);
  for (const auto& [ruta, h] : fp) mirar(ruta);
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

Lectura comun::rapido(corla_store::repo::PersistentRepo& repo, const comun::Preambulo& pre, bool& completo,
                      const Previos* previos, GrandesPorEvento* grandes, const Adelanto* adelanto,
                      IncompletosPorEvento* incompletos, const corla_store::arbol_fs::ArbolesHechos* arboles) {
  // One per event: its trees (kept alive for the second pass) and what the structure gave.
  struct Version {
    std::shared_ptr<const Nodo> actual, padre;  // padre null: compared with nothing
    bool plana = false;                         // not regular: compared as whole maps
    std::vector<Par> pares;
    const Previo* previo = nullptr;             // taken from an earlier reading
  };
  static const Nodo vacio{};
  Lector lector(repo, adelanto, arboles);
  std::optional<Hash> ultimo_hash;
  std::shared_ptr<const Nodo> ultimo;
  std::vector<Version> versiones;
  versiones.reserve(pre.cadena.size());
  Lectura r = comun::recorrer(pre, [&](const Hash& id, const Hash& raiz, const std::optional<Hash>& raiz_padre) {
    Version v;
    if (previos && !previos->empty())
      if (auto it = previos->find(corla_vista::base::hex32(id)); it != previos->end()) {
        v.previo = &it->second;
        versiones.push_back(std::move(v));
        return std::vector<Tocado>{};
      }
    if (raiz_padre) v.padre = (ultimo && *ultimo_hash == *raiz_padre) ? ultimo : lector.raiz(*raiz_padre);
    v.actual = (ultimo && *ultimo_hash == raiz) ? ultimo : lector.raiz(raiz);
    const Nodo& p = v.padre ? *v.padre : vacio;
    v.plana = !(v.actual->regular && p.regular);
    if (!v.plana && !(raiz_padre && *raiz_padre == raiz && !v.actual->cortado)) diferir(*v.actual, p, "", v.pares);
    ultimo_hash = raiz;
    ultimo = v.actual;
    lector.siguiente_generacion();
    versiones.push_back(std::move(v));
    return std::vector<Tocado>{};
  });
  if (r.first.size() != versiones.size()) {
    std::fputs("ovido_corla::eventos_en: una comparación por evento\n", stderr);
    std::abort();
  }

  // The file entries each compared version needs definitions of.
  std::vector<std::vector<const Nodo::Entrada*>> por_version(versiones.size());
  std::vector<const Nodo::Entrada*> es;
  for (std::size_t i = 0; i < versiones.size(); ++i) {
    const Version& v = versiones[i];
    auto& mias = por_version[i];
    if (v.previo) continue;
    if (v.plana) {
      archivos(*v.actual, mias);
      if (v.padre) archivos(*v.padre, mias);
    } else {
      for (const auto& par : v.pares) {
        if (par.actual) mias.push_back(par.actual);
        if (par.padre) mias.push_back(par.padre);
      }
    }
    es.insert(es.end(), mias.begin(), mias.end());
  }
  lector.resolver(es);

  std::set<Hash> todos_grandes;
  std::set<std::string> todos_incompletos;
  if (grandes) grandes->assign(versiones.size(), {});
  if (incompletos) incompletos->assign(versiones.size(), {});
  for (std::size_t i = 0; i < versiones.size(); ++i) {
    const Version& v = versiones[i];
    std::vector<Tocado> t;
    std::set<Hash> mios;
    std::set<std::string> mios_incompletos;  // paths of files compared with a list marked incomplete
    if (v.previo) {
      t = *v.previo->tocados;
      mios.insert(v.previo->grandes->begin(), v.previo->grandes->end());
      if (v.previo->incompletos) mios_incompletos.insert(v.previo->incompletos->begin(), v.previo->incompletos->end());
    } else {
      for (const auto* e : por_version[i])
        if (lector.grande(*e)) mios.insert(e->hash);
      if (v.plana) {
        comun::MapaArchivos fa, fp;
        comun::MapaDefs da, dp;
        aplanar(*v.actual, "", lector, fa, da);
        if (v.padre) aplanar(*v.padre, "", lector, fp, dp);
        comun::comparar(fa, fp, da, dp, t);
        std::map<std::string, bool> ia, ip;
        incompletos_de(*v.actual, "", lector, ia);
        if (v.padre) incompletos_de(*v.padre, "", lector, ip);
        incompletos_que_difieren(fa, fp, ia, ip, mios_incompletos);
      } else {
        tocar(v.pares, lector, t);
        for (const auto& par : v.pares)
          if ((par.actual && lector.incompleta(*par.actual)) || (par.padre && lector.incompleta(*par.padre)))
            mios_incompletos.insert(par.ruta);
      }
    }
    comun::ordenar(t);
    r.first[i].tocados = std::move(t);
    todos_grandes.insert(mios.begin(), mios.end());
    todos_incompletos.insert(mios_incompletos.begin(), mios_incompletos.end());
    if (grandes) (*grandes)[i].assign(mios.begin(), mios.end());
    if (incompletos) (*incompletos)[i].assign(mios_incompletos.begin(), mios_incompletos.end());
  }
  r.second.grandes = todos_grandes.size();
  r.second.incompletos.assign(todos_incompletos.begin(), todos_incompletos.end());
  completo = completo && lector.completo();
  return r;
}

std::expected<Lectura, std::string> eventos_en(corla_store::repo::PersistentRepo& repo,
                                               const std::filesystem::path& dir_corla, std::uint64_t limite) {
  const std::uint64_t fallidas = repo.objetos.lecturas_fallidas();
  auto pre = comun::preambulo(repo, dir_corla, limite);
  if (!pre) return std::unexpected(std::move(pre.error()));
  bool completo = true;
  auto l = comun::rapido(repo, *pre, completo);
  if (auto e = comun::danados(dir_corla, repo.objetos.lecturas_fallidas() - fallidas)) return std::unexpected(*e);
  return l;
}

}  // namespace ovido_corla
