#pragma once
// The engine's own record encoding (for its log, snapshots, blob files): fixed-width
// little-endian integers, the engine varint (NOT base-128: 0-240 one byte, 241-2287
// two, 249 + 2 bytes big-endian up to 67823, then 250..255 + 3..8 bytes little-endian),
// length-prefixed byte strings, and sequences that run to the end of their buffer.
//
// Writers put bytes at the front of an `Out` region and advance it; the region must
// hold what `serialized_size` promised (a short region stops the program). Readers
// consume an `In` region from the front and return the corruption error without
// location when input runs out; they never read past the end.
//
// Record types expose `serialized_size()`, `serialize_into(Out&)` and a static
// `deserialize(In&)`; `serialize(x)` builds a vector of exactly the record's size.

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "kardo/ivec.hpp"
#include "kardo/result.hpp"

namespace kardo::serialization {

using Out = std::span<std::uint8_t>;
using In = std::span<const std::uint8_t>;

// Advances `buf` by `amount`; stops the program when fewer bytes are left.
void scoot(Out& buf, std::size_t amount);

// --- variable-length unsigned integer -------------------------------------------------
namespace detail {
std::uint64_t varint_size_any(std::uint64_t value);
void write_varint_any(Out& buf, std::uint64_t value);
}  // namespace detail
// One-byte values (lengths of keys and values, most page ids) take the inline path:
// a node's encoding is mostly these.
inline std::uint64_t varint_size(std::uint64_t value) { return value < 241 ? 1 : detail::varint_size_any(value); }
inline void write_varint(Out& buf, std::uint64_t value) {
  if (value < 241 && !buf.empty()) {
    buf[0] = static_cast<std::uint8_t>(value);
    buf = buf.subspan(1);
    return;
  }
  detail::write_varint_any(buf, value);
}
Result<std::uint64_t> read_varint(In& buf);
// Encodes `value` at `out`, which has room for 9 bytes, as write_varint would; returns
// the number of bytes (for callers that put several fields together before copying).
std::size_t encode_varint(std::uint8_t* out, std::uint64_t value);

// --- fixed-width and small types --------------------------------------------------------
void write_u8(Out& buf, std::uint8_t value);
Result<std::uint8_t> read_u8(In& buf);
void write_bool(Out& buf, bool value);
Result<bool> read_bool(In& buf);  // 0 false, any other byte true
void write_u32(Out& buf, std::uint32_t value);
Result<std::uint32_t> read_u32(In& buf);
void write_i64(Out& buf, std::int64_t value);
Result<std::int64_t> read_i64(In& buf);

// --- the three optional forms ----------------------------------------------------------
// Optional u64: varint 0 = none, value + 1 otherwise (2^64-1 has no encoding).
std::uint64_t opt_u64_size(std::optional<std::uint64_t> value);
void write_opt_u64(Out& buf, std::optional<std::uint64_t> value);
Result<std::optional<std::uint64_t>> read_opt_u64(In& buf);
// Optional non-zero u64 (page ids): varint 0 = none, the value itself otherwise.
std::uint64_t opt_nonzero_u64_size(std::optional<std::uint64_t> value);
void write_opt_nonzero_u64(Out& buf, std::optional<std::uint64_t> value);
Result<std::optional<std::uint64_t>> read_opt_nonzero_u64(In& buf);
// Optional i64: 8 bytes; 0 = none, value + 1 for value >= 0, the value when negative.
void write_opt_i64(Out& buf, std::optional<std::int64_t> value);
Result<std::optional<std::int64_t>> read_opt_i64(In& buf);

// --- byte strings ------------------------------------------------------------------------
std::uint64_t ivec_size(Bytes bytes);
namespace detail {
void write_ivec_any(Out& buf, Bytes bytes);
}  // namespace detail
// Strings under 241 bytes (a one-byte length) take the inline path: a leaf's record is
// mostly its keys and values, written one after another.
[[gnu::always_inline]] inline void write_ivec(Out& buf, Bytes bytes) {
  const std::size_t n = bytes.size();
  if (n < 241 && n < buf.size()) {
    buf[0] = static_cast<std::uint8_t>(n);
    if (n != 0) std::memcpy(buf.data() + 1, bytes.data(), n);
    buf = buf.subspan(n + 1);
    return;
  }
  detail::write_ivec_any(buf, bytes);
}
Result<IVec> read_ivec(In& buf);  // length checked against the input before allocating
// The same when `buf` lies inside `whole`: a string too long to be inline becomes a
// window into `whole`'s buffer (shared, not copied), so it keeps that buffer alive.
Result<IVec> read_ivec_view(In& buf, const IVec& whole);

// --- disk pointer -----------------------------------------------------------------------
// Corruption when fewer than 2 bytes are left, the tag is not 0 or 1, or a blob's LSN is
// cut short.
Result<pagecache::disk_pointer::DiskPtr> read_disk_ptr(In& buf);

// --- sequences ---------------------------------------------------------------------------
// Writes each (name, varint) pair in ascending key order.
void serialize_2tuple_sequence(const std::map<IVec, std::uint64_t>& map, Out& buf);

// One fragment of a snapshot's page state: (LSN, where it lives, its size on disk).
struct FragmentTriple {
  std::int64_t lsn;
  pagecache::disk_pointer::DiskPtr ptr;
  std::uint64_t size;
  friend bool operator==(const FragmentTriple&, const FragmentTriple&) = default;
};
std::uint64_t fragment_triple_size(const FragmentTriple& triple);
// Writes each triple as its LSN (8 bytes), the disk pointer's record and a varint size.
void serialize_3tuple_ref_sequence(std::span<const FragmentTriple> triples, Out& buf);
Result<FragmentTriple> read_fragment_triple(In& buf);

// Iterator over a read region yielding decoded items until the region is empty; a
// failing item is yielded once as its error and ends the sequence.
template <class T>
class ConsumeSequence {
 public:
  using Reader = Result<T> (*)(In&);
  ConsumeSequence(In buf, Reader read) : buf_(buf), read_(read) {}
  // The next item, its error, or none at the end.
  std::optional<Result<T>> next() {
    if (done_ || buf_.empty()) return std::nullopt;
    Result<T> item = read_(buf_);
    if (!item) done_ = true;
    return item;
  }

 private:
  In buf_;
  Reader read_;
  bool done_ = false;
};

// Reads at most `count` items with `read`, stopping early without error when the input
// ends; the first failing item fails the whole run. Never reserves more slots than the
// input could hold (every item takes at least one byte).
// `C` is the container (a vector of T with any allocator).
template <class T, class C = std::vector<T>, class F>
Result<C> read_counted(In& buf, std::uint64_t count, F&& read) {
  C out;
  out.reserve(static_cast<std::size_t>(count < buf.size() ? count : buf.size()));
  for (std::uint64_t i = 0; i < count && !buf.empty(); ++i) {
    auto item = read(buf);
    if (!item) return std::unexpected(std::move(item.error()));
    out.push_back(std::move(*item));
  }
  return out;
}

// Reads items until the input is empty; the first failing item fails the whole run.
template <class T, class F>
Result<std::vector<T>> read_to_end(In& buf, F&& read) {
  std::vector<T> out;
  while (!buf.empty()) {
    auto item = read(buf);
    if (!item) return std::unexpected(std::move(item.error()));
    out.push_back(std::move(*item));
  }
  return out;
}

// A vector of exactly the record's size holding its bytes.
template <class T>
std::vector<std::uint8_t> serialize(const T& record) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(record.serialized_size()));
  Out region(out);
  record.serialize_into(region);
  return out;
}

}  // namespace kardo::serialization
