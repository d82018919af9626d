/*
 * Encodes and decodes little-endian integers, variable-length integers, optionals, byte strings
 * and fragment records over a moving window of bytes. Writers fill the front of an Out span and
 * readers consume the front of an In span; both then shrink the span, so consecutive calls
 * continue where the last one stopped. Writing past the end is fatal, while malformed or short
 * input comes back as a corruption error. A composite reader that fails midway leaves its span
 * advanced past the fields already read, so callers should give up on that input.
 */
#include "kardo/serialization.hpp"

#include <cstring>

#include "kardo/fatal.hpp"

namespace kardo::serialization {

void scoot(Out& buf, std::size_t amount) {
  if (buf.size() < amount) fatal("assertion failed: buf.len() >= amount");
  buf = buf.subspan(amount);
}

static void put(Out& buf, const std::uint8_t* bytes, std::size_t n) {
  if (buf.size() < n) fatal("assertion failed: buf.len() >= amount");
  // An empty source may carry a null pointer, which memcpy must not receive even for zero bytes.
  if (n != 0) std::memcpy(buf.data(), bytes, n);
  buf = buf.subspan(n);
}

// Stores the low n bytes, least significant first; n must not exceed 8, the size of the scratch
// array.
static void put_le(Out& buf, std::uint64_t value, std::size_t n) {
  std::uint8_t bytes[8];
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  put(buf, bytes, n);
}

// Does no bounds check: callers make sure that n bytes, at most 8, are present.
static std::uint64_t get_le(In& buf, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t{buf[i]} << (8 * i);
  buf = buf.subspan(n);
  return v;
}

// These limits must match the branches of encode_varint, which takes its length from here for
// values of 67824 and above.
std::uint64_t detail::varint_size_any(std::uint64_t v) {
  if (v < 241) return 1;
  if (v < 2288) return 2;
  if (v < 67824) return 3;
  if (v < (1ull << 24)) return 4;
  if (v < (1ull << 32)) return 5;
  if (v < (1ull << 40)) return 6;
  if (v < (1ull << 48)) return 7;
  if (v < (1ull << 56)) return 8;
  return 9;
}

// Small values keep to one byte, and the first byte alone tells the total length. For example 2287
// gives a = 2047, stored as 248, 255, and 67824 gives 250 followed by F0 08 01 in hex. The caller
// provides up to 9 bytes of room.
std::size_t encode_varint(std::uint8_t* out, std::uint64_t v) {
  if (v < 241) {
    out[0] = static_cast<std::uint8_t>(v);
    return 1;
  }
  if (v < 2288) {
    const std::uint64_t a = v - 240;
    out[0] = static_cast<std::uint8_t>(241 + a / 256);
    out[1] = static_cast<std::uint8_t>(a % 256);
    return 2;
  }
  if (v < 67824) {
    const std::uint64_t a = v - 2288;
    out[0] = 249;
    out[1] = static_cast<std::uint8_t>(a >> 8);
    out[2] = static_cast<std::uint8_t>(a & 0xff);
    return 3;
  }
  const auto len = static_cast<std::size_t>(varint_size(v));  // 4..9: one tag byte + len - 1 value bytes
  out[0] = static_cast<std::uint8_t>(250 + (len - 4));
  for (std::size_t i = 1; i < len; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * (i - 1)));
  return len;
}

void detail::write_varint_any(Out& buf, std::uint64_t v) {
  std::uint8_t b[9];
  put(buf, b, encode_varint(b, v));
}

// On failure the span is left untouched, since each length check comes before the advance. The
// bytes 248, 255 decode as 240 + 256 * 7 + 255 = 2287.
Result<std::uint64_t> read_varint(In& buf) {
  if (buf.empty()) return corruption();
  const std::uint8_t b = buf[0];
  if (b <= 240) {
    buf = buf.subspan(1);
    return b;
  }
  if (b <= 248) {
    if (buf.size() < 2) return corruption();
    std::uint64_t v = 240 + 256 * std::uint64_t(b - 241) + buf[1];
    buf = buf.subspan(2);
    return v;
  }
  if (b == 249) {
    if (buf.size() < 3) return corruption();
    std::uint64_t v = 2288 + 256 * std::uint64_t(buf[1]) + buf[2];
    buf = buf.subspan(3);
    return v;
  }
  const std::size_t n = b - 247;  // 3..8 value bytes
  if (buf.size() < n + 1) return corruption();
  buf = buf.subspan(1);
  return get_le(buf, n);
}

void write_u8(Out& buf, std::uint8_t v) { put(buf, &v, 1); }
Result<std::uint8_t> read_u8(In& buf) {
  if (buf.empty()) return corruption();
  std::uint8_t v = buf[0];
  buf = buf.subspan(1);
  return v;
}
void write_bool(Out& buf, bool v) { write_u8(buf, v ? 1 : 0); }
Result<bool> read_bool(In& buf) {
  auto b = read_u8(buf);
  if (!b) return std::unexpected(std::move(b.error()));
  // Any nonzero byte reads as true, not just 1.
  return *b != 0;
}
void write_u32(Out& buf, std::uint32_t v) { put_le(buf, v, 4); }
Result<std::uint32_t> read_u32(In& buf) {
  if (buf.size() < 4) return corruption();
  return static_cast<std::uint32_t>(get_le(buf, 4));
}
void write_i64(Out& buf, std::int64_t v) { put_le(buf, static_cast<std::uint64_t>(v), 8); }
Result<std::int64_t> read_i64(In& buf) {
  if (buf.size() < 8) return corruption();
  return static_cast<std::int64_t>(get_le(buf, 8));
}

std::uint64_t opt_u64_size(std::optional<std::uint64_t> v) {
  return varint_size(v ? *v + 1 : 0);
}
// Zero stands for an absent value, so present values are shifted up by one: 0 is stored as 1.
void write_opt_u64(Out& buf, std::optional<std::uint64_t> v) { write_varint(buf, v ? *v + 1 : 0); }
Result<std::optional<std::uint64_t>> read_opt_u64(In& buf) {
  auto n = read_varint(buf);
  if (!n) return std::unexpected(std::move(n.error()));
  if (*n == 0) return std::optional<std::uint64_t>{};
  return std::optional<std::uint64_t>{*n - 1};
}

std::uint64_t opt_nonzero_u64_size(std::optional<std::uint64_t> v) { return varint_size(v ? *v : 0); }
// Stored without a shift, so a present 0 would read back as absent; callers must pass only nonzero
// values.
void write_opt_nonzero_u64(Out& buf, std::optional<std::uint64_t> v) { write_varint(buf, v ? *v : 0); }
Result<std::optional<std::uint64_t>> read_opt_nonzero_u64(In& buf) {
  auto n = read_varint(buf);
  if (!n) return std::unexpected(std::move(n.error()));
  if (*n == 0) return std::optional<std::uint64_t>{};
  return std::optional<std::uint64_t>{*n};
}

// Always 8 bytes. Zero means absent, so non-negative values move up by one and negative ones stay:
// 5 is stored as 6, -3 as -3.
void write_opt_i64(Out& buf, std::optional<std::int64_t> v) {
  std::int64_t raw = 0;
  if (v) raw = *v >= 0 ? *v + 1 : *v;
  write_i64(buf, raw);
}
Result<std::optional<std::int64_t>> read_opt_i64(In& buf) {
  auto n = read_i64(buf);
  if (!n) return std::unexpected(std::move(n.error()));
  if (*n == 0) return std::optional<std::int64_t>{};
  if (*n > 0) return std::optional<std::int64_t>{*n - 1};
  return std::optional<std::int64_t>{*n};
}

std::uint64_t ivec_size(Bytes bytes) { return varint_size(bytes.size()) + bytes.size(); }
void detail::write_ivec_any(Out& buf, Bytes bytes) {
  write_varint(buf, bytes.size());
  put(buf, bytes.data(), bytes.size());
}
Result<IVec> read_ivec(In& buf) {
  auto len = read_varint(buf);
  if (!len) return std::unexpected(std::move(len.error()));
  // Compared at 64 bits before narrowing, so an oversized length is rejected rather than
  // truncated.
  if (*len > buf.size()) return corruption();
  IVec out(buf.first(static_cast<std::size_t>(*len)));
  buf = buf.subspan(static_cast<std::size_t>(*len));
  return out;
}

// Here buf must point into the bytes of whole, because a long string is returned as a subslice of
// whole at buf's offset. Strings of up to kInlineCap bytes are built directly from the input
// instead.
Result<IVec> read_ivec_view(In& buf, const IVec& whole) {
  auto len = read_varint(buf);
  if (!len) return std::unexpected(std::move(len.error()));
  if (*len > buf.size()) return corruption();
  const auto n = static_cast<std::size_t>(*len);
  if (buf.data() < whole.data() || buf.data() + n > whole.data() + whole.size()) {
    fatal("read_ivec_view: input outside the backing string");
  }
  IVec out = n <= IVec::kInlineCap ? IVec(buf.first(n))
                                   : whole.subslice(static_cast<std::size_t>(buf.data() - whole.data()), n);
  buf = buf.subspan(n);
  return out;
}

Result<pagecache::disk_pointer::DiskPtr> read_disk_ptr(In& buf) {
  using pagecache::disk_pointer::DiskPtr;
  // The shortest pointer is a tag and a one-byte offset.
  if (buf.size() < 2) return corruption();
  const std::uint8_t tag = buf[0];
  if (tag > 1) return corruption();
  buf = buf.subspan(1);
  auto offset = read_varint(buf);
  if (!offset) return std::unexpected(std::move(offset.error()));
  // Tag 0 ends after the offset; tag 1 is followed by a fixed 8-byte LSN.
  if (tag == 0) return DiskPtr::new_inline(*offset);
  auto lsn = read_i64(buf);
  if (!lsn) return std::unexpected(std::move(lsn.error()));
  return DiskPtr::new_blob(*offset, *lsn);
}

std::uint64_t fragment_triple_size(const FragmentTriple& t) {
  // The 8 is the fixed-width LSN; this sum must match what serialize_3tuple_ref_sequence writes
  // per triple.
  return 8 + t.ptr.serialized_size() + varint_size(t.size);
}

// No count is written, so the reader has to learn the number of triples elsewhere.
void serialize_3tuple_ref_sequence(std::span<const FragmentTriple> triples, Out& buf) {
  for (const FragmentTriple& t : triples) {
    write_i64(buf, t.lsn);
    t.ptr.serialize_into(buf);
    write_varint(buf, t.size);
  }
}

Result<FragmentTriple> read_fragment_triple(In& buf) {
  auto lsn = read_i64(buf);
  if (!lsn) return std::unexpected(std::move(lsn.error()));
  auto ptr = read_disk_ptr(buf);
  if (!ptr) return std::unexpected(std::move(ptr.error()));
  auto size = read_varint(buf);
  if (!size) return std::unexpected(std::move(size.error()));
  return FragmentTriple{*lsn, *ptr, *size};
}

// Entries go out in key order, so equal maps give equal bytes; again no count precedes them.
void serialize_2tuple_sequence(const std::map<IVec, std::uint64_t>& map, Out& buf) {
  for (const auto& [name, id] : map) {
    write_ivec(buf, name);
    write_varint(buf, id);
  }
}

}  // namespace kardo::serialization
