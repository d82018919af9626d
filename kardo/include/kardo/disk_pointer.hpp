#pragma once
// kardo::pagecache::disk_pointer::DiskPtr — where a written page fragment lives: a
// message at a log offset (`Inline`), or a log message that only names a blob file
// (`Blob`, with the blob's LSN). Plain value.

#include <cstdint>
#include "kardo/expected.hpp"
#include <span>
#include <string>

namespace kardo::pagecache::disk_pointer {

class DiskPtr {
 public:
  enum class Kind : std::uint8_t { Inline, Blob };

  static DiskPtr new_inline(std::uint64_t offset) { return DiskPtr(Kind::Inline, offset, 0); }
  static DiskPtr new_blob(std::uint64_t offset, std::int64_t lsn) {
    return DiskPtr(Kind::Blob, offset, lsn);
  }

  Kind kind() const { return kind_; }
  bool is_inline() const { return kind_ == Kind::Inline; }
  bool is_blob() const { return kind_ == Kind::Blob; }
  std::uint64_t lid() const { return offset_; }
  struct BlobRef {
    std::uint64_t offset;
    std::int64_t lsn;
  };
  // (offset, lsn) of a Blob; stops the program on an Inline pointer.
  BlobRef blob() const;

  // Record: tag (0 Inline, 1 Blob), varint log offset, then for Blob the LSN as 8 bytes
  // little-endian. Decoding is in serialization.hpp (`read_disk_ptr`).
  std::uint64_t serialized_size() const;
  void serialize_into(std::span<std::uint8_t>& buf) const;

  // "Inline(4096)", "Blob(4096, 77824)"; the display form is the same.
  std::string debug() const;

  friend bool operator==(const DiskPtr& a, const DiskPtr& b) {
    return a.kind_ == b.kind_ && a.offset_ == b.offset_ && a.lsn_ == b.lsn_;
  }

 private:
  DiskPtr(Kind kind, std::uint64_t offset, std::int64_t lsn)
      : kind_(kind), offset_(offset), lsn_(lsn) {}
  Kind kind_;
  std::uint64_t offset_;
  std::int64_t lsn_;  // 0 for Inline
};

}  // namespace kardo::pagecache::disk_pointer
