#pragma once
// The text of a syntax-tree leaf: any bytes, or none, in 16 bytes. Texts of up to 15
// bytes (most tokens) live inline; longer ones in one heap block of exactly their size.
// It behaves as std::optional<std::string> whose value is read as a std::string_view.
// Ownership: a plain value; copies are deep. Threads: as any value.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace corla_core::ast {

class TextoHoja {
 public:
  TextoHoja() noexcept { marcar(kNinguno); }  // none
  TextoHoja(std::nullopt_t) noexcept : TextoHoja() {}
  TextoHoja(std::string_view s) { poner(s.data(), s.size()); }
  TextoHoja(const char* s) : TextoHoja(std::string_view(s)) {}
  TextoHoja(const std::string& s) : TextoHoja(std::string_view(s)) {}
  TextoHoja(const std::optional<std::string>& s) : TextoHoja() {
    if (s) poner(s->data(), s->size());
  }
  TextoHoja(const TextoHoja& o);
  TextoHoja(TextoHoja&& o) noexcept;
  TextoHoja& operator=(const TextoHoja& o);
  TextoHoja& operator=(TextoHoja&& o) noexcept;
  ~TextoHoja() { soltar(); }

  bool has_value() const noexcept { return etiqueta() != kNinguno; }
  explicit operator bool() const noexcept { return has_value(); }
  // Precondition: has_value(). The view lives while this text is not changed.
  std::string_view operator*() const noexcept { return vista(); }
  struct Flecha {
    std::string_view v;
    const std::string_view* operator->() const noexcept { return &v; }
  };
  Flecha operator->() const noexcept { return {vista()}; }
  // Sets the text to the `n` bytes at `p` (which may not point into this text).
  void emplace(const char* p, std::size_t n);
  void emplace(std::string_view s) { emplace(s.data(), s.size()); }
  void reset() noexcept;
  std::optional<std::string> como_string() const {
    if (!has_value()) return std::nullopt;
    return std::string(vista());
  }

  friend bool operator==(const TextoHoja& a, const TextoHoja& b) noexcept {
    return a.has_value() == b.has_value() && (!a.has_value() || a.vista() == b.vista());
  }
  friend bool operator==(const TextoHoja& a, std::nullopt_t) noexcept { return !a.has_value(); }
  friend bool operator==(const TextoHoja& a, std::string_view b) noexcept { return a.has_value() && a.vista() == b; }
  friend bool operator==(const TextoHoja& a, const char* b) noexcept { return a.has_value() && a.vista() == b; }
  friend bool operator==(const TextoHoja& a, const std::string& b) noexcept { return a.has_value() && a.vista() == b; }

 private:
  static constexpr std::size_t kEnLinea = 15;       // bytes that fit inline
  static constexpr std::uint8_t kNinguno = 0xFF;   // tag: no text
  static constexpr std::uint8_t kMonton = 0xFE;    // tag: heap block; else the inline length

  std::uint8_t etiqueta() const noexcept { return static_cast<std::uint8_t>(b_[15]); }
  void marcar(std::uint8_t e) noexcept { b_[15] = static_cast<char>(e); }
  std::string_view vista() const noexcept {
    std::uint8_t e = etiqueta();
    if (e <= kEnLinea) return {b_, e};
    if (e != kMonton) return {};
    const char* p;
    std::memcpy(&p, b_, sizeof p);
    std::size_t n = 0;
    for (int i = 0; i < 7; ++i) n |= static_cast<std::size_t>(static_cast<std::uint8_t>(b_[8 + i])) << (8 * i);
    return {p, n};
  }
  void poner(const char* p, std::size_t n);  // on an empty or released value
  void soltar() noexcept;                    // frees a heap block; the tag is left stale

  // Inline: bytes 0..14 hold the text. Heap: bytes 0..7 the block's address, 8..14 the
  // length (little-endian, 56 bits). Byte 15: the tag.
  alignas(8) char b_[16];
};

static_assert(sizeof(TextoHoja) == 16);

}  // namespace corla_core::ast
