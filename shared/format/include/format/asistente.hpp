#pragma once
// The assistant message in the compact record encoding: a query with its context, a
// proposed action with its reason and confidence, or an error.
// Threads: plain values and pure functions.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <variant>
#include <vector>

#include "format/codec.hpp"
#include "format/texto.hpp"

namespace format::cable {

struct Contexto {
  std::vector<Texto> textos;
  std::optional<std::array<std::uint8_t, 32>> hash_principal;
  std::optional<std::array<std::uint8_t, 32>> hash_secundario;
  bool operator==(const Contexto&) const = default;
};

// Variant index = alternative index.
struct CambiarConfiguracion { std::uint32_t valor = 0; bool operator==(const CambiarConfiguracion&) const = default; };
struct LanzarApp { std::array<std::uint8_t, 32> app{}; bool operator==(const LanzarApp&) const = default; };
struct InstalarApp { std::array<std::uint8_t, 32> app{}; bool operator==(const InstalarApp&) const = default; };
struct Notar { Texto nota; bool operator==(const Notar&) const = default; };
using AccionPropuesta = std::variant<CambiarConfiguracion, LanzarApp, InstalarApp, Notar>;

struct Consulta { std::uint64_t id = 0; Texto texto; Contexto contexto; bool operator==(const Consulta&) const = default; };
struct Propuesta {
  std::uint64_t id = 0;
  AccionPropuesta accion;
  Texto razon;
  float confianza = 0;
  bool operator==(const Propuesta&) const = default;
};
struct ErrorAsistente { std::uint64_t id = 0; Texto mensaje; bool operator==(const ErrorAsistente&) const = default; };

struct MensajeAsistente {
  std::variant<Consulta, Propuesta, ErrorAsistente> cuerpo;
  bool operator==(const MensajeAsistente&) const = default;

  // Cannot fail: every text is validated UTF-8.
  std::expected<codec::Bytes, codec::Error> serializar() const;
  // Trailing bytes ignored. A message index of 3 or more, an action index of 4 or more:
  // DeCustom.
  static std::expected<MensajeAsistente, codec::Error> deserializar(codec::ByteView bytes);
};

void encode(codec::Writer& w, const MensajeAsistente& m);
codec::Status decode(codec::Reader& r, MensajeAsistente& m);

}  // namespace format::cable
