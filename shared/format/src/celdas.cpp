/*
 * Holds two unrelated layouts. Cells use the codec's compact form, with their optional signed
 * field zigzagged into a varint. The message builders instead join raw bytes and fixed-width
 * little-endian integers, some behind a text tag and a 0x01 byte, so equal inputs give equal bytes
 * to sign.
 */
#include "format/celdas.hpp"

#include "apoyo.hpp"

namespace format::grafo {
namespace {

using apoyo::le;
void tag(codec::Bytes& out, std::string_view t) { out.insert(out.end(), t.begin(), t.end()); }
void raw(codec::Bytes& out, std::span<const std::uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); }

}  // namespace

void encode(codec::Writer& w, const CeldaSabro& c) {
  codec::encode(w, c.numero);
  codec::encode(w, c.valor);
  codec::encode(w, c.opcional);
  w.option_tag(c.entero.has_value());
  if (c.entero) {
    auto v = static_cast<std::uint32_t>(*c.entero);
    // Zigzag keeps small negatives short: the shift by 31 gives all ones for a negative, so -3
    // becomes 0xFFFFFFFA ^ 0xFFFFFFFF = 5, and 3 becomes 6.
    w.varint((v << 1) ^ static_cast<std::uint32_t>(*c.entero >> 31));
  }
  w.boolean(c.bandera);
}

codec::Status decode(codec::Reader& r, CeldaSabro& c) {
  CODEC_TRY(codec::decode(r, c.numero));
  CODEC_TRY(codec::decode(r, c.valor));
  CODEC_TRY(codec::decode(r, c.opcional));
  auto t = r.option_tag();
  if (!t) return std::unexpected(t.error());
  // Clears a value left from an earlier use of `c`, since an absent tag assigns nothing.
  c.entero.reset();
  if (*t) {
    auto z = r.u32();
    if (!z) return std::unexpected(z.error());
    // Undoes the zigzag: 5 gives 2 ^ 0xFFFFFFFF, which is -3 as a signed value; an even number
    // gets a zero mask.
    c.entero = static_cast<std::int32_t>((*z >> 1) ^ (~(*z & 1) + 1));
  }
  auto b = r.boolean();
  if (!b) return std::unexpected(b.error());
  c.bandera = *b;
  return {};
}

std::expected<codec::Bytes, std::string_view> serializar_celdas(std::span<const CeldaSabro> celdas) {
  codec::Writer w;
  w.varint(celdas.size());
  for (const auto& c : celdas) encode(w, c);
  return w.take();
}

std::expected<std::vector<CeldaSabro>, std::string_view> deserializar_celdas(codec::ByteView bytes) {
  auto v = codec::decodificar<std::vector<CeldaSabro>>(bytes);
  if (!v) return std::unexpected(std::string_view("celdas :: deserializacion fallida"));
  return std::move(*v);
}

codec::Bytes mensaje_rotacion_clave(const Clave32& vieja, const Clave32& nueva, std::uint64_t tiempo) {
  constexpr std::string_view kTag = "fiduro-key-rotation";
  codec::Bytes m;
  // 73 is the 0x01 byte, two 32-byte keys and 8 bytes of time.
  m.reserve(kTag.size() + 73);
  tag(m, kTag);
  m.push_back(0x01);
  raw(m, vieja);
  raw(m, nueva);
  le(m, tiempo, 8);
  return m;
}

codec::Bytes mensaje_revocacion_clave(const Clave32& clave, std::uint8_t motivo, std::uint64_t desde,
                                      std::optional<std::uint64_t> hasta) {
  constexpr std::string_view kTag = "fiduro-revocation";
  codec::Bytes m;
  // 43 is 1 + 32 + 1 + 8 + 1; an end time adds 8.
  m.reserve(kTag.size() + (hasta ? 51 : 43));
  tag(m, kTag);
  m.push_back(0x01);
  raw(m, clave);
  m.push_back(motivo);
  le(m, desde, 8);
  // The flag byte is written in both cases, so a missing end differs from an end of zero.
  m.push_back(hasta ? 0x01 : 0x00);
  if (hasta) le(m, *hasta, 8);
  return m;
}

codec::Bytes mensaje_capacidad(const Clave32& valor, std::uint32_t capacidad) {
  codec::Bytes m;
  m.reserve(36);
  raw(m, valor);
  le(m, capacidad, 4);
  return m;
}

codec::Bytes mensaje_a_firmar(std::span<const std::uint8_t> bytes, std::uint64_t numero, const Clave32& valor) {
  codec::Bytes m;
  // The 40 bytes after the content are the number (8) and the value (32). The content has no
  // length prefix; its size follows from that fixed tail.
  m.reserve(bytes.size() + 40);
  raw(m, bytes);
  le(m, numero, 8);
  raw(m, valor);
  return m;
}

}  // namespace format::grafo
