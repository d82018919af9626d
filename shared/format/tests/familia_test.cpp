// Family records, epoch seals, cell lists, signed layouts and signature records.
#include <gtest/gtest.h>

#include "format/celdas.hpp"
#include "format/familia.hpp"
#include "format/firmas.hpp"

namespace {

using format::Texto;
using namespace format::tipos;

codec::Bytes B(std::initializer_list<int> v) {
  codec::Bytes b;
  for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
  return b;
}

// The one root has the number 300 so that a two-byte varint takes part in the size check.
Canal canal(std::uint32_t version, std::size_t largo) {
  Canal c;
  c.version = version;
  c.nombre = Texto::de_confianza(std::string(largo, 'n'));
  c.valor.fill(7);
  c.raices.push_back({300, {}, {}});
  return c;
}

TEST(Canal, TopeDelNombre) {
  auto b = canal(1, 64).serializar();
  ASSERT_TRUE(b);
  EXPECT_EQ((*b)[0], 1);
  EXPECT_EQ((*b)[1], 64);
  // Version, name length, name, value, root count, then the root: two bytes for 300, a 32-byte
  // field and a 64-byte one.
  EXPECT_EQ(b->size(), 1 + 1 + 64 + 32 + 1 + 2 + 32 + 64u);
  EXPECT_EQ(Canal::deserializar(*b), canal(1, 64));
  // The encoder applies the cap of 64 too, with a message that differs from the decoder's.
  EXPECT_EQ(canal(1, 65).serializar().error(), "canal :: nombre demasiado largo");
}

// Bytes made by hand: what a peer could send whatever our encoder refuses.
codec::Bytes canal_a_mano(int version, std::size_t largo) {
  // The length is written as a single byte, which is a valid varint only below 128; the callers
  // use 3 and 70.
  codec::Bytes b = B({version, static_cast<int>(largo)});
  b.insert(b.end(), largo, 'n');
  b.insert(b.end(), 32, 0);
  b.push_back(0);
  return b;
}

TEST(Canal, OrdenDeComprobaciones) {
  // Both the version and the name are wrong, and the version is reported: its check comes before
  // the length check.
  EXPECT_EQ(Canal::deserializar(canal_a_mano(2, 70)).error(), "canal :: version de format desconocida");
  EXPECT_EQ(Canal::deserializar(canal_a_mano(1, 70)).error(), "canal :: nombre excede el techo");
  // The byte removed is the root count, so the value ends where a list should begin.
  auto corto = canal_a_mano(1, 3);
  corto.pop_back();
  EXPECT_EQ(Canal::deserializar(corto).error(), "canal :: deserializacion fallida");
  auto mal = canal_a_mano(1, 3);
  // Index 2 is the first character of the name, after the version and the length.
  mal[2] = 0xFF;  // not UTF-8
  EXPECT_EQ(Canal::deserializar(mal).error(), "canal :: deserializacion fallida");
}

TEST(Manifiesto, VersionYBytes) {
  Manifiesto m;
  EXPECT_EQ(*m.serializar(), B({7, 0, 0, 0, 0}));
  // serializar writes whatever version is set; the decoder is the one that refuses it.
  m.version = 6;
  auto b = m.serializar();
  ASSERT_TRUE(b);
  EXPECT_EQ(Manifiesto::deserializar(*b).error(), "manifiesto :: version de format desconocida");
  Manifiesto lleno;
  EntradaApp e;
  e.texto = Texto::de_confianza("app");
  e.numero_f = 70000;
  // Present but all zero: the option byte must keep this distinct from an absent value after the
  // round trip.
  e.opcional_b = std::array<std::uint8_t, 32>{};
  lleno.entradas = {e, e};
  lleno.valor_c = std::array<std::uint8_t, 32>{1};
  EXPECT_EQ(Manifiesto::deserializar(*lleno.serializar()), lleno);
  EXPECT_EQ(Manifiesto::deserializar(B({7, 5})).error(), "manifiesto :: deserializacion fallida");
}

TEST(ManifiestoFirmado, CientoVeintiocho) {
  ManifiestoFirmado m;
  m.valor_a.fill(1);
  m.firma.fill(3);
  auto b = *m.serializar();
  // The record has neither a version nor lengths, so its size is fixed. The signature fills the
  // second half, from byte 64.
  ASSERT_EQ(b.size(), 128u);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[64], 3);
  codec::Bytes largo = b;
  largo.push_back(9);
  largo.push_back(9);
  // Bytes after the 128th are ignored, while one byte fewer is an error.
  EXPECT_EQ(ManifiestoFirmado::deserializar(largo), m);
  b.pop_back();
  EXPECT_EQ(ManifiestoFirmado::deserializar(b).error(), "manifiesto_firmado :: deserializacion fallida");
}

TEST(Configuracion, Varint16) {
  Configuracion c;
  c.numero = 65535;
  auto b = *c.serializar();
  // After the version byte, 65535 becomes FF FF 03: fourteen bits in the first two bytes and the
  // top two in the third.
  EXPECT_EQ(codec::Bytes(b.begin(), b.begin() + 4), B({1, 0xFF, 0xFF, 0x03}));
  EXPECT_EQ(Configuracion::deserializar(b), c);
  // A third byte of 4 would mean bit 16, which a 16-bit field cannot hold.
  b[3] = 4;
  EXPECT_EQ(Configuracion::deserializar(b).error(), "configuracion :: deserializacion fallida");
  c.version = 2;
  EXPECT_EQ(Configuracion::deserializar(*c.serializar()).error(), "configuracion :: version de format desconocida");
}

TEST(SuperBloque, IdaYVuelta) {
  SuperBloque s;
  // Includes 0 and 0xFF to show that the mark is kept as raw bytes, neither ended at a zero nor
  // checked as text.
  s.marca = {'x', 0, 0xFF, 3, 4, 5, 6, 7};
  EXPECT_EQ(SuperBloque::deserializar(*s.serializar()), s);
  SelloEpoca sello;
  sello.epoca = 3;
  sello.total = 1u << 20;
  sello.firma.fill(9);
  // The first round trip had no seal; this one covers the present case.
  s.sello = sello;
  s.numero_e = ~0ull;
  EXPECT_EQ(SuperBloque::deserializar(*s.serializar()), s);
  auto b = *s.serializar();
  b.resize(b.size() - 1);
  EXPECT_EQ(SuperBloque::deserializar(b).error(), "superbloque :: deserializacion fallida");
}

TEST(ClasesServicio, Tabla) {
  EXPECT_EQ(nombre_de_clase_servicio(512), "tls-certs");
  EXPECT_EQ(nombre_de_clase_servicio(256), "dns");
  EXPECT_EQ(nombre_de_clase_servicio(4096), "syslog");
  // Names belong to single values, not to combinations: 768 is 512 + 256 and has none. The name
  // lookup below is just as exact about case and spaces.
  for (std::uint32_t v : {768u, 0u, 128u, 8192u}) EXPECT_FALSE(nombre_de_clase_servicio(v)) << v;
  EXPECT_EQ(clase_servicio_desde_nombre("tz"), 2048u);
  EXPECT_FALSE(clase_servicio_desde_nombre("TZ"));
  EXPECT_FALSE(clase_servicio_desde_nombre(" tz"));
}

using namespace format::grafo;

TEST(Celdas, EnteroZigzagYBandera) {
  CeldaSabro c;
  // Zigzag interleaves the signs so that small negatives stay short: -1 is stored as 1, and 1 as
  // 2.
  c.entero = -1;
  auto b = *serializar_celdas(std::span(&c, 1));
  // count, numero, 32 bytes, opcional absent, entero 01 01, bandera 0
  ASSERT_EQ(b.size(), 1 + 1 + 32 + 1 + 2 + 1u);
  EXPECT_EQ(b[35], 1);
  EXPECT_EQ(b[36], 1);
  c.entero = 1;
  EXPECT_EQ((*serializar_celdas(std::span(&c, 1)))[36], 2);
  std::vector<CeldaSabro> varias(3);
  // The extremes map to the largest codes: the minimum to 4294967295 and the maximum to
  // 4294967294, which still fit in 32 bits.
  varias[0].entero = std::numeric_limits<std::int32_t>::min();
  varias[1].entero = std::numeric_limits<std::int32_t>::max();
  varias[1].opcional = std::array<std::uint8_t, 32>{5};
  varias[2].bandera = true;
  varias[2].numero = 1u << 31;
  EXPECT_EQ(deserializar_celdas(*serializar_celdas(varias)), varias);
  auto mala = *serializar_celdas(std::span(&varias[2], 1));
  // The flag is the last byte of a cell, and a boolean must be 0 or 1.
  mala.back() = 2;
  EXPECT_EQ(deserializar_celdas(mala).error(), "celdas :: deserializacion fallida");
}

// A count far beyond the bytes that follow is refused without reserving memory for it.
TEST(Celdas, CuentaEnorme) {
  // Eight bytes of 0xFF and one of 0x7F are 63 set bits, a count of 2^63 - 1.
  codec::Bytes b = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0};
  EXPECT_EQ(deserializar_celdas(b).error(), "celdas :: deserializacion fallida");
  // The version 1 is followed by a count of 4294967295 and nothing else.
  codec::Bytes o = {1, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F};
  EXPECT_EQ(format::firma::OverlayRevocacion::deserializar(o).error(), "overlay_revocacion :: deserializacion fallida");
}

TEST(Mensajes, Rotacion) {
  Clave32 vieja{}, nueva{};
  vieja.fill(1);
  nueva.fill(2);
  auto m = mensaje_rotacion_clave(vieja, nueva, 0x0102030405060708);
  const std::string tag = "fiduro-key-rotation";
  // The 73 bytes are a byte 1, the old key, the new key and an eight-byte number. Swapped keys
  // would give another message, hence the different fills checked at offsets 1 and 33.
  ASSERT_EQ(m.size(), tag.size() + 73);
  EXPECT_EQ(std::string(m.begin(), m.begin() + tag.size()), tag);
  EXPECT_EQ(m[tag.size()], 1);
  EXPECT_EQ(m[tag.size() + 1], 1);
  EXPECT_EQ(m[tag.size() + 33], 2);
  // The number has eight different bytes so that any change of byte order would show.
  EXPECT_EQ(codec::Bytes(m.end() - 8, m.end()), B({8, 7, 6, 5, 4, 3, 2, 1}));
}

TEST(Mensajes, Revocacion) {
  Clave32 k{};
  const std::size_t tag = std::string("fiduro-revocation").size();
  auto sin = mensaje_revocacion_clave(k, 9, 5, std::nullopt);
  // A byte 1, the key, one byte of reason, eight for the start and the option byte of the end make
  // 43.
  ASSERT_EQ(sin.size(), tag + 43);
  EXPECT_EQ(codec::Bytes(sin.end() - 9, sin.end()), B({5, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(sin[tag + 33], 9);
  // An end of 0 is not the same as no end: it writes option byte 1 and eight zero bytes, so the
  // two cases can never be signed as the same message.
  auto con = mensaje_revocacion_clave(k, 9, 5, 0);
  ASSERT_EQ(con.size(), tag + 51);
  EXPECT_EQ(codec::Bytes(con.end() - 9, con.end()), B({1, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(Mensajes, CapacidadYAFirmar) {
  Clave32 v{};
  v.fill(0xEE);
  auto c = mensaje_capacidad(v, 1);
  // The 32-byte value comes first and the number follows in four bytes, lowest first.
  ASSERT_EQ(c.size(), 36u);
  EXPECT_EQ(codec::Bytes(c.end() - 4, c.end()), B({1, 0, 0, 0}));
  // With an empty message what remains is the eight-byte number and the 32-byte value.
  EXPECT_EQ(mensaje_a_firmar({}, 0, v).size(), 40u);
  codec::Bytes m = B({'a', 'b'});
  auto f = mensaje_a_firmar(m, 0x0201, v);
  ASSERT_EQ(f.size(), 42u);
  EXPECT_EQ(codec::Bytes(f.begin(), f.begin() + 5), B({'a', 'b', 1, 2, 0}));
  EXPECT_EQ(f.back(), 0xEE);
}

using namespace format::firma;

TEST(Firmas, Overlay) {
  OverlayRevocacion o;
  EXPECT_EQ(*o.serializar(), B({1, 0}));
  // Encoding version 0 succeeds; the refusal belongs to the decoder.
  o.version = 0;
  EXPECT_EQ(OverlayRevocacion::deserializar(*o.serializar()).error(),
            "overlay_revocacion :: version de format desconocida");
  OverlayRevocacion r;
  RevocacionFirmada rev;
  rev.clave.fill(0x11);
  rev.motivo = 200;
  rev.desde = 300;
  r.revocaciones.push_back(rev);
  auto b = *r.serializar();
  codec::Bytes esperado = B({1, 1});
  esperado.insert(esperado.end(), 32, 0x11);
  // The reason 200 is a single raw byte, 0xC8, whereas the start 300 is a varint, AC 02. The two
  // zeros are the absent end and the empty signature list.
  for (int x : {0xC8, 0xAC, 0x02, 0, 0}) esperado.push_back(static_cast<std::uint8_t>(x));
  EXPECT_EQ(b, esperado);
  EXPECT_EQ(OverlayRevocacion::deserializar(b), r);
  rev.hasta = 7;
  rev.firmas.push_back({{1}, {2}});
  // The overlay now holds one revocation without an end or signatures and one with both, so the
  // round trip covers the two shapes side by side.
  r.revocaciones.push_back(rev);
  EXPECT_EQ(OverlayRevocacion::deserializar(*r.serializar()), r);
  // Index 37 follows the version and count, the 32-byte key, the reason and the two bytes of the
  // start.
  b[2 + 32 + 3] = 2;  // option byte of hasta
  EXPECT_EQ(OverlayRevocacion::deserializar(b).error(), "overlay_revocacion :: deserializacion fallida");
}

TEST(Firmas, CuadernoYCapacidad) {
  CuadernoFirmado c;
  c.firma.fill(4);
  auto b = *c.serializar();
  ASSERT_EQ(b.size(), 128u);
  EXPECT_EQ(CuadernoFirmado::deserializar(b), c);
  b.pop_back();
  EXPECT_EQ(CuadernoFirmado::deserializar(b).error(), "cuaderno_firmado :: deserializacion fallida");

  ConcesionCapacidad k;
  k.capacidad = 300;
  auto kb = *k.serializar();
  // 32 for the key, 2 for 300 as a varint, then 32 and 64 make 130. The signed message of
  // mensaje_capacidad spends four fixed bytes on the number instead.
  ASSERT_EQ(kb.size(), 130u);
  EXPECT_EQ(kb[32], 0xAC);
  EXPECT_EQ(kb[33], 0x02);
  EXPECT_EQ(ConcesionCapacidad::deserializar(kb), k);
  kb.pop_back();
  EXPECT_EQ(ConcesionCapacidad::deserializar(kb).error(), "concesion_capacidad :: deserializacion fallida");
}

}  // namespace
