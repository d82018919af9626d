#include "fiduro_core/identity.hpp"

#include "format/blake3.hpp"

namespace fiduro_core::identity {

IdentityId IdentityId::from_public_key(const std::array<std::uint8_t, 32>& public_key) {
  return IdentityId{format::blake3::hash(public_key)};
}

std::string IdentityId::to_string() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 6; ++i) {
    s.push_back(kDigits[bytes[i] >> 4]);
    s.push_back(kDigits[bytes[i] & 0x0F]);
  }
  s += "\u2026";
  return s;
}

void encode(codec::Writer& w, const IdentityId& id) { codec::encode(w, id.bytes); }
codec::Status decode(codec::Reader& r, IdentityId& id) { return codec::decode(r, id.bytes); }

}  // namespace fiduro_core::identity
