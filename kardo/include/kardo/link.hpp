#pragma once
// kardo::Link — one delta appended to a tree page instead of rewriting the node.
// Keys of Set and Del are stored keys (without the node's prefix). Plain value;
// copies share key and value bytes.
//
// Record: tag byte (0 Set, 1 Del, 2 ParentMergeIntention, 3 ParentMergeConfirm,
// 4 ChildMergeCap, 5 ParentSplit), then Set: key, value; Del: key; ParentMergeIntention:
// varint pid; ParentSplit: the separator (a full key), varint pid of the new child.
// ParentSplit is written only into a directory of the current format (see
// `needs_current_format` and config.hpp).

#include <cstdint>
#include <string>

#include "kardo/ivec.hpp"
#include "kardo/result.hpp"
#include "kardo/serialization.hpp"

namespace kardo {

class Link {
 public:
  enum class Kind : std::uint8_t { Set, Del, ParentMergeIntention, ParentMergeConfirm, ChildMergeCap, ParentSplit };

  static Link set(IVec key, IVec value) { return Link(Kind::Set, std::move(key), std::move(value), 0); }
  static Link del(IVec key) { return Link(Kind::Del, std::move(key), IVec(), 0); }
  static Link parent_merge_intention(std::uint64_t child) {
    return Link(Kind::ParentMergeIntention, IVec(), IVec(), child);
  }
  static Link parent_merge_confirm() { return Link(Kind::ParentMergeConfirm, IVec(), IVec(), 0); }
  static Link child_merge_cap() { return Link(Kind::ChildMergeCap, IVec(), IVec(), 0); }
  // In an index node: a child split at full key `at`, its right half in page `child`.
  static Link parent_split(IVec at, std::uint64_t child) {
    return Link(Kind::ParentSplit, std::move(at), IVec(), child);
  }
  // True for the kinds the 0.34 format does not have.
  bool needs_current_format() const { return kind_ == Kind::ParentSplit; }

  Kind kind() const { return kind_; }
  const IVec& key() const { return key_; }      // Set, Del; ParentSplit: the separator
  const IVec& value() const { return value_; }  // Set
  std::uint64_t child() const { return child_; }  // ParentMergeIntention, ParentSplit

  std::uint64_t serialized_size() const;
  void serialize_into(serialization::Out& buf) const;
  static Result<Link> deserialize(serialization::In& buf);

  // "Set([1], [2])", "Del([1])", "ParentMergeIntention(7)", "ParentMergeConfirm",
  // "ParentSplit([1], 7)", ...
  std::string debug() const;

  friend bool operator==(const Link&, const Link&) = default;

 private:
  Link(Kind kind, IVec key, IVec value, std::uint64_t child)
      : kind_(kind), key_(std::move(key)), value_(std::move(value)), child_(child) {}
  Kind kind_;
  IVec key_;
  IVec value_;
  std::uint64_t child_;
};

}  // namespace kardo
