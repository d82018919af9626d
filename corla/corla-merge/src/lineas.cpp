// Line merge. Sections: lines / matching / regions.
#include "corla_merge/lineas.hpp"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace corla_merge {

namespace {

// ---- lines ----

// The text cut after every "\n"; each line keeps its terminator; a last piece without
// one is a line too.
std::vector<std::string_view> lineas_de(std::string_view t) {
  std::vector<std::string_view> out;
  while (!t.empty()) {
    std::size_t fin = t.find('\n');
    std::size_t largo = fin == std::string_view::npos ? t.size() : fin + 1;
    out.push_back(t.substr(0, largo));
    t.remove_prefix(largo);
  }
  return out;
}

// ---- matching ----

// Beyond this many differences a middle is left unmatched (one changed region): the
// trace of the search grows with their square.
constexpr std::int64_t kDiferenciasMaximas = 2000;

// For every line of `a`, the line of `b` it is paired with (-1 when none), pairs strictly
// increasing in both: a shortest edit script (greedy search with a trace, after the
// common prefix and suffix are paired).
std::vector<std::int64_t> emparejar(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  const std::int64_t n0 = static_cast<std::int64_t>(a.size()), m0 = static_cast<std::int64_t>(b.size());
  std::vector<std::int64_t> par(a.size(), -1);
  std::int64_t pre = 0;
  while (pre < n0 && pre < m0 && a[pre] == b[pre]) par[pre] = pre, ++pre;
  std::int64_t suf = 0;
  while (suf < n0 - pre && suf < m0 - pre && a[n0 - 1 - suf] == b[m0 - 1 - suf]) {
    par[n0 - 1 - suf] = m0 - 1 - suf;
    ++suf;
  }
  const std::int64_t n = n0 - pre - suf, m = m0 - pre - suf;
  if (n == 0 || m == 0 || n > INT32_MAX || m > INT32_MAX) return par;
  auto A = [&](std::int64_t x) { return a[pre + x]; };
  auto B = [&](std::int64_t y) { return b[pre + y]; };
  const std::int64_t tope = std::min(n + m, kDiferenciasMaximas);
  const std::int64_t off = tope + 1;
  std::vector<std::int64_t> v(2 * off + 1, 0);
  // v before step d, for k in [-d, d], is traza[d * d + (k + d)]: one block of at most
  // 2001 squared entries.
  std::vector<std::int32_t> traza;
  traza.reserve(static_cast<std::size_t>((tope + 1) * (tope + 1)));  // pages are touched only as used
  std::int64_t fin_d = -1;
  for (std::int64_t d = 0; d <= tope && fin_d < 0; ++d) {
    traza.insert(traza.end(), v.begin() + (off - d), v.begin() + (off + d + 1));
    for (std::int64_t k = -d; k <= d; k += 2) {
      std::int64_t x = (k == -d || (k != d && v[off + k - 1] < v[off + k + 1])) ? v[off + k + 1] : v[off + k - 1] + 1;
      std::int64_t y = x - k;
      while (x < n && y < m && A(x) == B(y)) ++x, ++y;
      v[off + k] = x;
      if (x >= n && y >= m) {
        fin_d = d;
        break;
      }
    }
  }
  if (fin_d < 0) return par;  // too different: the whole middle is one region
  // Walk the trace back from (n, m).
  std::int64_t x = n, y = m;
  for (std::int64_t d = fin_d; d > 0; --d) {
    const std::int32_t* prev = traza.data() + d * d;  // values after step d - 1, for k in [-d, d]
    auto at = [&](std::int64_t k) -> std::int64_t { return prev[k + d]; };
    const std::int64_t k = x - y;
    const bool abajo = k == -d || (k != d && at(k - 1) < at(k + 1));
    const std::int64_t kp = abajo ? k + 1 : k - 1;
    const std::int64_t xp = at(kp), yp = xp - kp;
    const std::int64_t xs = abajo ? xp : xp + 1;  // where the snake of step d began
    while (x > xs) --x, --y, par[pre + x] = pre + y;
    x = xp, y = yp;
  }
  while (x > 0 && y > 0) --x, --y, par[pre + x] = pre + y;
  return par;
}

// Among the edit scripts of one length, the one that ends each run of changed lines on
// the last of a series of equal lines it could end on: a run slides down while the line
// after it equals its first, then back up only as far as needed to end where a run of
// the other text's changes ends (a replacement kept in one piece). A line both versions
// keep between two nearby edits then stays between them, where the shortest script
// alone might have taken it into one edit and joined the two. `cambio` flags the changed
// lines of `x`, `otro` those of the other text, each with one unchanged entry before and
// after (sentinels); runs of both correspond one to one, between consecutive kept lines.
void deslizar(const std::vector<std::uint32_t>& x, std::vector<char>& cambio, std::vector<char>& otro) {
  const std::int64_t nx = static_cast<std::int64_t>(x.size());
  const std::int64_t no = static_cast<std::int64_t>(otro.size()) - 2;
  auto c = [&](std::int64_t i) -> char& { return cambio[static_cast<std::size_t>(i + 1)]; };
  auto o = [&](std::int64_t i) -> char& { return otro[static_cast<std::size_t>(i + 1)]; };
  struct Grupo {
    std::int64_t ini = 0, fin = 0;
  };
  auto siguiente = [](auto& f, std::int64_t total, Grupo& g) {
    if (g.fin == total) return false;
    g.ini = g.fin + 1;
    for (g.fin = g.ini; f(g.fin); ++g.fin) {
    }
    return true;
  };
  auto previo = [](auto& f, Grupo& g) {
    if (g.ini == 0) return false;
    g.fin = g.ini - 1;
    for (g.ini = g.fin; f(g.ini - 1); --g.ini) {
    }
    return true;
  };
  auto bajar = [&](Grupo& g) {
    if (g.fin < nx && x[static_cast<std::size_t>(g.ini)] == x[static_cast<std::size_t>(g.fin)]) {
      c(g.ini++) = 0;
      c(g.fin++) = 1;
      while (c(g.fin)) ++g.fin;
      return true;
    }
    return false;
  };
  auto subir = [&](Grupo& g) {
    if (g.ini > 0 && x[static_cast<std::size_t>(g.ini - 1)] == x[static_cast<std::size_t>(g.fin - 1)]) {
      c(--g.ini) = 1;
      c(--g.fin) = 0;
      while (c(g.ini - 1)) --g.ini;
      return true;
    }
    return false;
  };
  Grupo g, go;
  while (c(g.fin)) ++g.fin;
  while (o(go.fin)) ++go.fin;
  for (;;) {
    if (g.fin != g.ini) {
      std::int64_t tam = 0, fin_temprano = 0, fin_con_otro = -1;
      bool sincronia = true;
      do {
        tam = g.fin - g.ini;
        fin_con_otro = -1;
        while (subir(g)) sincronia = sincronia && previo(o, go);
        fin_temprano = g.fin;
        if (go.fin > go.ini) fin_con_otro = g.fin;
        while (bajar(g)) {
          sincronia = sincronia && siguiente(o, no, go);
          if (go.fin > go.ini) fin_con_otro = g.fin;
        }
      } while (tam != g.fin - g.ini);
      if (!sincronia) return;  // not two views of one script: leave the rest as it is
      if (g.fin != fin_temprano && fin_con_otro != -1)
        while (go.fin == go.ini) {
          if (!subir(g) || !previo(o, go)) return;
        }
    }
    if (!siguiente(c, nx, g) || !siguiente(o, no, go)) break;
  }
}

// The pairs of `emparejar`, every run of changes slid (deslizar) in both texts.
void compactar(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b, std::vector<std::int64_t>& par) {
  std::vector<char> ca(a.size() + 2, 1), cb(b.size() + 2, 1);
  ca[0] = ca[a.size() + 1] = cb[0] = cb[b.size() + 1] = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (par[i] >= 0) ca[i + 1] = 0, cb[static_cast<std::size_t>(par[i]) + 1] = 0;
  deslizar(a, ca, cb);
  deslizar(b, cb, ca);
  std::size_t j = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    par[i] = -1;
    if (ca[i + 1]) continue;
    while (j < b.size() && cb[j + 1]) ++j;
    if (j == b.size()) return;  // cannot happen: both keep as many lines
    par[i] = static_cast<std::int64_t>(j++);
  }
}

// ---- regions ----

void lado(std::string& out, const std::vector<std::string_view>& ls, std::int64_t desde, std::int64_t hasta) {
  for (std::int64_t i = desde; i < hasta; ++i) out.append(ls[i]);
  if (!out.empty() && out.back() != '\n' && hasta > desde) out.push_back('\n');
}

bool iguales(const std::vector<std::uint32_t>& x, std::int64_t xd, std::int64_t xh, const std::vector<std::uint32_t>& y,
             std::int64_t yd, std::int64_t yh) {
  return xh - xd == yh - yd && std::equal(x.begin() + xd, x.begin() + xh, y.begin() + yd);
}

// The merge of the regions between anchors (base lines both sides' pairings keep).
MergeLineas regiones(const std::vector<std::string_view>& lb, const std::vector<std::string_view>& li,
                     const std::vector<std::string_view>& ld, const std::vector<std::uint32_t>& nb,
                     const std::vector<std::uint32_t>& ni, const std::vector<std::uint32_t>& nd,
                     const std::vector<std::int64_t>& pi, const std::vector<std::int64_t>& pd, const Rotulos& rotulos) {
  MergeLineas r;
  const std::int64_t tb = static_cast<std::int64_t>(lb.size());
  std::int64_t ob = 0, oi = 0, od = 0;
  for (;;) {
    // The next base line both sides kept, from `ob` on: an anchor.
    std::int64_t b = ob;
    while (b < tb && (pi[b] < 0 || pd[b] < 0)) ++b;
    const std::int64_t fi = b < tb ? pi[b] : static_cast<std::int64_t>(li.size());
    const std::int64_t fd = b < tb ? pd[b] : static_cast<std::int64_t>(ld.size());
    if (b > ob || fi > oi || fd > od) {
      // The region between anchors: base[ob, b), left[oi, fi), right[od, fd).
      const bool izq_igual = iguales(ni, oi, fi, nb, ob, b), der_igual = iguales(nd, od, fd, nb, ob, b);
      if (izq_igual) {
        for (std::int64_t k = od; k < fd; ++k) r.texto.append(ld[k]);
      } else if (der_igual || iguales(ni, oi, fi, nd, od, fd)) {
        for (std::int64_t k = oi; k < fi; ++k) r.texto.append(li[k]);
      } else {
        ++r.conflictos;
        if (!r.texto.empty() && r.texto.back() != '\n') r.texto.push_back('\n');
        r.texto += "<<<<<<< " + rotulos.izquierda + "\n";
        lado(r.texto, li, oi, fi);
        r.texto += "||||||| " + rotulos.base + "\n";
        lado(r.texto, lb, ob, b);
        r.texto += "=======\n";
        lado(r.texto, ld, od, fd);
        r.texto += ">>>>>>> " + rotulos.derecha + "\n";
      }
    }
    if (b >= tb) break;
    r.texto.append(lb[b]);  // kept by both: the base's bytes are each side's
    ob = b + 1, oi = fi + 1, od = fd + 1;
  }
  return r;
}

// Lines as numbers: equal numbers for byte-equal lines, across every text numbered by
// one instance, which keeps views of the lines: the texts must outlive it.
struct Numeros {
  std::unordered_map<std::string_view, std::uint32_t> numeros;
  std::vector<std::uint32_t> operator()(const std::vector<std::string_view>& ls) {
    std::vector<std::uint32_t> out;
    out.reserve(ls.size());
    for (auto l : ls) out.push_back(numeros.try_emplace(l, static_cast<std::uint32_t>(numeros.size())).first->second);
    return out;
  }
};

}  // namespace

MergeLineas merge_lineas(std::string_view base, std::string_view izquierda, std::string_view derecha,
                         const Rotulos& rotulos) {
  const std::vector<std::string_view> lb = lineas_de(base), li = lineas_de(izquierda), ld = lineas_de(derecha);
  Numeros numerar;
  const auto nb = numerar(lb), ni = numerar(li), nd = numerar(ld);
  const auto pi0 = emparejar(nb, ni), pd0 = emparejar(nb, nd);
  auto pi = pi0, pd = pd0;
  compactar(nb, ni, pi);
  compactar(nb, nd, pd);
  // The scripts slid (compactar) are the first choice; where their merge conflicts and
  // the scripts as found merge with fewer conflicts, those: both pair each side with the
  // base at the least cost, so either merge is one of that side's edits against the other's.
  MergeLineas r = regiones(lb, li, ld, nb, ni, nd, pi, pd, rotulos);
  if (r.conflictos != 0 && (pi != pi0 || pd != pd0)) {
    MergeLineas otra = regiones(lb, li, ld, nb, ni, nd, pi0, pd0, rotulos);
    if (otra.conflictos < r.conflictos) r = std::move(otra);
  }
  return r;
}

std::vector<std::int64_t> pares_de_lineas(std::string_view base, std::string_view otro) {
  const std::vector<std::string_view> lb = lineas_de(base), lo = lineas_de(otro);
  Numeros numerar;
  const auto nb = numerar(lb), no = numerar(lo);
  auto par = emparejar(nb, no);
  compactar(nb, no, par);
  return par;
}

}  // namespace corla_merge
