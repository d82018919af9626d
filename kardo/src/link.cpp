/*
 * Encodes a link as one tag byte followed by the fields its kind carries, and reads it back.
 * serialized_size, serialize_into and deserialize each spell out the same layout, so a change to
 * one kind has to be made in all three. Input that cannot be read comes back as an error, not as a
 * half-filled link.
 */
#include "kardo/link.hpp"

namespace kardo {

namespace ser = serialization;

// Has to equal the number of bytes serialize_into writes: for a ParentSplit that is the tag, then
// the key, then the child as a varint.
std::uint64_t Link::serialized_size() const {
  switch (kind_) {
    case Kind::Set: return 1 + ser::ivec_size(key_) + ser::ivec_size(value_);
    case Kind::Del: return 1 + ser::ivec_size(key_);
    case Kind::ParentMergeIntention: return 1 + ser::varint_size(child_);
    case Kind::ParentSplit: return 1 + ser::ivec_size(key_) + ser::varint_size(child_);
    case Kind::ParentMergeConfirm:
    case Kind::ChildMergeCap: return 1;
  }
  return 1;
}

void Link::serialize_into(ser::Out& buf) const {
  // The enumerator's number is the stored tag, and deserialize matches it against the literals 0
  // to 5, so renumbering Kind would make stored links read back as another kind.
  ser::write_u8(buf, static_cast<std::uint8_t>(kind_));
  switch (kind_) {
    case Kind::Set:
      ser::write_ivec(buf, key_);
      ser::write_ivec(buf, value_);
      break;
    case Kind::Del: ser::write_ivec(buf, key_); break;
    case Kind::ParentMergeIntention: ser::write_varint(buf, child_); break;
    case Kind::ParentSplit:
      ser::write_ivec(buf, key_);
      ser::write_varint(buf, child_);
      break;
    case Kind::ParentMergeConfirm:
    case Kind::ChildMergeCap: break;
  }
}

Result<Link> Link::deserialize(ser::In& buf) {
  // Each read moves `buf` forward, so fields must be read in the order they were written. After an
  // error `buf` may stand partway through the link.
  auto tag = ser::read_u8(buf);
  if (!tag) return std::unexpected(std::move(tag.error()));
  switch (*tag) {
    case 0: {
      auto key = ser::read_ivec(buf);
      if (!key) return std::unexpected(std::move(key.error()));
      auto value = ser::read_ivec(buf);
      if (!value) return std::unexpected(std::move(value.error()));
      return Link::set(std::move(*key), std::move(*value));
    }
    case 1: {
      auto key = ser::read_ivec(buf);
      if (!key) return std::unexpected(std::move(key.error()));
      return Link::del(std::move(*key));
    }
    case 2: {
      auto pid = ser::read_varint(buf);
      if (!pid) return std::unexpected(std::move(pid.error()));
      return Link::parent_merge_intention(*pid);
    }
    case 3: return Link::parent_merge_confirm();
    case 4: return Link::child_merge_cap();
    case 5: {
      auto at = ser::read_ivec(buf);
      if (!at) return std::unexpected(std::move(at.error()));
      auto pid = ser::read_varint(buf);
      if (!pid) return std::unexpected(std::move(pid.error()));
      // A separator is never empty and page 0 is never a child.
      if (at->empty() || *pid == 0) return corruption();
      return Link::parent_split(std::move(*at), *pid);
    }
    default: return corruption();
  }
}

std::string Link::debug() const {
  switch (kind_) {
    case Kind::Set: return "Set(" + key_.debug() + ", " + value_.debug() + ")";
    case Kind::Del: return "Del(" + key_.debug() + ")";
    case Kind::ParentMergeIntention: return "ParentMergeIntention(" + std::to_string(child_) + ")";
    case Kind::ParentMergeConfirm: return "ParentMergeConfirm";
    case Kind::ChildMergeCap: return "ChildMergeCap";
    case Kind::ParentSplit: return "ParentSplit(" + key_.debug() + ", " + std::to_string(child_) + ")";
  }
  return {};
}

}  // namespace kardo
