#pragma once
// The content-addressed object: a byte string plus ordered links to other objects. File
// contents, directory trees and conflicted values are all objects; an object is named by
// the BLAKE3 hash of its encoding (see corla_object::hash_objeto).
// Threads: plain values.

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "format/cable.hpp"
#include "format/codec.hpp"

namespace format {

// Failures of the family's stored records; texts are the system's own.
enum class ErrorRegistro : std::uint8_t {
  ObjetoDeserializacion,  // "objeto :: deserializacion fallida"
  ArbolDeserializacion,   // "arbol :: deserializacion fallida"
  ArbolVersion,           // "arbol :: version de format desconocida"
};
std::string_view texto(ErrorRegistro e);

}  // namespace format

namespace format::tipos {

struct Objeto {
  codec::Bytes datos;                    // the object's own content
  std::vector<cable::Hash> enlaces;      // links to child objects, order meaningful

  bool operator==(const Objeto&) const = default;

  // Encoding: datos as a byte string, then the links as a list of raw 32-byte hashes.
  // Writing into memory cannot fail for this record.
  codec::Bytes serializar() const;
  // Reads one object from the start of `bytes`; trailing bytes are ignored.
  static std::expected<Objeto, ErrorRegistro> deserializar(codec::ByteView bytes);
};

void encode(codec::Writer& w, const Objeto& o);
codec::Status decode(codec::Reader& r, Objeto& o);

}  // namespace format::tipos
