#pragma once
// The family's event record: a class, a time, three texts, a small typed payload, an
// optional cause and a 32-byte identifier that is a BLAKE3 digest of the content. Also the
// text form of the classes, the reading of relayed origins ("@host/rest"), a text match
// for filtering, and the older record layout (no cause, no format byte) that decoding
// still accepts.
// Threads: plain values and pure functions.
//
// Sections: classes / payload / event / origins.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "format/blake3.hpp"
#include "format/codec.hpp"
#include "format/texto.hpp"

namespace dostel_core {

using format::Texto;
using Id = std::array<std::uint8_t, 32>;

// ---- classes ----

// The stored index is the enumerator's value; the identifier digest uses it plus one.
enum class Clase : std::uint8_t {
  Notificacion, Captura, Clip, Checkpoint, Ventana, Disparo, Tiempo,
  Hueco, Evaluacion, Resultado, Correo, Unidad, Energia,
};
inline constexpr std::uint32_t kClases = 13;

// Exact, case-sensitive slug lookup ("notificacion" ... "energia"); nothing otherwise.
std::optional<Clase> desde_slug(std::string_view s);
inline std::optional<Clase> de_slug(std::string_view s) { return desde_slug(s); }
std::string_view slug(Clase c);

// ---- payload ----

struct Vacio { bool operator==(const Vacio&) const = default; };
struct PTexto { Texto texto; bool operator==(const PTexto&) const = default; };
struct Archivo { Texto ruta; Texto hash; bool operator==(const Archivo&) const = default; };
struct Estado { Texto raiz; std::optional<Texto> previo; bool operator==(const Estado&) const = default; };

// Alternative index = stored variant index (Vacio 0, Texto 1, Archivo 2, Estado 3).
using Payload = std::variant<Vacio, PTexto, Archivo, Estado>;

// Feeds the payload's identifier bytes (a tag byte, the texts without length prefixes,
// 0x00 separators) into `h`.
void hash_en(const Payload& p, format::blake3::Hasher& h);

// True when no text that the identifier bytes join with 0x00 separators (Archivo's
// `ruta` and `hash`, Estado's `raiz` and `previo`) holds a 0x00 byte. Otherwise two
// different payloads feed the same bytes (Archivo "a\0b","c" and "a","b\0c"), so the
// constructors refuse them: these texts are paths and digests, which never hold one.
bool identificable(const Payload& p);

// Why an event could not be made.
enum class ErrorEvento : std::uint8_t {
  NulEnCarga,  // a payload text joined by 0x00 separators holds a 0x00 byte
};
std::string_view texto(ErrorEvento e);

// ---- event ----

struct Evento {
  Id id{};
  Clase clase = Clase::Notificacion;
  std::uint64_t ts = 0;
  Texto origen;
  Texto titulo;
  Texto tipo;
  Payload payload;
  std::optional<Id> causa;
  std::uint8_t formato = 1;  // 1: no cause (and every event read in the older layout); 2: caused

  bool operator==(const Evento&) const = default;

  // The constructors compute the identifier, so they refuse (NulEnCarga) a payload that
  // is not identificable: its identifier would be another payload's too.
  // A checkpoint event: payload Estado, no cause, formato 1, identifier computed.
  static std::expected<Evento, ErrorEvento> checkpoint(Texto origen, Texto tipo, Texto titulo, Texto raiz,
                                                       std::optional<Texto> previo, std::uint64_t ts);
  // Any event without cause, identifier computed (the constructor of the other classes).
  static std::expected<Evento, ErrorEvento> nuevo(Clase clase, std::uint64_t ts, Texto origen, Texto titulo,
                                                  Texto tipo, Payload payload);
  // The same content with `causa` set, formato 2 and the caused identifier (an event
  // decoded from elsewhere may carry any payload, so this checks it too).
  static std::expected<Evento, ErrorEvento> con_causa(Evento e, const Id& causa);

  // Identifiers of the content of `e` (its id, causa and formato are not read, except
  // that id_causado takes the cause to use).
  static Id id_sin_causa(const Evento& e);
  static Id id_causado(const Evento& e, const Id& causa);

  // The current layout; cannot fail (texts are validated UTF-8).
  codec::Bytes a_binario() const;
  // The older layout (the first seven fields), for peers that still read it.
  codec::Bytes a_binario_v1() const;
  // Decodes the current layout, else the older one (causa absent, formato 1); when both
  // fail, the current layout's error. The stored id is returned unchanged.
  static std::expected<Evento, codec::Error> desde_binario(codec::ByteView bytes);

  std::string id_hex() const;
  // Empty query: true. Else the query as given is searched in the full Unicode lower-case
  // of titulo, then tipo, then origen.
  bool coincide(std::string_view consulta) const;
  bool es_ajeno() const;
  std::optional<std::string_view> host_ajeno() const;  // view into `origen`
  std::string_view origen_limpio() const;              // view into `origen`
};

void encode(codec::Writer& w, const Evento& e);
codec::Status decode(codec::Reader& r, Evento& e);

// The full Unicode lower-case mapping of UTF-8 text (ICU root locale).
std::string minusculas(std::string_view s);

// ---- origins ----
// The results are views into `origen`: valid while the caller's text lives unchanged.

// Not empty and its first byte is '@'.
bool es_ajeno(std::string_view origen);
// For "@host/rest": "host" (possibly empty); nothing without the '@' or the '/'.
std::optional<std::string_view> host_ajeno(std::string_view origen);
// For "@host/rest": "rest"; for "@host": "host"; any other text unchanged.
std::string_view origen_limpio(std::string_view origen);

}  // namespace dostel_core
