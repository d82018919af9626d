#pragma once
// The family's compact record encoding: fields in declaration order, unsigned integers
// as shortest little-endian base-128 varints, texts and byte strings as a length then
// the bytes, fixed arrays raw, options as a 0/1 tag, enumerations as a u32 variant
// index then the payload. Not self-describing: the reader must know the type.
//
// A record type T takes part by providing, in its own namespace (found by ADL):
//     void encode(codec::Writer&, const T&);
//     codec::Status decode(codec::Reader&, T&);
// Inside such functions call `codec::encode` / `codec::decode` qualified (unqualified
// calls from another namespace would not see the overloads for std types).
// Primitives, std::string, std::vector, std::optional, std::map, std::pair and
// std::array<uint8_t, N> are provided here. `codificar` / `decodificar` do one value.
//
// Threads: Writer and Reader are plain values, one thread at a time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace codec {

// One byte; order and texts are part of the format's contract.
enum class Error : std::uint8_t {
  WontImplement,
  NotYetImplemented,
  BufferFull,
  SeqLengthUnknown,
  UnexpectedEnd,
  BadVarint,
  BadBool,
  BadChar,
  BadUtf8,
  BadOption,
  BadEnum,
  BadEncoding,
  BadCrc,
  SerCustom,
  DeCustom,
  CollectStr,
};

std::string_view texto(Error e);   // display form
std::string_view nombre(Error e);  // debug form: the kind's name

using Status = std::expected<void, Error>;
using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// True when `s` is well-formed UTF-8 (no surrogates, no overlongs, at most U+10FFFF).
bool utf8_valido(std::string_view s);

// Appends to one growable buffer; never fails.
class Writer {
 public:
  void u8(std::uint8_t v) { buf_.push_back(v); }
  void boolean(bool v) { buf_.push_back(v ? 1 : 0); }
  void varint(std::uint64_t v);
  void f32(float v);
  void raw(ByteView bytes) { buf_.insert(buf_.end(), bytes.begin(), bytes.end()); }
  void bytes(ByteView bytes) {
    varint(bytes.size());
    raw(bytes);
  }
  void text(std::string_view s);
  void variant(std::uint32_t index) { varint(index); }
  void option_tag(bool present) { buf_.push_back(present ? 1 : 0); }

  const Bytes& buffer() const { return buf_; }
  Bytes take() { return std::move(buf_); }

 private:
  Bytes buf_;
};

// Reads from a borrowed byte span; the span must outlive the reader. Every read either
// yields a value or one Error and leaves the reader's position unspecified.
class Reader {
 public:
  explicit Reader(ByteView input) : in_(input) {}

  std::expected<std::uint8_t, Error> u8();
  std::expected<bool, Error> boolean();
  // Varint of at most `max_bytes` bytes whose last byte is at most `last_max`.
  std::expected<std::uint64_t, Error> varint(unsigned max_bytes, std::uint8_t last_max);
  std::expected<std::uint16_t, Error> u16();
  std::expected<std::uint32_t, Error> u32();
  std::expected<std::uint64_t, Error> u64();
  std::expected<float, Error> f32();
  Status raw(std::span<std::uint8_t> out);  // exactly out.size() bytes
  std::expected<Bytes, Error> bytes();
  std::expected<std::string, Error> text();
  // The same text without a copy: a view into the input, valid while the input is.
  std::expected<std::string_view, Error> text_view();
  std::expected<std::uint32_t, Error> variant() { return u32(); }
  std::expected<bool, Error> option_tag();

  // Elements to reserve for a list of `count` elements of `elem_size` bytes in memory:
  // none when the count exceeds the unread input, else at most 1 MiB worth.
  std::size_t reserve_hint(std::uint64_t count, std::size_t elem_size) const;

  std::size_t remaining() const { return in_.size() - pos_; }
  std::size_t position() const { return pos_; }

 private:
  ByteView in_;
  std::size_t pos_ = 0;
};

// ---- primitives ----
inline void encode(Writer& w, std::uint8_t v) { w.u8(v); }
inline void encode(Writer& w, bool v) { w.boolean(v); }
inline void encode(Writer& w, std::uint16_t v) { w.varint(v); }
inline void encode(Writer& w, std::uint32_t v) { w.varint(v); }
inline void encode(Writer& w, std::uint64_t v) { w.varint(v); }
inline void encode(Writer& w, float v) { w.f32(v); }
inline void encode(Writer& w, const std::string& v) { w.text(v); }
inline void encode(Writer& w, const Bytes& v) { w.bytes(v); }
template <std::size_t N>
void encode(Writer& w, const std::array<std::uint8_t, N>& v) {
  w.raw(v);
}

Status decode(Reader& r, std::uint8_t& v);
Status decode(Reader& r, bool& v);
Status decode(Reader& r, std::uint16_t& v);
Status decode(Reader& r, std::uint32_t& v);
Status decode(Reader& r, std::uint64_t& v);
Status decode(Reader& r, float& v);
Status decode(Reader& r, std::string& v);
Status decode(Reader& r, Bytes& v);
template <std::size_t N>
Status decode(Reader& r, std::array<std::uint8_t, N>& v) {
  return r.raw(v);
}

// ---- composites ----
template <class T>
void encode(Writer& w, const std::optional<T>& v);
template <class T>
void encode(Writer& w, const std::vector<T>& v);
template <class K, class V, class C>
void encode(Writer& w, const std::map<K, V, C>& v);
template <class A, class B>
void encode(Writer& w, const std::pair<A, B>& v);
template <class T>
Status decode(Reader& r, std::optional<T>& v);
template <class T>
Status decode(Reader& r, std::vector<T>& v);
template <class K, class V, class C>
Status decode(Reader& r, std::map<K, V, C>& v);
template <class A, class B>
Status decode(Reader& r, std::pair<A, B>& v);

template <class T>
void encode(Writer& w, const std::optional<T>& v) {
  w.option_tag(v.has_value());
  if (v) encode(w, *v);
}
template <class T>
void encode(Writer& w, const std::vector<T>& v) {
  w.varint(v.size());
  for (const auto& e : v) encode(w, e);
}
template <class K, class V, class C>
void encode(Writer& w, const std::map<K, V, C>& v) {
  w.varint(v.size());
  for (const auto& [k, val] : v) {
    encode(w, k);
    encode(w, val);
  }
}
template <class A, class B>
void encode(Writer& w, const std::pair<A, B>& v) {
  encode(w, v.first);
  encode(w, v.second);
}

template <class T>
Status decode(Reader& r, std::optional<T>& v) {
  auto tag = r.option_tag();
  if (!tag) return std::unexpected(tag.error());
  if (!*tag) {
    v.reset();
    return {};
  }
  T inner{};
  if (auto s = decode(r, inner); !s) return s;
  v = std::move(inner);
  return {};
}
template <class T>
Status decode(Reader& r, std::vector<T>& v) {
  auto n = r.u64();
  if (!n) return std::unexpected(n.error());
  v.clear();
  v.reserve(r.reserve_hint(*n, sizeof(T)));
  for (std::uint64_t i = 0; i < *n; ++i) {
    T e{};
    if (auto s = decode(r, e); !s) return s;
    v.push_back(std::move(e));
  }
  return {};
}
template <class K, class V, class C>
Status decode(Reader& r, std::map<K, V, C>& v) {
  auto n = r.u64();
  if (!n) return std::unexpected(n.error());
  v.clear();
  for (std::uint64_t i = 0; i < *n; ++i) {
    K k{};
    V val{};
    if (auto s = decode(r, k); !s) return s;
    if (auto s = decode(r, val); !s) return s;
    v.insert_or_assign(std::move(k), std::move(val));  // a repeated key keeps the later value
  }
  return {};
}
template <class A, class B>
Status decode(Reader& r, std::pair<A, B>& v) {
  if (auto s = decode(r, v.first); !s) return s;
  return decode(r, v.second);
}

// Encodes one value into a fresh buffer.
template <class T>
Bytes codificar(const T& value) {
  Writer w;
  encode(w, value);
  return w.take();
}

// Decodes one value from the start of `input`; trailing bytes are ignored.
template <class T>
std::expected<T, Error> decodificar(ByteView input) {
  Reader r(input);
  T value{};
  if (auto s = decode(r, value); !s) return std::unexpected(s.error());
  return value;
}

}  // namespace codec

// Propagates a failed codec::Status (or any std::expected) out of the calling function.
#define CODEC_TRY(expr)                                              \
  do {                                                               \
    if (auto codec_try_status_ = (expr); !codec_try_status_)         \
      return std::unexpected(codec_try_status_.error());             \
  } while (0)
