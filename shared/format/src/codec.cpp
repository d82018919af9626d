/*
 * Implements the compact binary encoding: little-endian base-128 varints for integers wider than a
 * byte, raw bytes for floats, and a varint length before byte strings and texts. Writer appends to
 * a buffer, while Reader moves `pos_` through a borrowed input and reports failures as an Error
 * value. Lengths are compared with what remains before memory is taken or copied. The decode
 * overloads at the end wrap the Reader methods so that record decoders can pick one by the type of
 * the field.
 */
#include "format/codec.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace codec {

std::string_view texto(Error e) {
  switch (e) {
    case Error::WontImplement: return "This feature will never be implemented";
    case Error::NotYetImplemented: return "This feature is not yet implemented";
    case Error::BufferFull: return "The serialize buffer is full";
    case Error::SeqLengthUnknown: return "The length of a sequence must be known";
    case Error::UnexpectedEnd: return "Hit the end of buffer, expected more data";
    case Error::BadVarint: return "Found a varint that didn't terminate. Is the usize too big for this platform?";
    case Error::BadBool: return "Found a bool that wasn't 0 or 1";
    case Error::BadChar: return "Found an invalid unicode char";
    case Error::BadUtf8: return "Tried to parse invalid utf-8";
    case Error::BadOption: return "Found an Option discriminant that wasn't 0 or 1";
    case Error::BadEnum: return "Found an enum discriminant that was > u32::max_value()";
    case Error::BadEncoding: return "The original data was not well encoded";
    case Error::BadCrc: return "Bad CRC while deserializing";
    case Error::SerCustom: return "Serde Serialization Error";
    case Error::DeCustom: return "Serde Deserialization Error";
    case Error::CollectStr: return "Error while processing `collect_str` during serialization";
  }
  // Reached when `e` holds a value that no case names, such as one cast from an integer.
  return "unknown codec error";
}

std::string_view nombre(Error e) {
  switch (e) {
    case Error::WontImplement: return "WontImplement";
    case Error::NotYetImplemented: return "NotYetImplemented";
    case Error::BufferFull: return "BufferFull";
    case Error::SeqLengthUnknown: return "SeqLengthUnknown";
    case Error::UnexpectedEnd: return "UnexpectedEnd";
    case Error::BadVarint: return "BadVarint";
    case Error::BadBool: return "BadBool";
    case Error::BadChar: return "BadChar";
    case Error::BadUtf8: return "BadUtf8";
    case Error::BadOption: return "BadOption";
    case Error::BadEnum: return "BadEnum";
    case Error::BadEncoding: return "BadEncoding";
    case Error::BadCrc: return "BadCrc";
    case Error::SerCustom: return "SerCustom";
    case Error::DeCustom: return "DeCustom";
    case Error::CollectStr: return "CollectStr";
  }
  return "Unknown";
}

// Walks one sequence at a time. The lead byte fixes the length and, for a few leads, narrower
// bounds on the second byte; later bytes need just the 10xxxxxx form. The empty string is valid.
bool utf8_valido(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size(), i = 0;
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
    // Starts at C2 because C0 and C1 could only spell values below 0x80, which take one byte.
    // Bytes 80 to BF cannot lead and end in the final else.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;          // no overlongs
      if (c == 0xED) hi = 0x9F;          // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      // A second byte below 0x90 would give a value under U+10000, which fits in three bytes.
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;          // at most U+10FFFF
    } else {
      return false;
    }
    // Comes before the indexing below, so a sequence cut off at the end is refused and not read
    // past. `i < n` keeps the subtraction from wrapping.
    if (n - i < len) return false;
    if (p[i + 1] < lo || p[i + 1] > hi) return false;
    for (std::size_t k = 2; k < len; ++k)
      if ((p[i + k] & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

// Low seven bits go first, and the top bit means more follow. 300 is 0x12C: the first byte is 0x2C
// | 0x80 = 0xAC, then 300 >> 7 = 2, giving AC 02. Zero still writes one byte.
void Writer::varint(std::uint64_t v) {
  while (v >= 0x80) {
    buf_.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  buf_.push_back(static_cast<std::uint8_t>(v));
}

// Four fixed bytes, low byte first, taken from the bit pattern, so NaN payloads and the sign of
// zero are kept.
void Writer::f32(float v) {
  auto bits = std::bit_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) buf_.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

void Writer::text(std::string_view s) {
  varint(s.size());
  buf_.insert(buf_.end(), s.begin(), s.end());
}

std::expected<std::uint8_t, Error> Reader::u8() {
  if (pos_ >= in_.size()) return std::unexpected(Error::UnexpectedEnd);
  return in_[pos_++];
}

// Accepts just 0 and 1, so a bool has one encoding. option_tag applies the same test but reports
// its own error.
std::expected<bool, Error> Reader::boolean() {
  auto b = u8();
  if (!b) return std::unexpected(b.error());
  if (*b > 1) return std::unexpected(Error::BadBool);
  return *b == 1;
}

std::expected<bool, Error> Reader::option_tag() {
  auto b = u8();
  if (!b) return std::unexpected(b.error());
  if (*b > 1) return std::unexpected(Error::BadOption);
  return *b == 1;
}

// `max_bytes` is the longest form for the target width and `last_max` the largest value its last
// byte may hold, so the callers' narrowing casts lose nothing. A shorter number may be padded: 80
// 00 reads as 0. Bytes already taken stay consumed on failure.
std::expected<std::uint64_t, Error> Reader::varint(unsigned max_bytes, std::uint8_t last_max) {
  std::uint64_t value = 0;
  for (unsigned i = 0; i < max_bytes; ++i) {
    if (pos_ >= in_.size()) return std::unexpected(Error::UnexpectedEnd);
    std::uint8_t b = in_[pos_++];
    if (i + 1 == max_bytes) {
      // The widest form's last byte must end the number and fit the width.
      if ((b & 0x80) || b > last_max) return std::unexpected(Error::BadVarint);
    }
    value |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) return value;
  }
  // With `max_bytes` of at least 1 the last round above has already returned.
  return std::unexpected(Error::BadVarint);
}

std::expected<std::uint16_t, Error> Reader::u16() {
  // Two bytes carry 14 bits, leaving 2 for the third, hence 0x03. In the same way u32 has 32 - 28
  // = 4 bits left (0x0F) and u64 has 64 - 63 = 1 (0x01).
  auto v = varint(3, 0x03);
  if (!v) return std::unexpected(v.error());
  return static_cast<std::uint16_t>(*v);
}
std::expected<std::uint32_t, Error> Reader::u32() {
  auto v = varint(5, 0x0F);
  if (!v) return std::unexpected(v.error());
  return static_cast<std::uint32_t>(*v);
}
std::expected<std::uint64_t, Error> Reader::u64() { return varint(10, 0x01); }

std::expected<float, Error> Reader::f32() {
  std::array<std::uint8_t, 4> b{};
  if (auto s = raw(b); !s) return std::unexpected(s.error());
  std::uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) bits |= static_cast<std::uint32_t>(b[i]) << (8 * i);
  return std::bit_cast<float>(bits);
}

Status Reader::raw(std::span<std::uint8_t> out) {
  // Tested before copying, so a short input leaves both `out` and the position untouched.
  if (remaining() < out.size()) return std::unexpected(Error::UnexpectedEnd);
  // memcpy must not be given null pointers even for zero bytes, and an empty span may hold one.
  if (!out.empty()) std::memcpy(out.data(), in_.data() + pos_, out.size());
  pos_ += out.size();
  return {};
}

std::expected<Bytes, Error> Reader::bytes() {
  auto n = u64();
  if (!n) return std::unexpected(n.error());
  // Compared as 64-bit before it is added to `pos_`, so a huge length can neither overflow the sum
  // nor cause a huge allocation.
  if (*n > remaining()) return std::unexpected(Error::UnexpectedEnd);
  Bytes out(in_.begin() + static_cast<std::ptrdiff_t>(pos_),
            in_.begin() + static_cast<std::ptrdiff_t>(pos_ + *n));
  pos_ += *n;
  return out;
}

std::expected<std::string, Error> Reader::text() {
  auto v = text_view();
  if (!v) return std::unexpected(v.error());
  return std::string(*v);
}

// The view points into the reader's input and must not outlive it; text() makes the owning copy.
// On BadUtf8 the length has been consumed but the text has not.
std::expected<std::string_view, Error> Reader::text_view() {
  auto n = u64();
  if (!n) return std::unexpected(n.error());
  if (*n > remaining()) return std::unexpected(Error::UnexpectedEnd);
  std::string_view view(reinterpret_cast<const char*>(in_.data()) + pos_, *n);
  if (!utf8_valido(view)) return std::unexpected(Error::BadUtf8);
  pos_ += *n;
  return view;
}

// Limits what a claimed element count can reserve before elements are read. A count above the
// bytes left gives 0, and otherwise the reservation stays within 1 MiB: 32-byte elements are
// capped at 32768. The inner max avoids dividing by zero.
std::size_t Reader::reserve_hint(std::uint64_t count, std::size_t elem_size) const {
  if (count > remaining()) return 0;
  std::size_t cap = (std::size_t{1} << 20) / std::max<std::size_t>(elem_size, 1);
  return static_cast<std::size_t>(std::min<std::uint64_t>(count, cap));
}

// This overload and those below assign `v` after a successful read, so on failure it keeps its old
// value.
Status decode(Reader& r, std::uint8_t& v) {
  auto x = r.u8();
  if (!x) return std::unexpected(x.error());
  v = *x;
  return {};
}
Status decode(Reader& r, bool& v) {
  auto x = r.boolean();
  if (!x) return std::unexpected(x.error());
  v = *x;
  return {};
}
Status decode(Reader& r, std::uint16_t& v) {
  auto x = r.u16();
  if (!x) return std::unexpected(x.error());
  v = *x;
  return {};
}
Status decode(Reader& r, std::uint32_t& v) {
  auto x = r.u32();
  if (!x) return std::unexpected(x.error());
  v = *x;
  return {};
}
Status decode(Reader& r, std::uint64_t& v) {
  auto x = r.u64();
  if (!x) return std::unexpected(x.error());
  v = *x;
  return {};
}
Status decode(Reader& r, float& v) {
  auto x = r.f32();
  if (!x) return std::unexpected(x.error());
  v = *x;
  return {};
}
Status decode(Reader& r, std::string& v) {
  auto x = r.text();
  if (!x) return std::unexpected(x.error());
  v = std::move(*x);
  return {};
}
Status decode(Reader& r, Bytes& v) {
  auto x = r.bytes();
  if (!x) return std::unexpected(x.error());
  v = std::move(*x);
  return {};
}

}  // namespace codec
