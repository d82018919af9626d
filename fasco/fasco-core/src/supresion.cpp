/*
 * Turns a suppression record into its canonical bytes and back. `encode` and `decode` must name
 * the same fields in the same order, and `parse` adds the check for a blank cause after decoding.
 */
#include "fasco_core/supresion.hpp"

#include "fasco_core/texto.hpp"

namespace fasco_core {

void encode(codec::Writer& w, const Supresion& s) {
  codec::encode(w, s.texto_a);
  codec::encode(w, s.texto_b);
  codec::encode(w, s.causa);
  codec::encode(w, s.numero);
}

codec::Status decode(codec::Reader& r, Supresion& s) {
  CODEC_TRY(codec::decode(r, s.texto_a));
  CODEC_TRY(codec::decode(r, s.texto_b));
  CODEC_TRY(codec::decode(r, s.causa));
  return codec::decode(r, s.numero);
}

std::expected<void, std::string> Supresion::validar() const {
  if (en_blanco(causa)) return std::unexpected(std::string("supresion sin causa (R5/IF-9)"));
  return {};
}

codec::Bytes Supresion::canonizar() const { return codec::codificar(*this); }

std::expected<Supresion, std::string> Supresion::parse(codec::ByteView bytes) {
  auto s = codec::decodificar<Supresion>(bytes);
  if (!s) return std::unexpected(std::string("supresion no parsea (bytes)"));
  // Runs only on a record that decoded whole, so truncated bytes give the parse error even if the
  // cause is blank.
  if (auto v = s->validar(); !v) return std::unexpected(v.error());
  return std::move(*s);
}

}  // namespace fasco_core
