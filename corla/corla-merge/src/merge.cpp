// Sections: merged nodes and conflicts / moves and gaps / ordered merge of children /
// order-insensitive merge of a file's top level / fusionar and merge3 / public helpers.
#include "corla_merge/merge.hpp"

#include <string>
#include <unordered_map>

#include "memo.hpp"

namespace corla_merge {

valor::ValorConflictuado<std::vector<SemanticNode>> Conflicto::a_valor() const {
  return valor::ValorConflictuado<std::vector<SemanticNode>>::conflicto3(base, izquierda, derecha);
}

std::vector<std::size_t> hijo_de(const std::vector<std::size_t>& ruta, std::size_t indice) {
  std::vector<std::size_t> r = ruta;
  r.push_back(indice);
  return r;
}

Mapa mapa_de(std::size_t n, const Pares& pares) {
  Mapa m(n);
  for (auto [b, k] : pares) m[b] = k;
  return m;
}

namespace {

using detalle::Memo;
using Lista = std::span<const SemanticNode>;

// A node rebuilt from a base node: its kind, field, text and span, the given children,
// changed state (no span when the base node had none).
SemanticNode nodo_fusionado(const SemanticNode& base, std::vector<SemanticNode> hijos) {
  SemanticNode n;
  n.kind = base.kind;
  n.field = base.field;
  n.text = base.text;
  n.tramo = base.tramo;
  if (n.tramo) n.tramo->modificado = true;
  n.children = std::move(hijos);
  return n;
}

// First untaken side index, ascending, whose bucket key matches and `igual` holds. The
// cursor of a bucket only skips taken entries, which stay taken.
struct Cubetas {
  struct Cubeta {
    std::vector<std::size_t> indices;
    std::size_t cursor = 0;
  };
  template <class K>
  std::optional<std::size_t> primero(std::unordered_map<K, Cubeta>& mapa, const K& k, std::vector<bool>& tomado,
                                     auto&& igual) {
    auto it = mapa.find(k);
    if (it == mapa.end()) return std::nullopt;
    Cubeta& c = it->second;
    while (c.cursor < c.indices.size() && tomado[c.indices[c.cursor]]) ++c.cursor;
    for (std::size_t p = c.cursor; p < c.indices.size(); ++p) {
      std::size_t j = c.indices[p];
      if (!tomado[j] && igual(j)) return j;
    }
    return std::nullopt;
  }
};

std::unordered_map<std::uint64_t, Cubetas::Cubeta> cubetas_hash(Lista lado, Memo& memo) {
  std::unordered_map<std::uint64_t, Cubetas::Cubeta> m;
  for (std::size_t j = 0; j < lado.size(); ++j) m[memo.hash(lado[j])].indices.push_back(j);
  return m;
}

std::unordered_map<std::string, Cubetas::Cubeta> cubetas_clave(Lista lado, Memo& memo) {
  std::unordered_map<std::string, Cubetas::Cubeta> m;
  for (std::size_t j = 0; j < lado.size(); ++j)
    if (const auto& k = memo.clave(lado[j])) m[*k].indices.push_back(j);
  return m;
}

// ---- moves and gaps ----

Pares movimientos_con(Lista base, Lista lado, const Mapa& mapa, Memo& memo) {
  std::vector<bool> tomado(lado.size(), false);
  std::vector<std::size_t> huerfanos;
  for (std::size_t b = 0; b < base.size(); ++b) {
    if (mapa[b]) tomado[*mapa[b]] = true;
    else huerfanos.push_back(b);
  }
  Pares movs;
  if (huerfanos.empty()) return movs;
  Cubetas cub;
  auto por_hash = cubetas_hash(lado, memo);
  std::vector<bool> movido(base.size(), false);
  for (std::size_t b : huerfanos) {
    auto j = cub.primero(por_hash, memo.hash(base[b]), tomado,
                         [&](std::size_t k) { return memo.iguales(base[b], lado[k]); });
    if (j) {
      movs.emplace_back(b, *j);
      tomado[*j] = true;
      movido[b] = true;
    }
  }
  bool hace_falta = false;
  for (std::size_t b : huerfanos) hace_falta = hace_falta || (!movido[b] && memo.clave(base[b]));
  if (hace_falta) {
    auto por_clave = cubetas_clave(lado, memo);
    for (std::size_t b : huerfanos) {
      if (movido[b]) continue;
      const auto& k = memo.clave(base[b]);
      if (!k) continue;
      auto j = cub.primero(por_clave, *k, tomado, [](std::size_t) { return true; });
      if (j) {
        movs.emplace_back(b, *j);
        tomado[*j] = true;
      }
    }
  }
  return movs;
}

// Gap items as indices: a moved base child, or a side child only that side has.
struct Item {
  bool movido;
  std::size_t indice;  // base index when moved, side index otherwise
};

std::vector<std::vector<Item>> agregados_con(std::size_t n, std::size_t m, const Mapa& mapa, const Pares& movs) {
  std::vector<std::optional<std::size_t>> pareado(m), movido(m);
  for (std::size_t b = 0; b < n; ++b)
    if (mapa[b]) pareado[*mapa[b]] = b;
  for (auto [b, k] : movs) movido[k] = b;
  std::vector<std::vector<Item>> ag(n + 1);
  std::size_t g = 0;
  for (std::size_t k = 0; k < m; ++k) {
    if (pareado[k]) g = *pareado[k] + 1;
    else if (movido[k]) ag[g].push_back({true, *movido[k]});
    else ag[g].push_back({false, k});
  }
  return ag;
}

// ---- the merge ----

class Fusion {
 public:
  Fusion(std::vector<std::size_t>& ruta, std::vector<std::size_t>& rr, std::vector<Conflicto>& c)
      : ruta_(ruta), rr_(rr), conflictos_(c) {}

  SemanticNode fusionar(const SemanticNode& b, const SemanticNode& l, const SemanticNode& r) {
    if (memo_.iguales(l, r)) return l;
    if (memo_.iguales(b, l)) return r;
    if (memo_.iguales(b, r)) return l;
    if (misma_forma(b, l) && misma_forma(b, r) && profundidad_ < kMaxProfundidad) {
      ++profundidad_;
      SemanticNode n = b.kind == "source_file" ? conmutativo(b, l, r) : ordenado(b, l, r);
      --profundidad_;
      return n;
    }
    conflictos_.push_back(Conflicto{ruta_, {b}, {l}, {r}, rr_, 1});
    return l;
  }

 private:
  // The child merge of base child `bi` placed at merged position `pos`.
  SemanticNode fusionar_en(std::size_t bi, std::size_t pos, const SemanticNode& b, const SemanticNode& l,
                           const SemanticNode& r) {
    ruta_.push_back(bi);
    rr_.push_back(pos);
    SemanticNode n = fusionar(b, l, r);
    ruta_.pop_back();
    rr_.pop_back();
    return n;
  }

  // One side kept a base child the other deleted: dropped when unchanged, else a
  // modify/delete conflict that keeps the changed version.
  void uno_solo(std::size_t bi, const SemanticNode& b, const SemanticNode& v, bool es_izquierda,
                std::vector<SemanticNode>& hijos) {
    if (memo_.iguales(v, b)) return;
    Conflicto c{hijo_de(ruta_, bi), {b}, {}, {}, hijo_de(rr_, hijos.size()), 1};
    (es_izquierda ? c.izquierda : c.derecha).push_back(v);
    conflictos_.push_back(std::move(c));
    hijos.push_back(v);
  }

  // A base child by its two map entries: merged when both sides kept it, decided as a
  // deletion against a kept version when one did, dropped when neither did.
  void decidir(std::size_t bi, Lista B, Lista I, Lista D, const Mapa& mapa_i, const Mapa& mapa_d,
               std::vector<SemanticNode>& hijos) {
    if (mapa_i[bi] && mapa_d[bi])
      hijos.push_back(fusionar_en(bi, hijos.size(), B[bi], I[*mapa_i[bi]], D[*mapa_d[bi]]));
    else if (mapa_i[bi])
      uno_solo(bi, B[bi], I[*mapa_i[bi]], true, hijos);
    else if (mapa_d[bi])
      uno_solo(bi, B[bi], D[*mapa_d[bi]], false, hijos);
  }

  SemanticNode ordenado(const SemanticNode& base, const SemanticNode& izq, const SemanticNode& der) {
    Lista B = base.children, I = izq.children, D = der.children;
    const std::size_t n = B.size();
    Mapa mapa_i = mapa_de(n, detalle::emparejar(B, I, memo_));
    Mapa mapa_d = mapa_de(n, detalle::emparejar(B, D, memo_));
    Pares movs_i = movimientos_con(B, I, mapa_i, memo_);
    Pares movs_d = movimientos_con(B, D, mapa_d, memo_);
    auto ag_i = agregados_con(n, I.size(), mapa_i, movs_i);
    auto ag_d = agregados_con(n, D.size(), mapa_d, movs_d);
    std::vector<bool> movido_i(n, false), movido_d(n, false), emitido(n, false);
    for (auto [b, k] : movs_i) {
      mapa_i[b] = k;
      movido_i[b] = true;
    }
    for (auto [b, k] : movs_d) {
      mapa_d[b] = k;
      movido_d[b] = true;
    }
    std::vector<SemanticNode> hijos;
    hijos.reserve(std::max(I.size(), D.size()));
    auto emitir = [&](std::size_t g) {
      // Moved children first: the left's, then the right's.
      for (const auto* lista : {&ag_i[g], &ag_d[g]}) {
        for (const Item& it : *lista) {
          if (!it.movido || emitido[it.indice]) continue;
          std::size_t bi = it.indice;
          emitido[bi] = true;
          decidir(bi, B, I, D, mapa_i, mapa_d, hijos);
        }
      }
      std::vector<const SemanticNode*> L, R;
      for (const Item& it : ag_i[g])
        if (!it.movido) L.push_back(&I[it.indice]);
      for (const Item& it : ag_d[g])
        if (!it.movido) R.push_back(&D[it.indice]);
      auto anexar = [&](const std::vector<const SemanticNode*>& xs) {
        for (const auto* x : xs) hijos.push_back(*x);
      };
      if (R.empty()) return anexar(L);
      if (L.empty()) return anexar(R);
      bool iguales = L.size() == R.size();
      for (std::size_t k = 0; iguales && k < L.size(); ++k) iguales = memo_.iguales(*L[k], *R[k]);
      if (!iguales) {
        Conflicto c{ruta_, {}, {}, {}, hijo_de(rr_, hijos.size()), L.size()};
        for (const auto* x : L) c.izquierda.push_back(*x);
        for (const auto* x : R) c.derecha.push_back(*x);
        conflictos_.push_back(std::move(c));
      }
      anexar(L);
    };
    emitir(0);
    for (std::size_t b = 0; b < n; ++b) {
      if (!movido_i[b] && !movido_d[b]) decidir(b, B, I, D, mapa_i, mapa_d, hijos);
      emitir(b + 1);
    }
    return nodo_fusionado(base, std::move(hijos));
  }

  SemanticNode conmutativo(const SemanticNode& base, const SemanticNode& izq, const SemanticNode& der) {
    Lista B = base.children, I = izq.children, D = der.children;
    auto [mapa_i, tomado_i] = emparejar_con(B, I);
    auto [mapa_d, tomado_d] = emparejar_con(B, D);
    std::vector<SemanticNode> hijos;
    for (std::size_t b = 0; b < B.size(); ++b) decidir(b, B, I, D, mapa_i, mapa_d, hijos);
    const std::size_t inicio = hijos.size();
    std::vector<const SemanticNode*> altas_i;
    for (std::size_t k = 0; k < I.size(); ++k)
      if (!tomado_i[k]) {
        altas_i.push_back(&I[k]);
        hijos.push_back(I[k]);
      }
    for (std::size_t k = 0; k < D.size(); ++k) {
      if (tomado_d[k]) continue;
      const SemanticNode& y = D[k];
      bool repetido = false;
      for (const auto* x : altas_i) repetido = repetido || memo_.iguales(*x, y);
      if (repetido) continue;
      std::optional<std::size_t> p;
      if (const auto& ky = memo_.clave(y)) {
        for (std::size_t q = 0; q < altas_i.size() && !p; ++q) {
          const auto& kx = memo_.clave(*altas_i[q]);
          if (kx && *kx == *ky) p = q;
        }
      }
      if (p) {
        conflictos_.push_back(Conflicto{ruta_, {}, {*altas_i[*p]}, {y}, hijo_de(rr_, inicio + *p), 1});
        continue;
      }
      hijos.push_back(y);
    }
    memo_.soltar();
    return nodo_fusionado(base, std::move(hijos));
  }

 public:
  std::pair<Mapa, std::vector<bool>> emparejar_con(Lista B, Lista S) {
    Mapa mapa(B.size());
    std::vector<bool> tomado(S.size(), false);
    Cubetas cub;
    auto por_hash = cubetas_hash(S, memo_);
    for (std::size_t b = 0; b < B.size(); ++b) {
      auto j = cub.primero(por_hash, memo_.hash(B[b]), tomado,
                           [&](std::size_t k) { return memo_.iguales(B[b], S[k]); });
      if (j) {
        mapa[b] = *j;
        tomado[*j] = true;
      }
    }
    bool hace_falta = false;
    for (std::size_t b = 0; b < B.size(); ++b) hace_falta = hace_falta || (!mapa[b] && memo_.clave(B[b]));
    if (hace_falta) {
      auto por_clave = cubetas_clave(S, memo_);
      for (std::size_t b = 0; b < B.size(); ++b) {
        if (mapa[b]) continue;
        const auto& k = memo_.clave(B[b]);
        if (!k) continue;
        auto j = cub.primero(por_clave, *k, tomado, [](std::size_t) { return true; });
        if (j) {
          mapa[b] = *j;
          tomado[*j] = true;
        }
      }
    }
    std::uint64_t presupuesto = detalle::kPresupuestoSimilitud;
    for (std::size_t b = 0; b < B.size(); ++b) {
      if (mapa[b]) continue;
      double mejor = -1.0;
      std::optional<std::size_t> elegido;
      for (std::size_t k = 0; k < S.size(); ++k) {
        if (tomado[k]) continue;
        double s = memo_.similitud(B[b], S[k], presupuesto);
        if (s > mejor) {
          mejor = s;
          elegido = k;
        }
      }
      if (elegido && mejor >= 0.5) {
        mapa[b] = *elegido;
        tomado[*elegido] = true;
      }
    }
    return {std::move(mapa), std::move(tomado)};
  }

  Memo& memo() { return memo_; }

 private:
  Memo memo_;
  std::vector<std::size_t>& ruta_;
  std::vector<std::size_t>& rr_;
  std::vector<Conflicto>& conflictos_;
  std::size_t profundidad_ = 0;
};

}  // namespace

SemanticNode fusionar(const SemanticNode& base, const SemanticNode& izquierda, const SemanticNode& derecha,
                      std::vector<std::size_t>& ruta, std::vector<std::size_t>& ruta_resultado,
                      std::vector<Conflicto>& conflictos) {
  Fusion f(ruta, ruta_resultado, conflictos);
  return f.fusionar(base, izquierda, derecha);
}

ResultadoMerge merge3(const SemanticNode& base, const SemanticNode& izquierda, const SemanticNode& derecha) {
  ResultadoMerge r;
  std::vector<std::size_t> ruta, rr;
  Fusion f(ruta, rr, r.conflictos);
  f.memo().reservar(corla_core::ast::medir(base).nodos + corla_core::ast::medir(izquierda).nodos +
                    corla_core::ast::medir(derecha).nodos);
  r.arbol = f.fusionar(base, izquierda, derecha);
  return r;
}

// ---- public helpers ----

Pares movimientos(std::span<const SemanticNode> base, std::span<const SemanticNode> lado, const Mapa& mapa) {
  Memo memo;
  return movimientos_con(base, lado, mapa, memo);
}

std::vector<std::vector<Agregado>> agregados_por_ancla(std::span<const SemanticNode> lado, const Mapa& mapa,
                                                       const Pares& movs) {
  auto items = agregados_con(mapa.size(), lado.size(), mapa, movs);
  std::vector<std::vector<Agregado>> out(items.size());
  for (std::size_t g = 0; g < items.size(); ++g)
    for (const Item& it : items[g]) {
      if (it.movido) out[g].emplace_back(Movido{it.indice});
      else out[g].emplace_back(Nuevo{lado[it.indice]});
    }
  return out;
}

std::pair<Mapa, std::vector<bool>> emparejar_conmutativo(std::span<const SemanticNode> base,
                                                         std::span<const SemanticNode> lado) {
  std::vector<std::size_t> ruta, rr;
  std::vector<Conflicto> c;
  Fusion f(ruta, rr, c);
  return f.emparejar_con(base, lado);
}

}  // namespace corla_merge
