#pragma once
// Turning a replicated state into the compact record encoding and back, with one error
// type for both directions.
// Threads: pure functions.

#include <expected>
#include <string>

#include "format/codec.hpp"

namespace crdt::wire {

class WireError {
 public:
  enum class Tipo : std::uint8_t { Codificar, Decodificar };
  static WireError codificar(std::string m) { return {Tipo::Codificar, std::move(m)}; }
  static WireError decodificar(std::string m) { return {Tipo::Decodificar, std::move(m)}; }

  Tipo tipo() const { return tipo_; }
  const std::string& mensaje() const { return mensaje_; }
  // "codificar estado CRDT: {}" or "decodificar estado CRDT: {}".
  std::string texto() const;
  bool operator==(const WireError&) const = default;

 private:
  WireError(Tipo t, std::string m) : tipo_(t), mensaje_(std::move(m)) {}
  Tipo tipo_;
  std::string mensaje_;
};

// Writing into memory cannot fail, so encoding always succeeds; the error type keeps the
// pair symmetric for callers.
template <class T>
std::expected<codec::Bytes, WireError> codificar(const T& estado) {
  return codec::codificar(estado);
}

// Trailing bytes are ignored; a decoding failure carries the encoding's error text.
template <class T>
std::expected<T, WireError> decodificar(codec::ByteView bytes) {
  auto v = codec::decodificar<T>(bytes);
  if (!v) return std::unexpected(WireError::decodificar(std::string(codec::texto(v.error()))));
  return std::move(*v);
}

}  // namespace crdt::wire
