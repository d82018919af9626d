/*
 * Defines three kinds of signed grant: what bytes they are stored as, what bytes are signed or
 * hashed, and when they apply. A fabric grant is a body followed by a raw signature, and its id is
 * the hash of the encoded body. Agent and unit grants build their signed message in a separate
 * tagged, fixed-width layout, so their record encoding and signed bytes can differ. Signatures are
 * carried here as plain data; the permission tests look at the fields alone.
 */
#include "format/concesion.hpp"

#include <limits>

#include "apoyo.hpp"
#include "format/blake3.hpp"

namespace format {
namespace {

using apoyo::le;
// The length is tested before the bytes are read, so a view of any size is safe to ask.
bool texto_firmable(std::string_view s) {
  // The limit is what the 4-byte length in texto32 can hold.
  return s.size() <= std::numeric_limits<std::uint32_t>::max() && codec::utf8_valido(s);
}
void texto32(codec::Bytes& out, std::string_view s) {
  // The length marks where the text ends, so what follows cannot be taken as part of it. Callers
  // test with texto_firmable first, because `le` would drop the high bits of a longer size.
  le(out, s.size(), 4);
  out.insert(out.end(), s.begin(), s.end());
}
void hasta_opcional(codec::Bytes& out, std::optional<std::uint64_t> hasta) {
  out.push_back(hasta ? 0x01 : 0x00);
  if (hasta) le(out, *hasta, 8);
}

}  // namespace
}  // namespace format

namespace format::concesion_tejido {

// Accepts three forms: "*", one undotted segment followed by ".*", or an exact name with a dot
// inside it. So "a.*" and "a.b" pass, while "a.b.*", "*.*", "abc", ".a" and "a." do not. For exact
// names the first dot is the one tested, so "a.b.c" passes too.
bool patron_bien_formado(std::string_view p) {
  if (p.empty()) return false;
  if (p == "*") return true;
  if (p.ends_with(".*")) {
    if (p == ".*") return false;
    auto prefijo = p.substr(0, p.size() - 2);
    return prefijo.find_first_of(".*") == std::string_view::npos;
  }
  if (p.find('*') != std::string_view::npos) return false;
  auto punto = p.find('.');
  return punto != std::string_view::npos && punto != 0 && punto != p.size() - 1;
}

bool patron_cubre(std::string_view p, std::string_view n) {
  if (p == "*") return true;
  if (p.ends_with(".*")) {
    std::size_t punto = p.size() - 2;
    // For "red.*" the dot is at 3 and a name needs at least 5 bytes: "red.x" and "red.x.y" match,
    // "red." is too short and "redes.x" has no dot at 3. The size test comes first because it
    // makes n[punto] valid.
    return n.size() >= p.size() && n[punto] == '.' && n.starts_with(p.substr(0, punto));
  }
  return p == n;
}

bool CuerpoConcesion::permite(const std::array<std::uint8_t, 32>& clave, std::string_view nombre,
                              std::uint64_t ahora) const {
  // The window includes `desde` and excludes `hasta`, so two grants that meet at one instant do
  // not overlap. This does not call validar.
  return clave == sujeto && desde <= ahora && ahora < hasta && patron_cubre(patron.view(), nombre);
}

std::expected<void, ErrorConcesion> CuerpoConcesion::validar() const {
  using T = ErrorConcesion::Tipo;
  // Version goes first, since the other fields have a known meaning just for version 1; the error
  // carries the version found.
  if (version != 1) return std::unexpected(ErrorConcesion{T::VersionDesconocida, version});
  // Equal bounds are empty too, because `hasta` is excluded.
  if (desde >= hasta) return std::unexpected(ErrorConcesion{T::VentanaVacia, 0});
  if (!patron_bien_formado(patron.view())) return std::unexpected(ErrorConcesion{T::PatronInvalido, 0});
  return {};
}

std::expected<std::array<std::uint8_t, 32>, ErrorConcesion> CuerpoConcesion::id() const {
  // Covers the body without the signature, so signing again does not change the id.
  return format::blake3::hash(codec::codificar(*this));
}

// The id hashes these bytes, so a change in field order or width changes the ids of existing
// grants.
void encode(codec::Writer& w, const CuerpoConcesion& c) {
  w.u8(c.version);
  codec::encode(w, c.sujeto);
  format::encode(w, c.patron);
  codec::encode(w, c.desde);
  codec::encode(w, c.hasta);
  codec::encode(w, c.emisor);
}

codec::Status decode(codec::Reader& r, CuerpoConcesion& c) {
  CODEC_TRY(codec::decode(r, c.version));
  CODEC_TRY(codec::decode(r, c.sujeto));
  CODEC_TRY(format::decode(r, c.patron));
  CODEC_TRY(codec::decode(r, c.desde));
  CODEC_TRY(codec::decode(r, c.hasta));
  return codec::decode(r, c.emisor);
}

std::expected<codec::Bytes, ErrorConcesion> ConcesionTejido::serializar() const {
  codec::Writer w;
  encode(w, cuerpo);
  // Written without a length; the reader takes as many bytes as its own `firma` field holds.
  w.raw(firma);
  return w.take();
}

std::expected<ConcesionTejido, ErrorConcesion> ConcesionTejido::deserializar(codec::ByteView bytes) {
  codec::Reader r(bytes);
  ConcesionTejido c;
  // The signature is read only if the body was, since it starts where the body ends. Either
  // failure gives the default error, and bytes after the signature are not looked at.
  if (!decode(r, c.cuerpo) || !r.raw(c.firma)) return std::unexpected(ErrorConcesion{});
  // A grant returned from here therefore has version 1, a non-empty window and a well-formed
  // pattern; serializar makes no such test.
  if (auto v = c.cuerpo.validar(); !v) return std::unexpected(v.error());
  return c;
}

}  // namespace format::concesion_tejido

namespace format::agente {

// Returns permission bits, with 0 for no grant. Without `hasta` the grant has no end.
std::uint8_t ConcesionAgente::concede(std::string_view nombre, std::uint64_t ahora) const {
  if (ahora < desde || (hasta && ahora >= *hasta)) return 0;
  // Patterns here are "*" or an exact name; unlike patron_cubre, a trailing ".*" has no special
  // meaning.
  if (patron.view() != "*" && patron.view() != nombre) return 0;
  // Keeps the low eight bits: 0x1FF gives 0xFF, and 0x100 gives 0, the same answer as no grant.
  return static_cast<std::uint8_t>(permisos & 0xFF);
}

std::optional<codec::Bytes> mensaje_concesion_agente(std::string_view agente, std::uint32_t permisos,
                                                     std::string_view patron, std::uint64_t desde,
                                                     std::optional<std::uint64_t> hasta) {
  constexpr std::string_view kTag = "velantor-agent-grant";
  if (!texto_firmable(agente) || !texto_firmable(patron)) return std::nullopt;
  codec::Bytes m;
  // 42 is the 20-byte tag, the 0x01 byte, two 4-byte lengths, 4 bytes of permissions, 8 of start
  // time and the end flag.
  m.reserve(42 + agente.size() + patron.size() + (hasta ? 8 : 0));
  m.insert(m.end(), kTag.begin(), kTag.end());
  m.push_back(0x01);
  texto32(m, agente);
  le(m, permisos, 4);
  texto32(m, patron);
  le(m, desde, 8);
  hasta_opcional(m, hasta);
  return m;
}

std::optional<codec::Bytes> ConcesionAgente::mensaje() const {
  // Leaves out `clave` and `firma`; these travel in the record beside the signed fields.
  return mensaje_concesion_agente(agente.view(), permisos, patron.view(), desde, hasta);
}

void encode(codec::Writer& w, const ConcesionAgente& c) {
  format::encode(w, c.agente);
  codec::encode(w, c.permisos);
  format::encode(w, c.patron);
  codec::encode(w, c.desde);
  codec::encode(w, c.hasta);
  codec::encode(w, c.clave);
  codec::encode(w, c.firma);
}

codec::Status decode(codec::Reader& r, ConcesionAgente& c) {
  CODEC_TRY(format::decode(r, c.agente));
  CODEC_TRY(codec::decode(r, c.permisos));
  CODEC_TRY(format::decode(r, c.patron));
  CODEC_TRY(codec::decode(r, c.desde));
  CODEC_TRY(codec::decode(r, c.hasta));
  CODEC_TRY(codec::decode(r, c.clave));
  return codec::decode(r, c.firma);
}

std::expected<codec::Bytes, std::string_view> ConcesionAgente::serializar() const { return codec::codificar(*this); }

std::expected<ConcesionAgente, std::string_view> ConcesionAgente::deserializar(codec::ByteView bytes) {
  auto c = codec::decodificar<ConcesionAgente>(bytes);
  // Replaces the codec's detailed error with one fixed text, so callers cannot tell a short input
  // from a bad one.
  if (!c) return std::unexpected(std::string_view("concesion_agente :: deserializacion fallida"));
  return std::move(*c);
}

}  // namespace format::agente

namespace format::unidad {

std::optional<codec::Bytes> mensaje_concesion_unidad(std::string_view unidad, std::uint32_t permisos,
                                                     std::uint64_t desde, std::optional<std::uint64_t> hasta) {
  // A tag different from the agent one keeps a message of one kind from equalling one of the
  // other.
  constexpr std::string_view kTag = "velantor-unit-grant";
  if (!texto_firmable(unidad)) return std::nullopt;
  codec::Bytes m;
  // 37 is the 19-byte tag, the 0x01 byte, a 4-byte length, 4 bytes of permissions, 8 of start time
  // and the end flag.
  m.reserve(37 + unidad.size() + (hasta ? 8 : 0));
  m.insert(m.end(), kTag.begin(), kTag.end());
  m.push_back(0x01);
  texto32(m, unidad);
  le(m, permisos, 4);
  le(m, desde, 8);
  hasta_opcional(m, hasta);
  return m;
}

std::optional<codec::Bytes> ConcesionUnidad::mensaje() const {
  return mensaje_concesion_unidad(unidad.view(), permisos, desde, hasta);
}

void encode(codec::Writer& w, const ConcesionUnidad& c) {
  format::encode(w, c.unidad);
  codec::encode(w, c.permisos);
  codec::encode(w, c.desde);
  codec::encode(w, c.hasta);
  codec::encode(w, c.clave);
  codec::encode(w, c.firma);
}

// Reads in the order encode writes. Fields are filled in place, so a failure can leave `c` partly
// changed; deserializar does not hand such a value out.
codec::Status decode(codec::Reader& r, ConcesionUnidad& c) {
  CODEC_TRY(format::decode(r, c.unidad));
  CODEC_TRY(codec::decode(r, c.permisos));
  CODEC_TRY(codec::decode(r, c.desde));
  CODEC_TRY(codec::decode(r, c.hasta));
  CODEC_TRY(codec::decode(r, c.clave));
  return codec::decode(r, c.firma);
}

std::expected<codec::Bytes, std::string_view> ConcesionUnidad::serializar() const { return codec::codificar(*this); }

std::expected<ConcesionUnidad, std::string_view> ConcesionUnidad::deserializar(codec::ByteView bytes) {
  auto c = codec::decodificar<ConcesionUnidad>(bytes);
  if (!c) return std::unexpected(std::string_view("concesion_unidad :: deserializacion fallida"));
  return std::move(*c);
}

}  // namespace format::unidad
