/*
 * Maps names to root numbers in IVec order and turns the map into bytes and back. Setting or
 * deleting a root hands back the number it displaced, with nullopt for a name that had none. The
 * byte form is a bare run of pairs.
 */
#include "kardo/meta.hpp"

namespace kardo::meta {

namespace ser = serialization;

static auto find(const std::map<IVec, std::uint64_t>& roots, Bytes name) {
  // The map is ordered by IVec; search with a temporary key (inline for short names).
  return roots.find(IVec(name));
}

std::optional<std::uint64_t> Meta::get_root(Bytes name) const {
  auto it = find(roots_, name);
  if (it == roots_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::uint64_t> Meta::set_root(IVec name, std::uint64_t root) {
  // For a name already present, try_emplace leaves the old number in place, so the exchange below
  // can return it: setting 9 over 5 gives back 5.
  auto [it, inserted] = roots_.try_emplace(std::move(name), root);
  if (inserted) return std::nullopt;
  return std::exchange(it->second, root);
}

std::optional<std::uint64_t> Meta::del_root(Bytes name) {
  auto it = find(roots_, name);
  if (it == roots_.end()) return std::nullopt;
  std::uint64_t old = it->second;
  roots_.erase(it);
  return old;
}

std::uint64_t Meta::rss() const {
  std::uint64_t total = 0;
  for (const auto& [name, root] : roots_) total += name.size() + 8;
  return total;
}

std::uint64_t Meta::serialized_size() const {
  std::uint64_t total = 0;
  for (const auto& [name, root] : roots_) total += ser::ivec_size(name) + ser::varint_size(root);
  return total;
}

void Meta::serialize_into(ser::Out& buf) const { ser::serialize_2tuple_sequence(roots_, buf); }

Result<Meta> Meta::deserialize(ser::In& buf) {
  Meta out;
  // No count is read, so buf must end where the map does: further bytes would be taken for another
  // pair. A repeated name keeps its last number.
  while (!buf.empty()) {
    auto name = ser::read_ivec(buf);
    if (!name) return std::unexpected(std::move(name.error()));
    auto root = ser::read_varint(buf);
    if (!root) return std::unexpected(std::move(root.error()));
    out.roots_.insert_or_assign(std::move(*name), *root);
  }
  return out;
}

std::string Meta::debug() const {
  std::string out = "Meta { roots: {";
  bool first = true;
  for (const auto& [name, root] : roots_) {
    if (!first) out += ", ";
    first = false;
    out += name.debug() + ": " + std::to_string(root);
  }
  return out + "} }";
}

}  // namespace kardo::meta
