#pragma once
// The stored form of a conflicted tree entry: a conflicted value over optional entry
// terms (an absent term = no entry in that version), its encoding and the object that
// carries it (linked to every present term's object). A tree entry of kind
// ModoEntrada::Conflicto names such an object.
// Threads: plain values and pure functions.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "format/cable.hpp"
#include "format/codec.hpp"
#include "format/grafo.hpp"
#include "format/tipos.hpp"

namespace format::grafo {

// Failures of the conflicted value; texts are the system's own.
enum class ErrorConflicto : std::uint8_t {
  Serializacion,     // "conflicto :: serializacion fallida"
  Deserializacion,   // "conflicto :: deserializacion fallida"
  Version,           // "conflicto :: version de format desconocida"
  InvarianteImpar,   // "conflicto :: invariante impar violado"
};
std::string_view texto(ErrorConflicto e);

// One side of a conflicted entry: its kind and its object's hash.
struct TerminoConflicto {
  ModoEntrada modo = ModoEntrada::Archivo;
  cable::Hash hash{};

  bool operator==(const TerminoConflicto&) const = default;
};

void encode(codec::Writer& w, const TerminoConflicto& t);
codec::Status decode(codec::Reader& r, TerminoConflicto& t);  // kind above 4: DeCustom

struct ValorConflictuado {
  std::uint32_t version = 1;
  std::vector<std::optional<TerminoConflicto>> sumas;   // one more than restas when valid
  std::vector<std::optional<TerminoConflicto>> restas;  // not sorted, not deduplicated

  bool operator==(const ValorConflictuado&) const = default;

  // Version and lists as they stand; the invariant is not tested. Cannot fail in memory.
  codec::Bytes serializar() const;
  // Decodes, then tests the version (1), then the invariant (|sumas| = |restas| + 1).
  // Trailing bytes are ignored.
  static std::expected<ValorConflictuado, ErrorConflicto> deserializar(codec::ByteView bytes);
  // version 1, sumas = [izquierda, derecha], restas = [base]; any may be absent.
  static ValorConflictuado de_tres(std::optional<TerminoConflicto> base, std::optional<TerminoConflicto> izquierda,
                                   std::optional<TerminoConflicto> derecha);
};

void encode(codec::Writer& w, const ValorConflictuado& v);
codec::Status decode(codec::Reader& r, ValorConflictuado& v);

// datos = the value's encoding; enlaces = the hashes of the present terms of sumas, then
// of restas, in list order (a repeated hash is linked twice). A value that breaks the
// invariant gives InvarianteImpar and no object.
std::expected<tipos::Objeto, ErrorConflicto> objeto_conflicto(const ValorConflictuado& v);

}  // namespace format::grafo
