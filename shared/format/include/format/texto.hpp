#pragma once
// A text that is known to be well-formed UTF-8. Record fields that the compact encoding
// writes as texts hold this type, so an encoder can never emit bytes that the reader would
// refuse with BadUtf8: the check happens once, where outside text enters.
// Threads: a plain value.

#include <compare>
#include <optional>
#include <string>
#include <string_view>

#include "format/codec.hpp"

namespace format {

class Texto {
 public:
  Texto() = default;  // the empty text

  // The text when `s` is well-formed UTF-8, else none.
  static std::optional<Texto> de(std::string s);
  // For texts known valid at compile time or by construction; aborts with a fixed
  // message naming the operation when `s` is not UTF-8.
  static Texto de_confianza(std::string s);

  const std::string& str() const { return s_; }
  std::string_view view() const { return s_; }
  std::size_t size() const { return s_.size(); }
  bool empty() const { return s_.empty(); }

  // Byte-wise order (std::string compares as unsigned bytes).
  auto operator<=>(const Texto&) const = default;
  bool operator==(const Texto&) const = default;

 private:
  friend codec::Status decode(codec::Reader& r, Texto& t);
  explicit Texto(std::string s) : s_(std::move(s)) {}
  std::string s_;
};

// Varint byte length then the bytes; the reader refuses bytes that are not UTF-8.
void encode(codec::Writer& w, const Texto& t);
codec::Status decode(codec::Reader& r, Texto& t);

}  // namespace format
