#include <cstdio>
#include <cstdlib>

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

bool is_coordination_free(const std::vector<OpDescriptor>& ops) { return !analyze(ops).has_value(); }

}  // namespace crdt::advisor

namespace crdt::escrow {

std::vector<std::uint64_t> repartir(const std::vector<std::uint64_t>& pesos, u128 total, u128 divisor) {
  if (divisor == 0) {
    std::fputs("crdt::escrow::repartir: divisor cero\n", stderr);
    std::abort();
  }
  std::vector<std::uint64_t> out;
  out.reserve(pesos.size());
  for (std::uint64_t w : pesos) out.push_back(static_cast<std::uint64_t>(static_cast<u128>(w) * total / divisor));
  return out;
}

}  // namespace crdt::escrow

namespace crdt::wire {

std::string WireError::texto() const {
  return (tipo_ == Tipo::Codificar ? "codificar estado CRDT: " : "decodificar estado CRDT: ") + mensaje_;
}

}  // namespace crdt::wire
