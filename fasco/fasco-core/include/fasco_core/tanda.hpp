#pragma once
// One change batch as the history file records it: who made it, when, its message and
// the symbols it touched. Encoded with the family's compact record encoding, fields in
// declaration order; that byte form is also the batch's canonical bytes, whose BLAKE3
// digest (`raiz`) names the batch.
// Threads: plain values and pure functions.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/blake3.hpp"
#include "format/codec.hpp"

namespace fasco_core {

// One symbol a batch touched. `accion` is free text: "nace" marks a birth, "MUERE" a
// death, anything else another change ("dentro", ...).
struct SimboloTocado {
  std::string ruta;     // file path
  std::string simbolo;  // symbol name; may be empty (the file itself)
  std::string accion;

  bool operator==(const SimboloTocado&) const = default;
};

// The last second the viewer's calendar shows (9999-12-31 23:59:59 UTC: four-digit
// years); writers refuse later batch times.
inline constexpr std::uint64_t TS_MAXIMO = 253402300799;

struct Tanda {
  std::string etiqueta;  // the batch's label, shown when the message gives no line
  std::string autor;     // who made the batch; writers refuse a blank one
  std::uint64_t ts = 0;  // Unix seconds, UTC
  std::string mensaje;
  std::vector<SimboloTocado> tocados;
  std::vector<std::string> textos_a;  // carried along unread
  std::vector<std::string> textos_b;  // carried along unread

  bool operator==(const Tanda&) const = default;

  // The first line of `mensaje` (up to the first line feed), trimmed of white space at
  // both ends; a copy of `etiqueta` when the message is empty or that line is blank.
  std::string linea_humana() const;

  // Fails with "tanda sin autor (IF-10/R11)" when `autor` is empty or only white space.
  std::expected<void, std::string> validar() const;

  // The canonical bytes (the compact encoding). Never fails: texts are written as they
  // stand, so a text that is not UTF-8 gives bytes that `parse` refuses.
  codec::Bytes canonizar() const;

  // BLAKE3 of `canonizar()`.
  format::blake3::Digest raiz() const;

  // Decodes one batch from the start of `bytes` (trailing bytes ignored) and validates
  // it. Errors: "tanda no parsea (bytes)", "tanda sin autor (IF-10/R11)".
  static std::expected<Tanda, std::string> parse(codec::ByteView bytes);

  // Name of the first text field that is not well-formed UTF-8 ("mensaje",
  // "tocados[2].ruta", "textos_b[0]", ...), or none. A record holding such a text
  // cannot be decoded again, so writers check this before storing.
  std::optional<std::string> campo_no_utf8() const;
};

void encode(codec::Writer& w, const SimboloTocado& s);
codec::Status decode(codec::Reader& r, SimboloTocado& s);
void encode(codec::Writer& w, const Tanda& t);
codec::Status decode(codec::Reader& r, Tanda& t);

}  // namespace fasco_core
