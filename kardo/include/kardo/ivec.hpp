#pragma once
// kardo::ivec::IVec — the engine's immutable byte string. Up to 22 bytes live inline
// (no allocation); longer strings live in one shared buffer (`Remote`); a window into a
// shared buffer is `Subslice`. Copies share buffers; content never changes while shared.
// Values may move between and be shared across threads; `make_mut` needs the one value
// exclusively. 24 bytes: every node holds two lists of these, so the size is memory.

#include <array>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kardo/arc.hpp"

namespace kardo {

using Bytes = std::span<const std::uint8_t>;

// Bytes of a text, without copying.
inline Bytes as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Bytewise order; a proper prefix is smaller. Inline, comparing up to the first 32
// bytes as big-endian words: node searches call it at every step.
inline std::strong_ordering fastcmp(Bytes a, Bytes b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  std::size_t i = 0;
  for (; i + 8 <= n && i < 32; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x != y) {
      return __builtin_bswap64(x) < __builtin_bswap64(y) ? std::strong_ordering::less
                                                         : std::strong_ordering::greater;
    }
  }
  if (n - i < 8) {
    for (; i < n; ++i) {
      if (a[i] != b[i]) return a[i] < b[i] ? std::strong_ordering::less : std::strong_ordering::greater;
    }
  } else {
    const int c = std::memcmp(a.data() + i, b.data() + i, n - i);
    if (c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  return a.size() <=> b.size();
}

namespace ivec {

class IVec {
 public:
  static constexpr std::size_t kInlineCap = 22;
  enum class Form : std::uint8_t { Inline, Remote, Subslice };

  IVec() noexcept { init_inline(); }
  explicit IVec(Bytes bytes);
  explicit IVec(std::string_view text) : IVec(as_bytes(text)) {}
  explicit IVec(const char* text) : IVec(std::string_view(text)) {}
  explicit IVec(const std::vector<std::uint8_t>& bytes) : IVec(Bytes(bytes)) {}
  template <std::size_t N>
  explicit IVec(const std::array<std::uint8_t, N>& bytes) : IVec(Bytes(bytes)) {
    static_assert(N <= 32, "fixed arrays up to 32 bytes");
  }
  // Takes over the share when longer than 22 bytes; otherwise copies and releases it.
  explicit IVec(arc::ArcBytes buffer);

  IVec(const IVec& other);
  // Moves are byte copies (nothing points into an IVec), inline: nodes move lists and
  // slots of these on every write.
  IVec(IVec&& other) noexcept {
    std::memcpy(rep_, other.rep_, sizeof rep_);
    if (form() != Form::Inline) other.init_inline();
  }
  IVec& operator=(const IVec& other);
  IVec& operator=(IVec&& other) noexcept {
    if (this != &other) {
      release();
      std::memcpy(rep_, other.rep_, sizeof rep_);
      if (form() != Form::Inline) other.init_inline();
    }
    return *this;
  }
  ~IVec() { release(); }

  // The string as a shared buffer: own share for Remote, a new buffer otherwise.
  arc::ArcBytes into_arc() const;

  Form form() const { return static_cast<Form>(rep_[0]); }
  std::size_t size() const { return form() == Form::Inline ? rep_[1] : word(2); }
  bool empty() const { return size() == 0; }
  const std::uint8_t* data() const {
    return form() == Form::Inline ? rep_ + 2 : block() + 8 + (word(0) >> 8);
  }
  Bytes bytes() const { return {data(), size()}; }
  operator Bytes() const { return bytes(); }  // NOLINT: borrow as a byte sequence
  std::uint8_t operator[](std::size_t i) const { return data()[i]; }

  // Window [offset, offset + length). Stops the program on an out-of-range request.
  // A window starting kMaxWindowOffset bytes or more into its buffer (beyond any real
  // allocation) also stops it.
  IVec subslice(std::size_t offset, std::size_t length) const;
  static constexpr std::uint64_t kMaxWindowOffset = std::uint64_t{1} << 56;

  // Private mutable bytes: copies into a new buffer first when the buffer is shared.
  std::span<std::uint8_t> make_mut();

  // Asks for the line of this value's buffer count (none for an inline value), for a
  // copy or a release that will soon change it: its miss then overlaps other work.
  void prefetch_share() const noexcept {
    if (form() != Form::Inline) __builtin_prefetch(block(), 1);
  }

  // Makes `dst[0..n)` (empty values, no buffer) equal to `src[0..n)`, sharing their
  // buffers with one count update per run of neighbours in the same buffer (a leaf's
  // values are mostly windows of one): what n copies give, for less.
  static void share_into(const IVec* src, IVec* dst, std::size_t n) noexcept;
  // Gives back the buffer shares of `p[0..n)` the same way; those values are left empty
  // (inline ones as they were), so destroying them afterwards releases nothing.
  static void release_all(IVec* p, std::size_t n) noexcept;
  // The same for values whose storage is freed right after without destroying them: they
  // are left as they were (not emptied), so nothing may use or destroy them afterwards.
  static void drop_all(const IVec* p, std::size_t n) noexcept;

  // Copies the bytes of the values of `p[0..n)` longer than kInlineCap and at most
  // `longest` bytes end to end into one new buffer of `total` bytes (their summed sizes)
  // and makes each a window of it; every value keeps its bytes, short ones stay inline
  // and longer ones keep their buffers. The new buffer's shares are added in one step and
  // the old buffers' given back one step per run of neighbours in the same buffer. The
  // values must not be shared with another thread meanwhile.
  static void pack_windows(IVec* p, std::size_t n, std::size_t total,
                           std::size_t longest = static_cast<std::size_t>(-1));

  // Share count of the buffer behind Remote/Subslice; 0 for Inline (for tests).
  std::uint64_t buffer_share_count() const;

  // "[104, 105]"
  std::string debug() const;

  friend bool operator==(const IVec& a, const IVec& b) { return eq(a.bytes(), b.bytes()); }
  friend bool operator==(const IVec& a, Bytes b) { return eq(a.bytes(), b); }
  friend std::strong_ordering operator<=>(const IVec& a, const IVec& b) {
    return fastcmp(a.bytes(), b.bytes());
  }
  friend std::strong_ordering operator<=>(const IVec& a, Bytes b) {
    return fastcmp(a.bytes(), b);
  }

 private:
  static bool eq(Bytes a, Bytes b);
  void init_inline() noexcept { std::memset(rep_, 0, sizeof rep_); }
  void set_inline(Bytes bytes);
  // Remote or Subslice over `block` (an ArcBytes block whose share this value owns).
  void set_shared(Form form, std::uint8_t* block, std::uint64_t offset, std::uint64_t length) noexcept;
  // Gives back the buffer share, if any; the value is left empty.
  void release() noexcept {
    if (form() != Form::Inline) release_shared();
  }
  void release_shared() noexcept;
  void copy_from(const IVec& other);

  std::uint64_t word(int i) const {
    std::uint64_t w;
    std::memcpy(&w, rep_ + 8 * i, 8);
    return w;
  }
  std::uint8_t* block() const { return reinterpret_cast<std::uint8_t*>(word(1)); }

  // Byte 0 is the form. Inline: byte 1 the length, bytes 2..23 the bytes (zero behind
  // the length). Remote and Subslice: word 0 is form | offset << 8 (little-endian, so
  // byte 0 stays the form), word 1 the ArcBytes block (count, then bytes), word 2 the
  // length. Remote covers its whole block (offset 0); the block's own length is not
  // needed: releasing a block does not ask for it.
  static_assert(std::endian::native == std::endian::little, "IVec packs its form into an offset word");
  alignas(8) std::uint8_t rep_[24];
};
static_assert(sizeof(IVec) == 24);

// Debug form of any byte sequence: "[1, 2]".
std::string debug_bytes(Bytes bytes);

// Hash of the length as u64 then the bytes (equal for IVec and the same plain bytes).
std::size_t hash_bytes(Bytes bytes);

}  // namespace ivec

using ivec::IVec;

}  // namespace kardo

template <>
struct std::hash<kardo::ivec::IVec> {
  std::size_t operator()(const kardo::ivec::IVec& v) const noexcept {
    return kardo::ivec::hash_bytes(v.bytes());
  }
};
