#pragma once
// Content addressing: the 32-byte BLAKE3 hash that names every syntax node, and the exact
// byte layout hashed for a node's kind, field, leaf text and children.
// Threads: plain values and pure functions.

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "format/codec.hpp"

#include "corla_core/texto_hoja.hpp"

namespace corla_core::ast {
struct SemanticNode;
}

namespace corla_core::cas {

struct ContentHash {
  using Bytes = std::array<std::uint8_t, 32>;
  Bytes bytes{};

  auto operator<=>(const ContentHash&) const = default;
  bool operator==(const ContentHash&) const = default;

  std::string to_hex() const;  // display: 64 lower-case hex digits
  std::string debug() const;   // "ContentHash(1, 2, ...)"
  // Parses exactly 64 hex digits (either case); anything else gives none.
  static std::optional<ContentHash> from_hex(std::string_view hex);
};

// Fixed array in the compact record encoding: the 32 raw bytes, no length.
void encode(codec::Writer& w, const ContentHash& h);
codec::Status decode(codec::Reader& r, ContentHash& h);

// BLAKE3 over: u64-LE length + kind; field as 0x00 or 0x01 + u64-LE length + bytes; text
// likewise; u64-LE child count + each child's 32 bytes.
ContentHash hash_components(std::string_view kind, std::optional<std::string_view> field,
                            std::optional<std::span<const std::uint8_t>> text,
                            std::span<const ContentHash> children);

// hash_components that hashes each distinct input once: a repeated input (the same
// punctuation, keyword or small subtree again) is answered from a table. Meant for one
// batch of nodes, such as one file; memory grows with the distinct inputs seen.
// Threads: one thread at a time.
class MemoComponentes {
 public:
  ContentHash operator()(std::string_view kind, std::optional<std::string_view> field,
                         std::optional<std::span<const std::uint8_t>> text,
                         std::span<const ContentHash> children);

 private:
  struct Entrada {
    std::uint64_t clave = 0;
    std::size_t inicio = 0;    // into bytes_
    std::uint32_t largo = 0;   // 0: free slot
    ContentHash::Bytes digest{};
  };
  void crecer();
  std::vector<Entrada> tabla_;  // open addressing, power-of-two size, at most half full
  std::size_t usadas_ = 0;
  std::vector<std::uint8_t> bytes_;  // the inputs of the entries, back to back
};

// A node's text as the bytes hash_components takes.
inline std::optional<std::span<const std::uint8_t>> como_bytes(const std::optional<std::string>& t) {
  if (!t) return std::nullopt;
  return std::span(reinterpret_cast<const std::uint8_t*>(t->data()), t->size());
}
inline std::optional<std::span<const std::uint8_t>> como_bytes(const ast::TextoHoja& t) {
  if (!t) return std::nullopt;
  std::string_view v = *t;
  return std::span(reinterpret_cast<const std::uint8_t*>(v.data()), v.size());
}

// The content hash of a syntax node: children first, then hash_components. Recomputes
// the whole subtree on every call (nothing is cached); walks an explicit stack.
ContentHash hash_node(const ast::SemanticNode& node);

}  // namespace corla_core::cas

template <>
struct std::hash<corla_core::cas::ContentHash> {
  std::size_t operator()(const corla_core::cas::ContentHash& h) const noexcept {
    // The digest is uniformly distributed already; its first 8 bytes are a fine hash.
    std::size_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::size_t>(h.bytes[i]) << (8 * i);
    return v;
  }
};
