#pragma once
// Per-merge caches over the (read-only) input trees: structure hashes by node address,
// sorted bags and signature keys. Results equal the uncached functions of identidad.hpp.
// Lives for one merge; nodes must not move or change meanwhile.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "corla_merge/identidad.hpp"

namespace corla_merge::detalle {

// Table sizes past which the quadratic pairing gives way to a bounded one.
inline constexpr std::size_t kMaxCeldas = std::size_t{1} << 24;       // exact pairs
inline constexpr std::size_t kMaxCeldasHueco = std::size_t{1} << 22;  // one gap
// Bag elements compared by similarity within one pairing, past which no more pairs are
// made by similarity (keeps a gap of large subtrees from going cubic).
inline constexpr std::uint64_t kPresupuestoSimilitud = 200'000'000;

class Memo {
 public:
  std::uint64_t hash(const SemanticNode& n);
  bool iguales(const SemanticNode& a, const SemanticNode& b);
  const std::vector<std::uint64_t>& bolsa_ordenada(const SemanticNode& n);
  const std::optional<std::string>& clave(const SemanticNode& n);
  // similitud() of identidad.hpp; counts its bag work against `presupuesto` and returns
  // 0.0 once that is spent.
  double similitud(const SemanticNode& a, const SemanticNode& b, std::uint64_t& presupuesto);
  // Drops the bags and keys (the hashes stay); called between child lists.
  void soltar();
  // Room for the hashes of `nodos` nodes.
  void reservar(std::size_t nodos) { hashes_.reserve(nodos); }

 private:
  std::unordered_map<const SemanticNode*, std::uint64_t> hashes_;
  std::unordered_map<const SemanticNode*, std::vector<std::uint64_t>> bolsas_;
  std::unordered_map<const SemanticNode*, std::optional<std::string>> claves_;
};

Pares emparejar(std::span<const SemanticNode> base, std::span<const SemanticNode> otro, Memo& memo);

// The same, where an exact pair also needs equal `notas` (one per child of each list, or
// both empty for none): what a child's line says of it beside its nodes.
Pares emparejar(std::span<const SemanticNode> base, std::span<const SemanticNode> otro, Memo& memo,
                std::span<const std::string_view> notas_base, std::span<const std::string_view> notas_otro);

// Positions in `pares`, ascending, of a longest run whose second components strictly
// increase (patience sorting with back links).
std::vector<std::size_t> creciente_mas_larga(const Pares& pares);

}  // namespace corla_merge::detalle
