#pragma once
// kardo::meta::Meta — the directory of trees: tree name -> root page id, the content of
// page 0. Record: the entries in ascending name order, each the name (varint length and
// bytes) and the root as a varint; no count, no terminator (ends with the input).
// Plain value; copies share the name bytes.

#include <cstdint>
#include <map>
#include <optional>

#include "kardo/ivec.hpp"
#include "kardo/result.hpp"
#include "kardo/serialization.hpp"

namespace kardo::meta {

class Meta {
 public:
  std::optional<std::uint64_t> get_root(Bytes name) const;
  // Inserts or replaces; the previous root, if any.
  std::optional<std::uint64_t> set_root(IVec name, std::uint64_t root);
  // Removes; the removed root, if any.
  std::optional<std::uint64_t> del_root(Bytes name);
  std::map<IVec, std::uint64_t> tenants() const { return roots_; }
  std::uint64_t rss() const;  // sum of name length + 8

  std::uint64_t serialized_size() const;
  void serialize_into(serialization::Out& buf) const;
  // Reads the whole rest of `buf`; a later duplicate name replaces an earlier one.
  static Result<Meta> deserialize(serialization::In& buf);

  std::string debug() const;
  friend bool operator==(const Meta&, const Meta&) = default;

 private:
  std::map<IVec, std::uint64_t> roots_;
};

}  // namespace kardo::meta
