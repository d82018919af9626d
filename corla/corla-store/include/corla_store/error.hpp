#pragma once
// The error of every repository store operation. Plain value: copy, compare, print.
// Threads: a plain value.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "corla_core/attestation.hpp"
#include "corla_core/retraction.hpp"
#include "format/codec.hpp"
#include "kardo/io_error.hpp"
#include "kardo/result.hpp"

namespace corla_store::error {

class StoreError {
 public:
  // Variant order is part of the contract.
  enum class Tipo : std::uint8_t { Kardo, Codec, Attestation, Retraction, HashMismatch, Io, Objeto, InvalidReview, OtroAutor };

  static StoreError kardo(kardo::result::Error e);
  static StoreError codec(codec::Error e);
  static StoreError attestation(corla_core::attestation::AttestationError e);
  static StoreError retraction(corla_core::retraction::RetractionError e);
  static StoreError hash_mismatch();
  static StoreError io(kardo::io::IoError e);
  // `texto` must be a static text naming the record at fault (it is not copied).
  static StoreError objeto(std::string_view texto);
  static StoreError invalid_review();
  // A signed record would replace one that another key signed (a release name is its author's).
  static StoreError otro_autor();

  Tipo tipo() const;
  // Payload accessors; calling one for another variant aborts with a fixed message.
  const kardo::result::Error& kardo_error() const;
  codec::Error codec_error() const;
  const kardo::io::IoError& io_error() const;
  std::string_view objeto_texto() const;

  // "kardo: …", "codec: …", "attestation: …", "retraction: …", "hash inconsistente con el
  // contenido del nodo", "io: …", "objeto/árbol: …", "revisión con firma inválida",
  // "registro firmado por otro autor".
  std::string texto() const;
  // The variant name, then its content in parentheses where it has one.
  std::string debug() const;

  // Same variant and payload; like the engine's errors, an I/O error equals nothing.
  friend bool operator==(const StoreError& a, const StoreError& b);

 private:
  struct Kardo { kardo::result::Error e; };
  struct Codec { codec::Error e; };
  struct Attestation {};
  struct Retraction {};
  struct HashMismatch {};
  struct Io { kardo::io::IoError e; };
  struct Objeto { std::string_view texto; };
  struct InvalidReview {};
  struct OtroAutor {};
  using Valor = std::variant<Kardo, Codec, Attestation, Retraction, HashMismatch, Io, Objeto, InvalidReview, OtroAutor>;

  explicit StoreError(Valor v) : v_(std::move(v)) {}
  Valor v_;
};

template <class T>
using Resultado = std::expected<T, StoreError>;

}  // namespace corla_store::error
