// Sections: FNV hash / bags and similarity / signature keys and kinds / memo /
// longest-common-subsequence tables (exact and bounded) / emparejar.
#include "corla_merge/identidad.hpp"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "memo.hpp"

namespace corla_merge {
namespace {

using corla_core::ast::Nombre;

constexpr std::uint64_t kFnvBase = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrimo = 0x100000001b3ULL;

void fnv(std::uint64_t& h, std::string_view s) {
  for (unsigned char c : s) {
    h ^= c;
    h *= kFnvPrimo;
  }
}

// The node's own part of the hash: kind, 0x00, field, 0x00, text.
std::uint64_t hash_inicio(const SemanticNode& n) {
  std::uint64_t h = kFnvBase;
  fnv(h, n.kind);
  fnv(h, std::string_view("\0", 1));
  if (n.field) fnv(h, *n.field);
  fnv(h, std::string_view("\0", 1));
  if (n.text) fnv(h, *n.text);
  return h;
}

// The kinds that occur once among `nodos` (clases_unicas without copying names).
std::unordered_set<Nombre> unicas(std::span<const SemanticNode> nodos) {
  std::unordered_map<Nombre, std::size_t> cuenta;
  for (const auto& n : nodos) ++cuenta[n.kind];
  std::unordered_set<Nombre> out;
  for (const auto& [k, c] : cuenta)
    if (c == 1) out.insert(k);
  return out;
}

// Folds a child's hash in, 8 bytes least significant first.
void hash_hijo(std::uint64_t& h, std::uint64_t x) {
  for (int k = 0; k < 8; ++k) {
    h ^= (x >> (8 * k)) & 0xFF;
    h *= kFnvPrimo;
  }
}

// Post-order over an explicit stack, folding each child's hash into its parent's as it
// comes; `conocido` answers hashes known before the walk, `guardar` learns each new one.
template <class Conocido, class Guardar>
std::uint64_t hash_iterativo(const SemanticNode& raiz, Conocido&& conocido, Guardar&& guardar) {
  if (auto h = conocido(raiz)) return *h;
  struct Marco {
    const SemanticNode* n;
    std::size_t k;
    std::uint64_t h;
  };
  std::vector<Marco> pila;
  pila.push_back({&raiz, 0, hash_inicio(raiz)});
  std::uint64_t ultimo = 0;
  while (!pila.empty()) {
    Marco& m = pila.back();
    if (m.k < m.n->children.size()) {
      const SemanticNode& c = m.n->children[m.k++];
      if (auto h = conocido(c)) {
        hash_hijo(m.h, *h);
      } else if (c.children.empty()) {
        std::uint64_t hc = hash_inicio(c);
        guardar(c, hc);
        hash_hijo(m.h, hc);
      } else {
        pila.push_back({&c, 0, hash_inicio(c)});
      }
      continue;
    }
    ultimo = m.h;
    guardar(*m.n, ultimo);
    pila.pop_back();
    if (!pila.empty()) hash_hijo(pila.back().h, ultimo);
  }
  return ultimo;
}

template <class H>
void bolsa_con(const SemanticNode& n, std::vector<std::uint64_t>& out, H&& hash) {
  std::vector<const SemanticNode*> pila{&n};
  while (!pila.empty()) {
    const SemanticNode* x = pila.back();
    pila.pop_back();
    out.push_back(hash(*x));
    for (auto it = x->children.rbegin(); it != x->children.rend(); ++it) pila.push_back(&*it);
  }
}

std::size_t interseccion(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
  std::size_t i = 0, j = 0, c = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i] == b[j]) {
      ++c;
      ++i;
      ++j;
    } else if (a[i] < b[j]) {
      ++i;
    } else {
      ++j;
    }
  }
  return c;
}

double dice(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
  std::size_t total = a.size() + b.size();
  if (total == 0) return 0.0;
  return 2.0 * static_cast<double>(interseccion(a, b)) / static_cast<double>(total);
}

}  // namespace

// ---- FNV hash ----

std::uint64_t hash_estructura(const SemanticNode& n) {
  return hash_iterativo(
      n, [](const SemanticNode&) -> std::optional<std::uint64_t> { return std::nullopt; },
      [](const SemanticNode&, std::uint64_t) {});
}

// ---- bags and similarity ----

void bolsa(const SemanticNode& n, std::vector<std::uint64_t>& out) {
  detalle::Memo memo;
  bolsa_con(n, out, [&](const SemanticNode& x) { return memo.hash(x); });
}

double similitud(const SemanticNode& a, const SemanticNode& b) {
  detalle::Memo memo;
  std::uint64_t presupuesto = ~std::uint64_t{0};
  return memo.similitud(a, b, presupuesto);
}

// ---- signature keys and kinds ----

std::optional<std::string> clave_firma(const SemanticNode& n) {
  auto hijo = [&](std::string_view campo) -> const SemanticNode* {
    for (const auto& c : n.children)
      if (c.field && *c.field == campo) return &c;
    return nullptr;
  };
  if (const SemanticNode* nombre = hijo("name")) {
    std::string k = n.kind.str();
    k.push_back('\0');
    k += nombre->a_fuente();
    return k;
  }
  // A C function or declaration is named by the identifier its declarators end in; its
  // "type" is the return or declared type, which unrelated definitions share.
  if (const SemanticNode* d = hijo("declarator")) {
    for (;;) {
      if (d->children.empty()) {
        if (d->kind != "identifier" && d->kind != "field_identifier" && d->kind != "type_identifier")
          return std::nullopt;
        std::string k = n.kind.str();
        k.push_back('\0');
        k += d->a_fuente();
        return k;
      }
      const SemanticNode* sig = nullptr;
      for (const auto& c : d->children)
        if (c.field && *c.field == "declarator") {
          sig = &c;
          break;
        }
      if (!sig) return std::nullopt;
      d = sig;
    }
  }
  const SemanticNode* rasgo = hijo("trait");
  const SemanticNode* tipo = hijo("type");
  if (rasgo || tipo) {
    std::string k = n.kind.str();
    k.push_back('\0');
    if (rasgo) k += rasgo->a_fuente();
    k.push_back('\0');
    if (tipo) k += tipo->a_fuente();
    return k;
  }
  return std::nullopt;
}

bool misma_forma(const SemanticNode& a, const SemanticNode& b) {
  return a.kind == b.kind && a.field == b.field && a.text == b.text;
}

std::set<std::string> clases_unicas(std::span<const SemanticNode> nodos) {
  std::set<std::string> out;
  for (Nombre k : unicas(nodos)) out.insert(k.str());
  return out;
}

// ---- memo ----

namespace detalle {

std::uint64_t Memo::hash(const SemanticNode& n) {
  return hash_iterativo(
      n,
      [&](const SemanticNode& x) -> std::optional<std::uint64_t> {
        auto it = hashes_.find(&x);
        if (it == hashes_.end()) return std::nullopt;
        return it->second;
      },
      [&](const SemanticNode& x, std::uint64_t h) { hashes_.emplace(&x, h); });
}

bool Memo::iguales(const SemanticNode& a, const SemanticNode& b) {
  if (&a == &b) return true;
  if (hash(a) != hash(b)) return false;
  return a == b;
}

const std::vector<std::uint64_t>& Memo::bolsa_ordenada(const SemanticNode& n) {
  auto it = bolsas_.find(&n);
  if (it != bolsas_.end()) return it->second;
  std::vector<std::uint64_t> b;
  bolsa_con(n, b, [&](const SemanticNode& x) { return hash(x); });
  std::sort(b.begin(), b.end());
  return bolsas_.emplace(&n, std::move(b)).first->second;
}

const std::optional<std::string>& Memo::clave(const SemanticNode& n) {
  auto it = claves_.find(&n);
  if (it != claves_.end()) return it->second;
  return claves_.emplace(&n, clave_firma(n)).first->second;
}

double Memo::similitud(const SemanticNode& a, const SemanticNode& b, std::uint64_t& presupuesto) {
  if (a.kind != b.kind || a.field != b.field) return 0.0;
  if (iguales(a, b)) return 1.0;
  if (a.children.empty() && b.children.empty()) return 0.5;
  if (presupuesto == 0) return 0.0;
  const auto& ba = bolsa_ordenada(a);
  const auto& bb = bolsa_ordenada(b);
  std::uint64_t coste = ba.size() + bb.size();
  presupuesto = coste >= presupuesto ? 0 : presupuesto - coste;
  return dice(ba, bb);
}

void Memo::soltar() {
  bolsas_.clear();
  claves_.clear();
}

// ---- longest-common-subsequence tables ----

namespace {

// The exact table and walk over base[i0, i0+n) x otro[j0, j0+m): L[i][j] counts the
// longest common subsequence of the suffixes; the walk takes a pair when the predicate
// holds, else advances j when L[i+1][j] < L[i][j+1], else i. The predicate is evaluated
// once per cell and remembered for the walk.
template <class Pred>
void lcs_exacto(std::size_t i0, std::size_t n, std::size_t j0, std::size_t m, Pred&& pred, Pares& out) {
  if (n == 0 || m == 0) return;
  const std::size_t ancho = m + 1;
  std::vector<std::uint32_t> L((n + 1) * ancho, 0);
  std::vector<std::uint8_t> si(n * m, 0);
  for (std::size_t i = n; i-- > 0;) {
    for (std::size_t j = m; j-- > 0;) {
      bool e = pred(i0 + i, j0 + j);
      si[i * m + j] = e;
      L[i * ancho + j] = e ? L[(i + 1) * ancho + j + 1] + 1
                           : std::max(L[(i + 1) * ancho + j], L[i * ancho + j + 1]);
    }
  }
  std::size_t i = 0, j = 0;
  while (i < n && j < m) {
    if (si[i * m + j]) {
      out.emplace_back(i0 + i, j0 + j);
      ++i;
      ++j;
    } else if (L[(i + 1) * ancho + j] < L[i * ancho + j + 1]) {
      ++j;
    } else {
      ++i;
    }
  }
}

// A gap's table: the longest common subsequence under `peso(i, j)` (0 for no pair, else
// at most kPesoPleno; evaluated once per cell), walked as lcs_exacto's except that a base
// child takes, of the side children it may pair with at no loss of pairs, the one it is
// most alike (the first of equals) rather than the first alike enough: a new look-alike
// added before its edited version is not taken for it.
constexpr std::uint32_t kPesoPleno = std::uint32_t{1} << 16;
template <class Peso>
void lcs_ponderado(std::size_t i0, std::size_t n, std::size_t j0, std::size_t m, Peso&& peso, Pares& out) {
  if (n == 0 || m == 0) return;
  const std::size_t ancho = m + 1;
  std::vector<std::uint32_t> L((n + 1) * ancho, 0);
  std::vector<std::uint32_t> w(n * m, 0);
  for (std::size_t i = n; i-- > 0;) {
    for (std::size_t j = m; j-- > 0;) {
      const std::uint32_t x = peso(i0 + i, j0 + j);
      w[i * m + j] = x;
      L[i * ancho + j] = x ? L[(i + 1) * ancho + j + 1] + 1 : std::max(L[(i + 1) * ancho + j], L[i * ancho + j + 1]);
    }
  }
  std::size_t i = 0, j = 0;
  while (i < n && j < m) {
    if (w[i * m + j]) {
      std::size_t mejor = j;
      for (std::size_t k = j + 1; k < m && L[i * ancho + k] == L[i * ancho + j]; ++k)
        if (w[i * m + k] > w[i * m + mejor] && L[(i + 1) * ancho + k + 1] + 1 == L[i * ancho + j]) mejor = k;
      out.emplace_back(i0 + i, j0 + mejor);
      ++i;
      j = mejor + 1;
    } else if (L[(i + 1) * ancho + j] < L[i * ancho + j + 1]) {
      ++j;
    } else {
      ++i;
    }
  }
}

bool cabe(std::size_t n, std::size_t m, std::size_t max) {
  return n == 0 || m == 0 || (n + 1) <= max / (m + 1);
}

// Exact pairs of a list too wide for one table: common ends, then elements that occur
// once on each side (their longest increasing run), with exact tables between those
// anchors where they fit.
template <class Eq>
void lcs_acotado(std::size_t i0, std::size_t n, std::size_t j0, std::size_t m, Eq&& eq,
                 const std::vector<std::uint64_t>& hb, const std::vector<std::uint64_t>& ho, Pares& out) {
  std::size_t p = 0;
  while (p < n && p < m && eq(i0 + p, j0 + p)) {
    out.emplace_back(i0 + p, j0 + p);
    ++p;
  }
  std::size_t s = 0;
  while (s < n - p && s < m - p && eq(i0 + n - 1 - s, j0 + m - 1 - s)) ++s;
  std::size_t bi = i0 + p, bn = n - p - s, oj = j0 + p, om = m - p - s;
  if (cabe(bn, om, kMaxCeldas)) {
    lcs_exacto(bi, bn, oj, om, eq, out);
  } else {
    // Anchors: hashes that occur exactly once in each middle part.
    std::unordered_map<std::uint64_t, std::pair<std::size_t, std::size_t>> cb, co;  // count, index
    for (std::size_t i = bi; i < bi + bn; ++i) {
      auto& e = cb[hb[i]];
      ++e.first;
      e.second = i;
    }
    for (std::size_t j = oj; j < oj + om; ++j) {
      auto& e = co[ho[j]];
      ++e.first;
      e.second = j;
    }
    Pares candidatos;
    for (std::size_t i = bi; i < bi + bn; ++i) {
      auto a = cb.find(hb[i]);
      auto b = co.find(hb[i]);
      if (a->second.first == 1 && b != co.end() && b->second.first == 1 && eq(i, b->second.second))
        candidatos.emplace_back(i, b->second.second);
    }
    // Longest increasing run of other indices.
    Pares anclas;
    for (std::size_t k : creciente_mas_larga(candidatos)) anclas.push_back(candidatos[k]);
    anclas.emplace_back(bi + bn, oj + om);
    std::size_t pi = bi, pj = oj;
    for (auto [a, b] : anclas) {
      std::size_t gn = a - pi, gm = b - pj;
      if (cabe(gn, gm, kMaxCeldas)) {
        lcs_exacto(pi, gn, pj, gm, eq, out);
      } else {
        std::size_t q = 0;
        while (q < gn && q < gm && eq(pi + q, pj + q)) {
          out.emplace_back(pi + q, pj + q);
          ++q;
        }
        std::size_t r = 0;
        Pares cola;
        while (r < gn - q && r < gm - q && eq(pi + gn - 1 - r, pj + gm - 1 - r)) {
          cola.emplace_back(pi + gn - 1 - r, pj + gm - 1 - r);
          ++r;
        }
        out.insert(out.end(), cola.rbegin(), cola.rend());
      }
      if (a < bi + bn) out.emplace_back(a, b);
      pi = a + 1;
      pj = b + 1;
    }
  }
  for (std::size_t k = s; k-- > 0;) out.emplace_back(i0 + n - 1 - k, j0 + m - 1 - k);
}

}  // namespace

std::vector<std::size_t> creciente_mas_larga(const Pares& pares) {
  std::vector<std::size_t> colas, previo(pares.size(), SIZE_MAX);
  for (std::size_t k = 0; k < pares.size(); ++k) {
    auto it = std::lower_bound(colas.begin(), colas.end(), pares[k].second,
                               [&](std::size_t c, std::size_t v) { return pares[c].second < v; });
    if (it != colas.begin()) previo[k] = *(it - 1);
    if (it == colas.end()) colas.push_back(k);
    else *it = k;
  }
  std::vector<std::size_t> out;
  for (std::size_t k = colas.empty() ? SIZE_MAX : colas.back(); k != SIZE_MAX; k = previo[k]) out.push_back(k);
  std::reverse(out.begin(), out.end());
  return out;
}

// ---- emparejar ----

Pares emparejar(std::span<const SemanticNode> base, std::span<const SemanticNode> otro, Memo& memo) {
  return emparejar(base, otro, memo, {}, {});
}

Pares emparejar(std::span<const SemanticNode> base, std::span<const SemanticNode> otro, Memo& memo,
                std::span<const std::string_view> notas_base, std::span<const std::string_view> notas_otro) {
  Pares exactos;
  const std::size_t n = base.size(), m = otro.size();
  if (n == 0 || m == 0) return exactos;
  std::vector<std::uint64_t> hb(n), ho(m);
  for (std::size_t i = 0; i < n; ++i) hb[i] = memo.hash(base[i]);
  for (std::size_t j = 0; j < m; ++j) ho[j] = memo.hash(otro[j]);
  const bool con_notas = notas_base.size() == n && notas_otro.size() == m;
  auto misma_nota = [&](std::size_t i, std::size_t j) { return !con_notas || notas_base[i] == notas_otro[j]; };
  auto eq = [&](std::size_t i, std::size_t j) { return hb[i] == ho[j] && base[i] == otro[j] && misma_nota(i, j); };
  if (cabe(n, m, kMaxCeldas)) lcs_exacto(0, n, 0, m, eq, exactos);
  else lcs_acotado(0, n, 0, m, eq, hb, ho, exactos);

  // Gaps between the exact pairs.
  auto unicas_b = unicas(base);
  auto unicas_o = unicas(otro);
  // Children left out of the exact pairs only because pairing them would cross others
  // (alike ";" leaves paired instead): their exact copy on the other list is where they
  // went, so no look-alike in a gap is theirs.
  std::vector<bool> par_b(n, false), par_o(m, false);
  for (auto [a, b] : exactos) {
    par_b[a] = true;
    par_o[b] = true;
  }
  std::unordered_multimap<std::uint64_t, std::size_t> sueltos_b, sueltos_o;
  for (std::size_t i = 0; i < n; ++i)
    if (!par_b[i]) sueltos_b.emplace(hb[i], i);
  for (std::size_t j = 0; j < m; ++j)
    if (!par_o[j]) sueltos_o.emplace(ho[j], j);
  auto copia_b = [&](std::size_t i) {
    auto [a, z] = sueltos_o.equal_range(hb[i]);
    for (; a != z; ++a)
      if (base[i] == otro[a->second] && misma_nota(i, a->second)) return true;
    return false;
  };
  auto copia_o = [&](std::size_t j) {
    auto [a, z] = sueltos_b.equal_range(ho[j]);
    for (; a != z; ++a)
      if (base[a->second] == otro[j] && misma_nota(a->second, j)) return true;
    return false;
  };
  // Keys of the children left unpaired: a named child whose name an unpaired child of the
  // other list bears goes to that one, never to a look-alike of another name.
  std::unordered_set<std::string> claves_b, claves_o;
  for (std::size_t i = 0; i < n; ++i)
    if (const auto& k = memo.clave(base[i]); k && !par_b[i]) claves_b.insert(*k);
  for (std::size_t j = 0; j < m; ++j)
    if (const auto& k = memo.clave(otro[j]); k && !par_o[j]) claves_o.insert(*k);
  // Children left out of the exact pairs whose value the other list holds, outside their
  // gap, only under a different note: renumbered (that copy is another child that now
  // bears this one's value), so their value says nothing of which child they are. In its
  // gap such a child is the one at its place, as far from the gap's start or from its
  // end, when the kinds agree, however little else of it is alike (a short statement).
  // A copy in the same gap is no sign: the similarity pairing weighs it.
  std::vector<bool> renumerado_b(con_notas ? n : 0, false), renumerado_o(con_notas ? m : 0, false);
  if (con_notas) {
    // The gap of each unpaired child: how many exact pairs come before it.
    std::vector<std::size_t> hueco_de_b(n, SIZE_MAX), hueco_de_o(m, SIZE_MAX);
    for (std::size_t k = 0, i = 0, j = 0; k <= exactos.size(); ++k) {
      const std::size_t a = k < exactos.size() ? exactos[k].first : n, b = k < exactos.size() ? exactos[k].second : m;
      for (; i < a; ++i) hueco_de_b[i] = k;
      for (; j < b; ++j) hueco_de_o[j] = k;
      i = a + 1;
      j = b + 1;
    }
    std::unordered_multimap<std::uint64_t, std::size_t> todos_b, todos_o;
    for (std::size_t i = 0; i < n; ++i) todos_b.emplace(hb[i], i);
    for (std::size_t j = 0; j < m; ++j) todos_o.emplace(ho[j], j);
    for (std::size_t i = 0; i < n; ++i) {
      if (par_b[i]) continue;
      auto [a, z] = todos_o.equal_range(hb[i]);
      for (; a != z && !renumerado_b[i]; ++a)
        renumerado_b[i] = hueco_de_o[a->second] != hueco_de_b[i] && notas_base[i] != notas_otro[a->second] &&
                          base[i] == otro[a->second];
    }
    for (std::size_t j = 0; j < m; ++j) {
      if (par_o[j]) continue;
      auto [a, z] = todos_b.equal_range(ho[j]);
      for (; a != z && !renumerado_o[j]; ++a)
        renumerado_o[j] = hueco_de_b[a->second] != hueco_de_o[j] && notas_base[a->second] != notas_otro[j] &&
                          base[a->second] == otro[j];
    }
  }
  // The gap being paired: its first index and its end on each list.
  std::size_t hueco_b = 0, hueco_o = 0, fin_b = 0, fin_o = 0;
  std::uint64_t presupuesto = kPresupuestoSimilitud;
  auto peso = [&](std::size_t i, std::size_t j) -> std::uint32_t {
    const SemanticNode& x = base[i];
    const SemanticNode& y = otro[j];
    if (copia_b(i) || copia_o(j)) return 0;
    const auto& kx = memo.clave(x);
    const auto& ky = memo.clave(y);
    if (con_notas && (renumerado_b[i] || renumerado_o[j]) &&
        (i - hueco_b == j - hueco_o || fin_b - i == fin_o - j) && x.kind == y.kind && x.field == y.field && (!kx || !ky || *kx == *ky))
      return kPesoPleno;
    if (x.kind == y.kind && x.field == y.field && unicas_b.contains(x.kind) && unicas_o.contains(y.kind) &&
        !kx && !ky)
      return kPesoPleno;
    if (kx && ky && *kx == *ky) return kPesoPleno;
    if (kx && ky && (claves_o.contains(*kx) || claves_b.contains(*ky))) return 0;
    const double s = memo.similitud(x, y, presupuesto);
    if (s < 0.5) return 0;
    return std::clamp(static_cast<std::uint32_t>(s * kPesoPleno), std::uint32_t{1}, kPesoPleno);
  };
  Pares out;
  out.reserve(exactos.size());
  exactos.emplace_back(n, m);
  std::size_t pi = 0, pj = 0;
  for (auto [a, b] : exactos) {
    std::size_t gn = a - pi, gm = b - pj;
    hueco_b = pi;
    hueco_o = pj;
    fin_b = a;
    fin_o = b;
    if (gn > 0 && gm > 0 && cabe(gn, gm, kMaxCeldasHueco)) lcs_ponderado(pi, gn, pj, gm, peso, out);
    if (a != n || b != m) out.emplace_back(a, b);
    pi = a + 1;
    pj = b + 1;
  }
  memo.soltar();
  return out;
}

}  // namespace detalle

Pares emparejar(std::span<const SemanticNode> base, std::span<const SemanticNode> otro) {
  detalle::Memo memo;
  return detalle::emparejar(base, otro, memo);
}

}  // namespace corla_merge
