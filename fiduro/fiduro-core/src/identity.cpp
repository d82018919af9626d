/*
 * Derives identity ids from public keys and converts ids, kinds and identities to and from the
 * codec's byte form. The decoders read fields in the order the encoders write them, so the two
 * must change together.
 */
#include "fiduro_core/identity.hpp"

#include "format/blake3.hpp"

namespace fiduro_core::identity {

IdentityId IdentityId::from_public_key(const std::array<std::uint8_t, 32>& public_key) {
  return IdentityId{format::blake3::hash(public_key)};
}

std::string IdentityId::to_string() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  // High nibble first: byte 0x0A gives "0a". Six bytes are a prefix, so different ids can print
  // alike.
  for (int i = 0; i < 6; ++i) {
    s.push_back(kDigits[bytes[i] >> 4]);
    s.push_back(kDigits[bytes[i] & 0x0F]);
  }
  s += "\u2026";
  return s;
}

void encode(codec::Writer& w, const IdentityId& id) { codec::encode(w, id.bytes); }
codec::Status decode(codec::Reader& r, IdentityId& id) { return codec::decode(r, id.bytes); }

void encode(codec::Writer& w, IdentityKind k) { w.variant(static_cast<std::uint32_t>(k)); }
codec::Status decode(codec::Reader& r, IdentityKind& k) {
  auto v = r.variant();
  if (!v) return std::unexpected(v.error());
  // Checked before the cast, which would accept 4 without complaint; k keeps its old value on
  // failure.
  if (*v > 3) return std::unexpected(codec::Error::DeCustom);
  k = static_cast<IdentityKind>(*v);
  return {};
}

void encode(codec::Writer& w, const Identity& x) {
  encode(w, x.kind);
  codec::encode(w, x.public_key);
  format::encode(w, x.nombre);
}
codec::Status decode(codec::Reader& r, Identity& x) {
  CODEC_TRY(decode(r, x.kind));
  CODEC_TRY(codec::decode(r, x.public_key));
  return format::decode(r, x.nombre);
}

}  // namespace fiduro_core::identity
