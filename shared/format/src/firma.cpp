/*
 * Encodes and decodes a key with its signature, and a seal that is one of two alternatives. The
 * seal starts with a variant index that selects what follows: 0 a single firma, 1 an umbral and
 * then the firmas.
 */
#include "format/firma.hpp"

namespace format::firma {

void encode(codec::Writer& w, const CoFirma& c) {
  codec::encode(w, c.clave);
  codec::encode(w, c.firma);
}

codec::Status decode(codec::Reader& r, CoFirma& c) {
  CODEC_TRY(codec::decode(r, c.clave));
  return codec::decode(r, c.firma);
}

void encode(codec::Writer& w, const SelloAutor& s) {
  w.variant(static_cast<std::uint32_t>(s.index()));
  if (const auto* simple = std::get_if<SelloSimple>(&s)) {
    codec::encode(w, simple->firma);
  } else {
    const auto& g = std::get<SelloGarvel>(s);
    codec::encode(w, g.umbral);
    codec::encode(w, g.firmas);
  }
}

codec::Status decode(codec::Reader& r, SelloAutor& s) {
  auto v = r.variant();
  if (!v) return std::unexpected(v.error());
  // s is assigned only once the chosen alternative has been read in full, so a failed decode
  // leaves it as it was.
  if (*v == 0) {
    SelloSimple simple;
    CODEC_TRY(codec::decode(r, simple.firma));
    s = simple;
    return {};
  }
  if (*v == 1) {
    SelloGarvel g;
    CODEC_TRY(codec::decode(r, g.umbral));
    CODEC_TRY(codec::decode(r, g.firmas));
    s = std::move(g);
    return {};
  }
  return std::unexpected(codec::Error::DeCustom);
}

}  // namespace format::firma
