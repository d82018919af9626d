#pragma once
// Coordination advisor: tells whether a set of operations can run on replicas without
// coordination, naming the ones that cannot (knots: not exempt and touching two or more
// identifiers).
// Threads: pure functions.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace crdt::advisor {

struct OpDescriptor {
  std::string name;
  std::vector<std::uint64_t> ids;  // identifiers the operation involves
  bool exempt = false;             // true keeps it out of the knots whatever its ids
  bool operator==(const OpDescriptor&) const = default;
};

struct Knot {
  std::string name;
  std::vector<std::uint64_t> ids;
  bool operator==(const Knot&) const = default;
};

// The knots in input order; none (not an empty list) when there is no knot.
std::optional<std::vector<Knot>> analyze(const std::vector<OpDescriptor>& ops);
bool is_coordination_free(const std::vector<OpDescriptor>& ops);

}  // namespace crdt::advisor
