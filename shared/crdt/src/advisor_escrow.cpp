/*
 * Holds the non-template code of three small namespaces: picking out the operations that need
 * coordination, splitting a quantity by weights in exact integer arithmetic, and wording wire
 * errors.
 */
#include "crdt/advisor.hpp"
#include "crdt/escrow.hpp"
#include "crdt/wire.hpp"

namespace crdt::advisor {

std::optional<std::vector<Knot>> analyze(const std::vector<OpDescriptor>& ops) {
  std::vector<Knot> out;
  for (const auto& op : ops)
    if (!op.exempt && op.ids.size() >= 2) out.push_back(Knot{op.name, op.ids});
  if (out.empty()) return std::nullopt;
  return out;
}

// An empty list of operations counts as coordination free.
bool is_coordination_free(const std::vector<OpDescriptor>& ops) { return !analyze(ops).has_value(); }

}  // namespace crdt::advisor

namespace crdt::escrow {

std::string_view texto(EscrowError e) {
  return e == EscrowError::DivisorCero ? "divisor cero" : "reparto desbordado";
}

// Shares round down, so their sum can fall short of `total`: weights 1 and 2 with total 10 and
// divisor 3 give 3 and 6, leaving 1 for the caller to handle.
std::expected<std::vector<std::uint64_t>, EscrowError> repartir(const std::vector<std::uint64_t>& pesos, u128 total,
                                                                u128 divisor) {
  if (divisor == 0) return std::unexpected(EscrowError::DivisorCero);
  constexpr u128 kMax128 = ~static_cast<u128>(0);
  std::vector<std::uint64_t> out;
  out.reserve(pesos.size());
  for (std::uint64_t w : pesos) {
    // Tested by division before multiplying, since the product itself would wrap silently; a zero
    // weight skips the test, which would divide by it.
    if (w != 0 && total > kMax128 / w) return std::unexpected(EscrowError::Desborde);
    const u128 parte = static_cast<u128>(w) * total / divisor;
    if (parte > UINT64_MAX) return std::unexpected(EscrowError::Desborde);
    out.push_back(static_cast<std::uint64_t>(parte));
  }
  return out;
}

}  // namespace crdt::escrow

namespace crdt::wire {

std::string WireError::texto() const {
  return (tipo_ == Tipo::Codificar ? "codificar estado CRDT: " : "decodificar estado CRDT: ") + mensaje_;
}

}  // namespace crdt::wire
