// Sections: rules and values / one directory level / entry points / conflict paths and
// markers.
#include "corla_store/merge_arbol.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "corla_merge/lineas.hpp"
#include "corla_merge/texto.hpp"
#include "corla_merge/valor.hpp"
#include "corla_store/objeto_store.hpp"
#include "leer_arbol.hpp"
#include "merge_archivo.hpp"
#include "seguir_renombres.hpp"

namespace corla_store::merge_arbol {

using error::StoreError;
using format::grafo::EntradaArbol;
using format::grafo::ModoEntrada;
using format::grafo::TerminoConflicto;
using Entrada = std::optional<EntradaArbol>;
using Valor = corla_merge::valor::ValorConflictuado<std::optional<TerminoConflicto>>;

// ---- rules and values ----

std::vector<std::string> MergeArbol::rutas_en_conflicto() const {
  std::vector<std::string> r;
  r.reserve(conflictos.size());
  for (const auto& c : conflictos) r.push_back(c.ruta);
  return r;
}

// The tests run in order and later ones lean on earlier ones having failed. With a base file X, a
// left side still X and nothing on the right, the first four tests fail and the fifth gives
// CambiaDerecha, which the walk turns into a deletion. Moving the directory tests up would open
// subtrees that can be taken whole by hash.
Regla regla_de(const Entrada& b, const Entrada& i, const Entrada& d) {
  auto es_archivo = [](const Entrada& e) {
    return e && (e->modo == ModoEntrada::Archivo || e->modo == ModoEntrada::Ejecutable);
  };
  auto es_dir = [](const Entrada& e) { return e && e->modo == ModoEntrada::Directorio; };
  if (i && d && *i == *d) return Regla::IgualesLados;
  if (!b && i && !d) return Regla::SoloIzquierda;
  if (!b && !i && d) return Regla::SoloDerecha;
  // The walk takes its names from the three trees, so a name that reaches this test with both
  // sides absent is one the base still holds.
  if (!i && !d) return Regla::AmbosBorran;
  if (b && i && *b == *i) return Regla::CambiaDerecha;
  if (b && d && *b == *d) return Regla::CambiaIzquierda;
  // Directories merge entry by entry: also two added under one name (no base), and one
  // that a side deleted while the other changed it (the deleted side counts as empty).
  if ((!b || es_dir(b)) && es_dir(i) && es_dir(d)) return Regla::Subarboles;
  // A side equal to the base has already returned, so the surviving directory differs from the
  // base here. A directory deleted on one side and untouched on the other takes the side-change
  // rules above and is dropped without being opened.
  if (es_dir(b) && ((!i && es_dir(d)) || (es_dir(i) && !d))) return Regla::Subarboles;
  // The three modes must agree as well. If the base and right are Archivo and the left is an
  // edited Ejecutable, with the right edited too, the case falls to Conflicto and no text merge is
  // tried. Links and stored conflicts end there as well.
  if (es_archivo(b) && es_archivo(i) && es_archivo(d) && b->modo == i->modo && i->modo == d->modo)
    return Regla::Archivos;
  return Regla::Conflicto;
}

// For "a/b/c.txt" this gives "c.txt", and a path without a slash comes back whole. The result is a
// view into `ruta`, so callers copy it before the path goes away.
std::string_view nombre_de(std::string_view ruta) {
  auto barra = ruta.rfind('/');
  return barra == std::string_view::npos ? ruta : ruta.substr(barra + 1);
}

// Turns an entry into a list of terms that can be combined. Absence becomes one empty term instead
// of no term, so that a deletion takes part in the merge like any other version.
error::Resultado<format::grafo::ValorConflictuado> valor_de(const corla_object::ObjetoStore& store, const Entrada& e) {
  format::grafo::ValorConflictuado v;
  if (!e) {
    v.sumas.push_back(std::nullopt);
    return v;
  }
  if (e->modo != ModoEntrada::Conflicto) {
    v.sumas.push_back(TerminoConflicto{e->modo, e->hash});
    return v;
  }
  // An earlier conflict is unpacked into its own terms, so merging over it works on the original
  // versions and not on the conflict object as an opaque blob.
  auto o = store.get(e->hash);
  if (!o) return std::unexpected(StoreError::objeto("objeto de conflicto ausente"));
  auto d = format::grafo::ValorConflictuado::deserializar(o->datos);
  if (!d) return std::unexpected(StoreError::objeto(format::grafo::texto(d.error())));
  return std::move(*d);
}

namespace {

constexpr std::string_view kAusenteMerge = "árbol ausente en merge";

// State shared by one whole merge. It is filled by position in merge_arboles_con, so the order of
// the fields matters. It holds references and a pointer to the plan, so the store, the labels and
// the plan must outlive the walk. Index 0 is the base, 1 the left and 2 the right; the path sets
// are separate because the same tree often stands on several sides at once.
struct Merge {
  corla_object::ObjetoStore& store;
  const corla_merge::Rotulos& rotulos;
  bool escribir_conflictos;
  std::vector<ArchivoEnConflicto> conflictos;
  // Trees on the current path of each side: one met again below itself never ends.
  std::set<Hash> camino[3];
  // Conflicts the renames force, and the folders above them (merged entry by entry
  // whatever the rules say, so the walk reaches them).
  const detalle::PlanRenombres* renombres = nullptr;
};

// An unreadable blob and bytes that are not UTF-8 give the same empty result, so in a merge both
// lead to a conflict on that path and not to an error that stops everything.
std::optional<std::string> texto_utf8(const corla_object::ObjetoStore& store, const Hash& h) {
  auto b = corla_object::leer_archivo(store, h);
  if (!b) return std::nullopt;
  std::string s(reinterpret_cast<const char*>(b->data()), b->size());
  if (!codec::utf8_valido(s)) return std::nullopt;
  return s;
}

// Rule 8: the merged entry when the text merge is clean; otherwise `texto` receives
// the marked text when the structural merge ran and left conflicts. Texts no dialect
// takes, or that do not parse cleanly, are merged by lines (as the materialiser shows
// them), and that merge is taken only when it settles everything; bytes that are not
// UTF-8 or hold a NUL are never merged. A merged text the store cannot take is its error.
error::Resultado<std::optional<EntradaArbol>> merge_de_archivos(Merge& m, const std::string& ruta,
                                                                const EntradaArbol& b, const EntradaArbol& i,
                                                                const EntradaArbol& d,
                                                                std::optional<std::string>& texto) {
  auto tb = texto_utf8(m.store, b.hash);
  auto ti = texto_utf8(m.store, i.hash);
  auto td = texto_utf8(m.store, d.hash);
  // This is a successful result holding no entry: the caller reads it as "not merged" and goes on
  // to record a conflict, with `texto` left unset.
  if (!tb || !ti || !td) return std::nullopt;
  // The name and mode come from the left entry. Under the Archivos rule the three modes are equal,
  // so nothing is lost; conflicto_forzado discards the entry and needs only `texto`.
  auto entrada = [&](const std::string& t) -> error::Resultado<std::optional<EntradaArbol>> {
    codec::ByteView bytes{reinterpret_cast<const std::uint8_t*>(t.data()), t.size()};
    auto h = objeto_store::poner_archivo(m.store, bytes);
    if (!h) return std::unexpected(std::move(h.error()));
    return EntradaArbol{i.nombre, i.modo, *h};
  };
  auto dialecto = merge_archivo::dialecto_por_extension(nombre_de(ruta));
  if (dialecto && corla_core::parse::bien_formado(*dialecto, *tb) &&
      corla_core::parse::bien_formado(*dialecto, *ti) && corla_core::parse::bien_formado(*dialecto, *td)) {
    // When the structural merge does not run, control falls through to the line merge. When it
    // runs and leaves conflicts, the function returns at once, so the line merge is not a second
    // try at them.
    if (auto f = merge_archivo::fusionar(*dialecto, *tb, *ti, *td, m.rotulos)) {
      if (!f->con_conflictos) return entrada(f->texto);
      texto = std::move(f->texto_con_marcas);
      return std::optional<EntradaArbol>{};
    }
  }
  // A NUL is valid UTF-8, so texto_utf8 lets it through and the line merge needs this test of its
  // own.
  auto binario = [](const std::string& t) { return t.find('\0') != std::string::npos; };
  if (binario(*tb) || binario(*ti) || binario(*td)) return std::optional<EntradaArbol>{};
  auto l = corla_merge::merge_lineas(*tb, *ti, *td, m.rotulos);
  // `texto` stays unset here, so a path whose line merge has conflicts is listed without marked
  // text.
  if (l.conflictos != 0) return std::optional<EntradaArbol>{};
  return entrada(l.texto);
}

Valor a_valor(format::grafo::ValorConflictuado v) {
  Valor r;
  r.sumas = std::move(v.sumas);
  r.restas = std::move(v.restas);
  return r;
}

// Rule 9 and the fallbacks of rule 8: the entry to keep under this name, if any.
error::Resultado<std::optional<EntradaArbol>> conflicto(Merge& m, const std::string& ruta, const Entrada& b,
                                                        const Entrada& i, const Entrada& d,
                                                        std::optional<std::string> texto) {
  // Each version is expanded to terms first, so that a side which is itself a stored conflict can
  // cancel against the others. Only what is left after simplifying decides whether a conflict
  // remains.
  auto vb = valor_de(m.store, b);
  if (!vb) return std::unexpected(std::move(vb.error()));
  auto vi = valor_de(m.store, i);
  if (!vi) return std::unexpected(std::move(vi.error()));
  auto vd = valor_de(m.store, d);
  if (!vd) return std::unexpected(std::move(vd.error()));
  Valor v =
      Valor::simplificar(Valor::combinar3(a_valor(std::move(*vb)), a_valor(std::move(*vi)), a_valor(std::move(*vd))));
  format::Texto nombre = format::Texto::de_confianza(std::string(nombre_de(ruta)));
  // Two levels of optional: the outer one says whether a single term is left, the inner one
  // whether that term is an entry or an absence. A settled absence drops the name from the tree
  // and records no conflict.
  if (auto t = v.resolver_trivial()) {
    if (!*t) return std::optional<EntradaArbol>{};
    return std::optional<EntradaArbol>{EntradaArbol{std::move(nombre), (*t)->modo, (*t)->hash}};
  }
  // Recorded before the choice of what to store, so the path is reported whether or not conflict
  // objects are written.
  m.conflictos.push_back(ArchivoEnConflicto{ruta, std::move(texto), i ? std::optional<Hash>{i->hash} : std::nullopt});
  // Without conflict objects the tree keeps the left version. If the left side deleted the entry,
  // the name is missing from the tree though its path is among the conflicts.
  if (!m.escribir_conflictos) return i;
  format::grafo::ValorConflictuado guardado;
  guardado.sumas = std::move(v.sumas);
  guardado.restas = std::move(v.restas);
  auto o = format::grafo::objeto_conflicto(guardado);
  if (!o) return std::unexpected(StoreError::objeto(format::grafo::texto(o.error())));
  auto h = objeto_store::poner(m.store, *o);
  if (!h) return std::unexpected(std::move(h.error()));
  return std::optional<EntradaArbol>{EntradaArbol{std::move(nombre), ModoEntrada::Conflicto, *h}};
}

// A conflict the renames force at `ruta` (renamed on one side and deleted on the
// other, or renamed to two names): stored unsimplified, so that a version equal to the
// base does not cancel it; the marked text when three texts merge with conflicts.
error::Resultado<std::optional<EntradaArbol>> conflicto_forzado(Merge& m, const std::string& ruta,
                                                                const detalle::Forzado& f, const Entrada& i) {
  format::Texto nombre = format::Texto::de_confianza(std::string(nombre_de(ruta)));
  // Only regular files, executable or not, take part in the text merge. An absent version, a link
  // or a directory gives nothing, and then no marked text is attempted.
  auto entrada = [&](const std::optional<TerminoConflicto>& t) -> Entrada {
    if (!t || (t->modo != ModoEntrada::Archivo && t->modo != ModoEntrada::Ejecutable)) return std::nullopt;
    return EntradaArbol{nombre, t->modo, t->hash};
  };
  // The merge below is run for the marked text alone. Even when it comes out clean its entry is
  // ignored and the path stays in conflict, because the clash is over the name and not just the
  // contents.
  std::optional<std::string> texto;
  if (auto b = entrada(f.base), iz = entrada(f.izquierda), de = entrada(f.derecha); b && iz && de)
    if (auto r = merge_de_archivos(m, ruta, *b, *iz, *de, texto); !r) return std::unexpected(std::move(r.error()));
  m.conflictos.push_back(ArchivoEnConflicto{ruta, std::move(texto), i ? std::optional<Hash>{i->hash} : std::nullopt});
  if (!m.escribir_conflictos) return i;
  format::grafo::ValorConflictuado v;
  v.sumas = {f.izquierda, f.derecha};
  v.restas = {f.base};
  auto o = format::grafo::objeto_conflicto(v);
  if (!o) return std::unexpected(StoreError::objeto(format::grafo::texto(o.error())));
  auto h = objeto_store::poner(m.store, *o);
  if (!h) return std::unexpected(std::move(h.error()));
  return std::optional<EntradaArbol>{EntradaArbol{std::move(nombre), ModoEntrada::Conflicto, *h}};
}

// ---- one directory level ----

using Mapa = std::map<std::string_view, const EntradaArbol*>;

// `vacio`, when given, says whether the merged tree has no entries.
error::Resultado<Hash> merge_rec(Merge& m, const std::optional<Hash> (&arboles)[3], const std::string& prefijo,
                                 bool* vacio = nullptr) {
  // `mapas` and `nombres` hold views and pointers into these trees, so they must stay in place,
  // unmodified, until the loop ends. Each recursion level has its own set.
  format::grafo::Arbol leidos[3];
  Mapa mapas[3];
  std::set<std::string_view> nombres;
  if (auto l = detalle::leer_a_la_par(m.store, arboles, m.camino, kAusenteMerge, leidos, mapas, nombres); !l)
    return std::unexpected(std::move(l.error()));

  auto buscar = [](const Mapa& mp, std::string_view n) -> Entrada {
    auto it = mp.find(n);
    if (it == mp.end()) return std::nullopt;
    return *it->second;
  };

  std::vector<EntradaArbol> salida;
  salida.reserve(nombres.size());
  for (std::string_view n : nombres) {
    std::string ruta = prefijo.empty() ? std::string(n) : prefijo + "/" + std::string(n);
    Entrada b = buscar(mapas[0], n), i = buscar(mapas[1], n), d = buscar(mapas[2], n);
    Entrada r;
    // The rule is worked out first and then may be overridden by the rename plan. Forced paths
    // skip the switch altogether, since the plain rules could settle them as a one-sided change.
    Regla regla = regla_de(b, i, d);
    if (m.renombres) {
      if (auto f = m.renombres->forzados.find(ruta); f != m.renombres->forzados.end()) {
        auto c = conflicto_forzado(m, ruta, f->second, i);
        if (!c) return std::unexpected(std::move(c.error()));
        if (*c) salida.push_back(std::move(**c));
        continue;
      }
      // The rules could take a folder whole by its hash and never reach a forced path inside it.
      // It is opened only when each version is a directory or absent, as a file has no entries to
      // walk.
      auto dir_o_nada = [](const Entrada& e) { return !e || e->modo == ModoEntrada::Directorio; };
      if (m.renombres->hacia_forzados.contains(ruta) && dir_o_nada(b) && dir_o_nada(i) && dir_o_nada(d))
        regla = Regla::Subarboles;
    }
    switch (regla) {
      case Regla::IgualesLados:
      case Regla::SoloIzquierda:
        r = i;
        break;
      case Regla::SoloDerecha:
        r = d;
        break;
      // `r` stays empty, and an empty `r` after the switch means the name is left out of the
      // merged tree.
      case Regla::AmbosBorran:
        break;
      // The changed side is taken as it is, and it may be absent: that is how a deletion on one
      // side is carried over.
      case Regla::CambiaDerecha:
        r = d;
        break;
      case Regla::CambiaIzquierda:
        r = i;
        break;
      case Regla::Subarboles: {
        auto hash_o = [](const Entrada& e) { return e ? std::optional<Hash>{e->hash} : std::nullopt; };
        const std::optional<Hash> sub[3] = {hash_o(b), hash_o(i), hash_o(d)};
        // Consulted only when a side lacks the directory. One that both sides hold is kept even if
        // the merge leaves it empty.
        bool sub_vacio = false;
        auto h = merge_rec(m, sub, ruta, &sub_vacio);
        if (!h) return h;
        // A directory one side deleted stays only for what the merge kept in it.
        if ((!i || !d) && sub_vacio) break;
        r = EntradaArbol{i ? i->nombre : d->nombre, ModoEntrada::Directorio, *h};
        break;
      }
      case Regla::Archivos: {
        std::optional<std::string> texto;
        auto f = merge_de_archivos(m, ruta, *b, *i, *d, texto);
        if (!f) return std::unexpected(std::move(f.error()));
        r = std::move(*f);
        // No entry means the texts did not merge cleanly. The conflict then takes over whatever
        // marked text the attempt left in `texto`.
        if (r) break;
        auto c = conflicto(m, ruta, b, i, d, std::move(texto));
        if (!c) return std::unexpected(std::move(c.error()));
        r = std::move(*c);
        break;
      }
      case Regla::Conflicto: {
        auto c = conflicto(m, ruta, b, i, d, std::nullopt);
        if (!c) return std::unexpected(std::move(c.error()));
        r = std::move(*c);
        break;
      }
    }
    if (r) salida.push_back(std::move(*r));
  }
  // Leaves the current path, so the same tree may appear again elsewhere. Without this, two
  // sibling folders with identical contents would be reported as a tree below itself. Error
  // returns skip it because they end the whole merge.
  for (int k = 0; k < 3; ++k)
    if (arboles[k]) m.camino[k].erase(*arboles[k]);
  // Has to be read before `salida` is moved into the tree object on the next line.
  if (vacio) *vacio = salida.empty();
  return objeto_store::poner(m.store, format::grafo::objeto_arbol(std::move(salida)));
}

}  // namespace

// ---- entry points ----

error::Resultado<MergeArbol> merge_arboles(corla_object::ObjetoStore& store, const std::optional<Hash>& base,
                                           const Hash& izquierda, const Hash& derecha) {
  return merge_arboles_con(store, base, izquierda, derecha, corla_merge::Rotulos{}, false);
}

error::Resultado<MergeArbol> merge_arboles_con_rotulos(corla_object::ObjetoStore& store,
                                                       const std::optional<Hash>& base, const Hash& izquierda,
                                                       const Hash& derecha, const corla_merge::Rotulos& rotulos) {
  return merge_arboles_con(store, base, izquierda, derecha, rotulos, false);
}

error::Resultado<MergeArbol> merge_arboles_con(corla_object::ObjetoStore& store, const std::optional<Hash>& base,
                                               const Hash& izquierda, const Hash& derecha,
                                               const corla_merge::Rotulos& rotulos, bool escribir_conflictos) {
  Merge m{store, rotulos, escribir_conflictos, {}, {}};
  // Declared at function level because `m.renombres` points into it during the walk below.
  std::optional<detalle::PlanRenombres> plan;
  std::optional<Hash> raices[3] = {base, izquierda, derecha};
  // Renames are followed against a base: without one, nothing was renamed.
  if (base) {
    auto p = detalle::seguir_renombres(store, *base, izquierda, derecha);
    if (!p) return std::unexpected(std::move(p.error()));
    plan = std::move(*p);
    // The walk runs on the trees the plan hands back, base included, and not on the ones given by
    // the caller.
    raices[0] = plan->base;
    raices[1] = plan->izquierda;
    raices[2] = plan->derecha;
    if (!plan->forzados.empty()) m.renombres = &*plan;
  }
  auto h = merge_rec(m, raices, "");
  if (!h) return std::unexpected(std::move(h.error()));
  MergeArbol r;
  r.arbol = *h;
  if (m.conflictos.empty()) return r;
  // The walk goes by name within each folder, which is not path order. A folder "a" is visited
  // before "a.txt", giving "a/x" then "a.txt", but '.' sorts before '/', so the sorted list has
  // "a.txt" first.
  std::stable_sort(m.conflictos.begin(), m.conflictos.end(),
                   [](const ArchivoEnConflicto& a, const ArchivoEnConflicto& b) { return a.ruta < b.ruta; });
  r.tipo = escribir_conflictos ? MergeArbol::Tipo::ConObjetosDeConflicto : MergeArbol::Tipo::ConConflictos;
  r.conflictos = std::move(m.conflictos);
  return r;
}

// ---- conflict paths and markers ----

error::Resultado<std::vector<std::string>> rutas_en_conflicto(const corla_object::ObjetoStore& store,
                                                              const corla_object::Hash& arbol) {
  // One open folder of a depth-first walk kept on an explicit stack, so nesting depth does not use
  // up the call stack. `siguiente` is the index of the entry to visit when the walk comes back to
  // this folder.
  struct Marco {
    corla_object::Hash hash;
    std::string prefijo;
    format::grafo::Arbol arbol;
    std::size_t siguiente = 0;
  };
  constexpr std::string_view kAusente = "árbol ausente";
  std::vector<std::string> rutas;
  std::vector<Marco> pila;
  std::set<corla_object::Hash> en_camino;  // trees on the current path from the root

  auto raiz = detalle::leer_arbol_o(store, arbol, kAusente);
  if (!raiz) return std::unexpected(std::move(raiz.error()));
  pila.push_back(Marco{arbol, "", std::move(*raiz)});
  en_camino.insert(arbol);

  while (!pila.empty()) {
    Marco& m = pila.back();
    if (m.siguiente == m.arbol.entradas.size()) {
      en_camino.erase(m.hash);
      pila.pop_back();
      continue;
    }
    // The index moves on before any push, so that on return the folder resumes at the following
    // entry.
    const auto& e = m.arbol.entradas[m.siguiente++];
    std::string ruta = m.prefijo.empty() ? e.nombre.str() : m.prefijo + "/" + e.nombre.str();
    if (e.modo == ModoEntrada::Conflicto) {
      rutas.push_back(std::move(ruta));
    } else if (e.modo == ModoEntrada::Directorio) {
      // Only trees still open above this one count. The same tree in two separate branches is
      // legal, since its hash is erased when its frame is popped.
      if (en_camino.contains(e.hash)) return std::unexpected(StoreError::hash_mismatch());
      auto sub = detalle::leer_arbol_o(store, e.hash, kAusente);
      if (!sub) return std::unexpected(std::move(sub.error()));
      corla_object::Hash h = e.hash;  // `m` and `e` die with the push below
      en_camino.insert(h);
      pila.push_back(Marco{h, std::move(ruta), std::move(*sub)});
    }
  }
  std::stable_sort(rutas.begin(), rutas.end());
  return rutas;
}

// A marker counts only at the start of a line, and seven characters are enough: "=======" as a
// heading underline also gives true, while six signs or an indented marker do not. The base marker
// "|||||||" is not looked for.
bool tiene_marcas_de_conflicto(std::string_view texto) {
  std::size_t desde = 0;
  // The bound includes the end of the text. For "a\n" the second pass starts at 2, the size, sees
  // an empty last line and stops; an empty text likewise makes one pass and gives false.
  while (desde <= texto.size()) {
    std::size_t fin = texto.find('\n', desde);
    bool ultima = fin == std::string_view::npos;
    std::string_view linea = texto.substr(desde, ultima ? std::string_view::npos : fin - desde);
    if (!ultima && !linea.empty() && linea.back() == '\r') linea.remove_suffix(1);
    if (linea.size() >= 7 &&
        (linea.starts_with("<<<<<<<") || linea.starts_with("=======") || linea.starts_with(">>>>>>>")))
      return true;
    if (ultima) break;
    desde = fin + 1;
  }
  return false;
}

}  // namespace corla_store::merge_arbol
