#pragma once
// Subjective-logic opinions: belief, disbelief and uncertainty summing to 1, with a base
// rate. All arithmetic is single precision in a fixed order, so results are bit-exact.
// Threads: plain copyable values and pure functions.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "format/codec.hpp"

namespace credra_core {

// The library's error: the kind and the offending f32.
struct Error {
  enum class Tipo : std::uint8_t { ConfianzaFueraDeRango, OpinionNoNormalizada };
  Tipo tipo = Tipo::ConfianzaFueraDeRango;
  float valor = 0.0f;  // the first value out of [0,1], or the sum b+d+u

  bool operator==(const Error&) const = default;
  // "confianza fuera de rango [0,1]: {}" / "opinion no normalizada: b+d+u = {} (esperado 1.0 ± ε)".
  std::string texto() const;
};

// The shortest decimal that reads back as `x`, never with an exponent, without a fraction
// when whole; "NaN" for a value that is not a number.
std::string decimal_corto(float x);

struct Opinion {
  float belief = 0.0f;
  float disbelief = 0.0f;
  float uncertainty = 1.0f;
  float base_rate = 0.5f;

  bool operator==(const Opinion&) const = default;

  // Each field in [0,1] (checked in order; NaN fails), |(b+d)+u − 1| ≤ 0.0001.
  static std::expected<Opinion, Error> nueva(float b, float d, float u, float a);
  // (0, 0, 1, a); a outside [0,1]: ConfianzaFueraDeRango.
  static std::expected<Opinion, Error> vacua(float a);
  // Weight clamped into [0,1] (NaN stays NaN): (b·x, d·x, (1−x)+u·x, a).
  Opinion descontar(float peso) const;
  // Cumulative fusion, symmetric bit for bit; never fails.
  static Opinion fusionar(const Opinion& a, const Opinion& b);
  // Empty: (0,0,1,0.5); one: itself; else a left fold of `fusionar`.
  static Opinion fusionar_muchas(std::span<const Opinion> ops);
};

// Four f32, little-endian, in field order.
void encode(codec::Writer& w, const Opinion& o);
codec::Status decode(codec::Reader& r, Opinion& o);

// ---- assertion identifiers and the declared record types ----

// A ULID: 48-bit Unix time in milliseconds, then 80 random bits (big-endian bytes).
struct AsercionId {
  std::array<std::uint8_t, 16> ulid{};
  bool operator==(const AsercionId&) const = default;
  // From the system clock and the operating system's random source.
  static AsercionId nuevo();
  std::uint64_t milisegundos() const;
};
void encode(codec::Writer& w, const AsercionId& x);  // a byte string of length 16
codec::Status decode(codec::Reader& r, AsercionId& x);

// Records about documents and sources that nothing else in the system reads.
struct DocId {
  std::string valor;
  bool operator==(const DocId&) const = default;
};
struct ChunkId {
  std::string valor;
  bool operator==(const ChunkId&) const = default;
};
struct FuenteId {
  std::string valor;
  bool operator==(const FuenteId&) const = default;
};
struct Fuente {
  FuenteId id;
  std::string titulo;
  bool operator==(const Fuente&) const = default;
};
struct Asercion {
  AsercionId id;
  std::string texto;
  Opinion opinion;
  bool operator==(const Asercion&) const = default;
};
struct Implicacion {
  AsercionId premisa;
  AsercionId conclusion;
  Opinion opinion;
  bool operator==(const Implicacion&) const = default;
};
enum class ClaseNli : std::uint32_t { Implica = 0, Contradice = 1, Neutral = 2 };
struct RelacionNli {
  ChunkId origen;
  AsercionId asercion;
  ClaseNli clase = ClaseNli::Neutral;
  bool operator==(const RelacionNli&) const = default;
};
void encode(codec::Writer& w, const DocId& x);
codec::Status decode(codec::Reader& r, DocId& x);
void encode(codec::Writer& w, const ChunkId& x);
codec::Status decode(codec::Reader& r, ChunkId& x);
void encode(codec::Writer& w, const FuenteId& x);
codec::Status decode(codec::Reader& r, FuenteId& x);
void encode(codec::Writer& w, const Fuente& x);
codec::Status decode(codec::Reader& r, Fuente& x);
void encode(codec::Writer& w, const Asercion& x);
codec::Status decode(codec::Reader& r, Asercion& x);
void encode(codec::Writer& w, const Implicacion& x);
codec::Status decode(codec::Reader& r, Implicacion& x);
void encode(codec::Writer& w, ClaseNli x);
codec::Status decode(codec::Reader& r, ClaseNli& x);  // index above 2: DeCustom
void encode(codec::Writer& w, const RelacionNli& x);
codec::Status decode(codec::Reader& r, RelacionNli& x);

}  // namespace credra_core
