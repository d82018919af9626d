/*
 * Defines the byte sequence that stands for an epoch seal: a tag, a two-byte 1, then the fields at
 * fixed widths, without firma. mensaje collects it in a buffer and hash feeds the same items in
 * the same order to BLAKE3 piece by piece, so a change to one must be made in the other. encode
 * and decode are a separate form that includes firma and omits the tag.
 */
#include "format/sello.hpp"

#include <string_view>

#include "apoyo.hpp"
#include "format/blake3.hpp"

namespace format::tipos {
namespace {

constexpr std::string_view kTag = "sabro::sello-epoca";

using apoyo::le;

}  // namespace

codec::Bytes SelloEpoca::mensaje() const {
  codec::Bytes m;
  m.reserve(kTag.size() + kSelloMensajeCuerpo);
  m.insert(m.end(), kTag.begin(), kTag.end());
  le(m, 1, 2);
  le(m, epoca, 8);
  le(m, total, 8);
  m.insert(m.end(), cabeza.begin(), cabeza.end());
  le(m, entradas, 8);
  m.insert(m.end(), ancla.begin(), ancla.end());
  m.insert(m.end(), clave.begin(), clave.end());
  return m;
}

std::array<std::uint8_t, 32> SelloEpoca::hash() const {
  std::uint8_t b[8];
  format::blake3::Hasher h;
  auto u = [&](std::uint64_t v, int n) {
    // Low byte first, so u(1, 2) feeds 0x01, 0x00.
    for (int i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    h.update(std::span<const std::uint8_t>(b, static_cast<std::size_t>(n)));
  };
  h.update(kTag);
  u(1, 2);
  u(epoca, 8);
  u(total, 8);
  h.update(cabeza);
  u(entradas, 8);
  h.update(ancla);
  h.update(clave);
  return h.finalize();
}

void encode(codec::Writer& w, const SelloEpoca& s) {
  codec::encode(w, s.epoca);
  codec::encode(w, s.total);
  codec::encode(w, s.cabeza);
  codec::encode(w, s.entradas);
  codec::encode(w, s.ancla);
  codec::encode(w, s.clave);
  codec::encode(w, s.firma);
}

codec::Status decode(codec::Reader& r, SelloEpoca& s) {
  CODEC_TRY(codec::decode(r, s.epoca));
  CODEC_TRY(codec::decode(r, s.total));
  CODEC_TRY(codec::decode(r, s.cabeza));
  CODEC_TRY(codec::decode(r, s.entradas));
  CODEC_TRY(codec::decode(r, s.ancla));
  CODEC_TRY(codec::decode(r, s.clave));
  return codec::decode(r, s.firma);
}

}  // namespace format::tipos
