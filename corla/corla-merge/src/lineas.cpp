// Sections: lines / one side's changes / merge.
#include "lineas.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace corla_merge::detalle {
namespace {

// ---- lines ----

std::vector<std::string_view> lineas_de(std::string_view t) {
  std::vector<std::string_view> out;
  std::size_t p = 0;
  while (p < t.size()) {
    std::size_t nl = t.find('\n', p);
    std::size_t fin = nl == std::string_view::npos ? t.size() : nl + 1;
    out.push_back(t.substr(p, fin - p));
    p = fin;
  }
  return out;
}

// ---- one side's changes ----

// Base lines [b0, b1) replaced by side lines [s0, s1).
struct Cambio {
  std::size_t b0, b1, s0, s1;
  bool izquierda;
};

// The side's changes in base order; false when the table would be too large.
bool cambios(const std::vector<std::string_view>& b, const std::vector<std::string_view>& s, bool izquierda,
             std::vector<Cambio>& out) {
  std::size_t pre = 0;
  while (pre < b.size() && pre < s.size() && b[pre] == s[pre]) ++pre;
  std::size_t suf = 0;
  while (suf < b.size() - pre && suf < s.size() - pre && b[b.size() - 1 - suf] == s[s.size() - 1 - suf]) ++suf;
  const std::size_t n = b.size() - pre - suf, m = s.size() - pre - suf;
  if (n == 0 && m == 0) return true;
  if (n == 0 || m == 0) {
    out.push_back({pre, pre + n, pre, pre + m, izquierda});
    return true;
  }
  if ((n + 1) > kMaxCeldasLineas / (m + 1)) return false;
  const std::size_t ancho = m + 1;
  std::vector<std::uint32_t> L((n + 1) * ancho, 0);
  for (std::size_t i = n; i-- > 0;)
    for (std::size_t j = m; j-- > 0;)
      L[i * ancho + j] = b[pre + i] == s[pre + j] ? L[(i + 1) * ancho + j + 1] + 1
                                                  : std::max(L[(i + 1) * ancho + j], L[i * ancho + j + 1]);
  std::size_t i = 0, j = 0, ci = 0, cj = 0;
  auto cerrar = [&]() {
    if (i > ci || j > cj) out.push_back({pre + ci, pre + i, pre + cj, pre + j, izquierda});
  };
  while (i < n && j < m) {
    if (b[pre + i] == s[pre + j]) {
      cerrar();
      ++i;
      ++j;
      ci = i;
      cj = j;
    } else if (L[(i + 1) * ancho + j] >= L[i * ancho + j + 1]) {
      ++i;
    } else {
      ++j;
    }
  }
  i = n;
  j = m;
  cerrar();
  return true;
}

}  // namespace

// ---- merge ----

std::optional<std::string> fusionar_lineas(std::string_view base, std::string_view izquierda,
                                           std::string_view derecha) {
  auto B = lineas_de(base), I = lineas_de(izquierda), D = lineas_de(derecha);
  std::vector<Cambio> cs;
  if (!cambios(B, I, true, cs) || !cambios(B, D, false, cs)) return std::nullopt;
  std::stable_sort(cs.begin(), cs.end(), [](const Cambio& a, const Cambio& b) { return a.b0 < b.b0; });
  std::string out;
  std::size_t pos = 0;  // next base line to copy
  // The lines a side gives base [g0, g1) when its changes in [k0, k1) of `cs` apply.
  auto version = [&](std::size_t g0, std::size_t g1, std::size_t k0, std::size_t k1, bool izq) {
    const auto& S = izq ? I : D;
    std::string v;
    std::size_t p = g0;
    for (std::size_t k = k0; k < k1; ++k) {
      const Cambio& c = cs[k];
      if (c.izquierda != izq) continue;
      for (; p < c.b0; ++p) v.append(B[p]);
      for (std::size_t x = c.s0; x < c.s1; ++x) v.append(S[x]);
      p = c.b1;
    }
    for (; p < g1; ++p) v.append(B[p]);
    return v;
  };
  for (std::size_t k = 0; k < cs.size();) {
    // A group: changes whose base ranges overlap or touch.
    std::size_t g0 = cs[k].b0, g1 = cs[k].b1, k1 = k + 1;
    bool ambos = false;
    while (k1 < cs.size() && cs[k1].b0 <= g1) {
      g1 = std::max(g1, cs[k1].b1);
      ambos = ambos || cs[k1].izquierda != cs[k].izquierda;
      ++k1;
    }
    for (; pos < g0; ++pos) out.append(B[pos]);
    std::string vi = version(g0, g1, k, k1, true);
    if (ambos) {
      if (vi != version(g0, g1, k, k1, false)) return std::nullopt;
      out.append(vi);
    } else {
      out.append(cs[k].izquierda ? vi : version(g0, g1, k, k1, false));
    }
    pos = g1;
    k = k1;
  }
  for (; pos < B.size(); ++pos) out.append(B[pos]);
  return out;
}

}  // namespace corla_merge::detalle
