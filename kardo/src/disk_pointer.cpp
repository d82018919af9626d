/*
 * Encodes a disk pointer as a one-byte kind, a varint offset and, for a blob, an eight-byte LSN.
 * serialized_size must stay in step with what serialize_into writes.
 */
#include "kardo/disk_pointer.hpp"

#include "kardo/fatal.hpp"
#include "kardo/serialization.hpp"

namespace kardo::pagecache::disk_pointer {

DiskPtr::BlobRef DiskPtr::blob() const {
  if (kind_ != Kind::Blob) fatal("blob called on Internal disk pointer");
  return {offset_, lsn_};
}

// With an offset that fits a one-byte varint, an inline pointer takes 2 bytes and a blob pointer 1
// + 1 + 8 = 10.
std::uint64_t DiskPtr::serialized_size() const {
  return 1 + serialization::varint_size(offset_) + (kind_ == Kind::Blob ? 8 : 0);
}

void DiskPtr::serialize_into(std::span<std::uint8_t>& buf) const {
  serialization::write_u8(buf, kind_ == Kind::Inline ? 0 : 1);
  serialization::write_varint(buf, offset_);
  if (kind_ == Kind::Blob) serialization::write_i64(buf, lsn_);
}

std::string DiskPtr::debug() const {
  if (kind_ == Kind::Inline) return "Inline(" + std::to_string(offset_) + ")";
  return "Blob(" + std::to_string(offset_) + ", " + std::to_string(lsn_) + ")";
}

}  // namespace kardo::pagecache::disk_pointer
