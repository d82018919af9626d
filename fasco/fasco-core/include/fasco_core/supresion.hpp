#pragma once
// The suppression record: a pair of texts set aside for a stated reason.
// Threads: plain values and pure functions.

#include <cstdint>
#include <expected>
#include <string>

#include "format/codec.hpp"

namespace fasco_core {

struct Supresion {
  std::string texto_a;
  std::string texto_b;
  std::string causa;  // why; must not be blank
  std::uint64_t numero = 0;

  bool operator==(const Supresion&) const = default;

  // Fails with "supresion sin causa (R5/IF-9)" when `causa` is empty or only white space.
  std::expected<void, std::string> validar() const;

  // The canonical bytes (the compact encoding, fields in declaration order).
  codec::Bytes canonizar() const;

  // Decodes one record from the start of `bytes` (trailing bytes ignored) and validates
  // it. Errors: "supresion no parsea (bytes)", "supresion sin causa (R5/IF-9)".
  static std::expected<Supresion, std::string> parse(codec::ByteView bytes);
};

void encode(codec::Writer& w, const Supresion& s);
codec::Status decode(codec::Reader& r, Supresion& s);

}  // namespace fasco_core
