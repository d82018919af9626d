// Signed issues and proposals: canonical bytes, ids, signatures, compact encoding, states.
#include <gtest/gtest.h>

#include "corla_review/issue.hpp"
#include "corla_review/propuesta.hpp"
#include "format/cable.hpp"

namespace {

using codec::Bytes;
using corla_core::identity::Keypair;
using corla_review::issue::ContenidoIssue;
using corla_review::issue::EstadoIssue;
using corla_review::issue::IssueFirmado;
using corla_review::propuesta::ContenidoPropuesta;
using corla_review::propuesta::EstadoPropuesta;
using corla_review::propuesta::PropuestaFirmada;
using format::Texto;

Texto T(const char* s) { return Texto::de_confianza(s); }

Keypair clave() {
  corla_core::identity::Seed s{};
  s.fill(0x31);
  return Keypair::from_seed(s);
}

// Pins both encodings byte by byte. The compact form is 1 version byte, 32 author bytes, a
// one-byte length with the 3 title bytes, 2 time bytes and 64 signature bytes: 103. As a varint,
// 300 puts its low seven bits first with the continuation bit set, 0xAC, then 0x02.
TEST(Issue, EjemploCompactoYCanonico) {
  IssueFirmado x;
  x.contenido = ContenidoIssue{1, {}, T("abc"), 300};
  x.contenido.autor.fill(0xA5);
  x.firma.fill(0x5A);
  Bytes esperado{0x01};
  esperado.insert(esperado.end(), 32, 0xA5);
  esperado.insert(esperado.end(), {0x03, 'a', 'b', 'c', 0xAC, 0x02});
  esperado.insert(esperado.end(), 64, 0x5A);
  EXPECT_EQ(x.serializar(), esperado);
  EXPECT_EQ(x.serializar().size(), 103u);

  // The signed form uses fixed widths: a zero-ended tag (12 bytes), u32 version, author, u32 title
  // length, title and u64 time, integers little-endian, so 300 is 0x2C 0x01. The signature is left
  // out, and the id is the hash of exactly these bytes.
  Bytes canon{'c', 'o', 'r', 'l', 'a', '-', 'i', 's', 's', 'u', 'e', 0x00, 0x01, 0, 0, 0};
  canon.insert(canon.end(), 32, 0xA5);
  canon.insert(canon.end(), {0x03, 0, 0, 0, 'a', 'b', 'c', 0x2C, 0x01, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(x.contenido.bytes_canonicos(), canon);
  EXPECT_EQ(canon.size(), 63u);
  EXPECT_EQ(x.id(), format::cable::hash(canon));

  auto d = IssueFirmado::deserializar(esperado);
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, x);
  // One byte short of a whole signature must be refused, not padded.
  Bytes corto(esperado.begin(), esperado.end() - 1);
  EXPECT_FALSE(IssueFirmado::deserializar(corto));
}

// An empty title leaves 12 + 4 + 32 + 4 + 8 = 60 bytes. The length at offset 48 counts UTF-8
// bytes, not characters, so one "ñ" gives 2.
TEST(Issue, LongitudesYTextoEnBytes) {
  ContenidoIssue c;
  EXPECT_EQ(c.bytes_canonicos().size(), 60u);
  c.titulo = T("ñ");
  auto b = c.bytes_canonicos();
  EXPECT_EQ(b.size(), 62u);
  EXPECT_EQ(b[48], 2);
}

// A state travels as its index, and 0x02 is past the last one. It is encoded beside the issue in a
// pair, outside the signed content, so closing an issue needs no new signature.
TEST(Issue, EstadosYPar) {
  EXPECT_EQ(codec::codificar(EstadoIssue::Cerrado), Bytes{0x01});
  EXPECT_EQ(codec::decodificar<EstadoIssue>(Bytes{0x02}).error(), codec::Error::DeCustom);
  IssueFirmado x;
  x.contenido.titulo = T("t");
  auto par = std::pair{x, EstadoIssue::Cerrado};
  auto d = codec::decodificar<std::pair<IssueFirmado, EstadoIssue>>(codec::codificar(par));
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, par);
}

// Fixed parts add up to 16 + 4 + 32 + 32 + 4 + 4 + 8 = 100 bytes, which puts the title length at
// offset 84. The accent makes the description 12 bytes long.
TEST(Propuesta, CanonicoFirmaEId) {
  Keypair kp = clave();
  PropuestaFirmada p;
  p.contenido = ContenidoPropuesta{1, kp.did().bytes, {}, T(""), T(""), 0};
  EXPECT_EQ(p.contenido.bytes_canonicos().size(), 100u);
  p.contenido.commit.fill(0xC0);
  p.contenido.titulo = T("arreglo");
  p.contenido.descripcion = T("descripción");
  p.contenido.marca_tiempo = 1'700'000'000;
  auto canon = p.contenido.bytes_canonicos();
  EXPECT_EQ(canon.size(), 100u + 7u + 12u);
  EXPECT_EQ(std::string(canon.begin(), canon.begin() + 15), "corla-propuesta");
  EXPECT_EQ(canon[15], 0);
  EXPECT_EQ(canon[84], 7);  // title length, u32 LE
  p.firma = kp.sign(canon);
  EXPECT_TRUE(p.verificar());
  auto id = p.id();

  auto otra = p;
  otra.contenido.marca_tiempo += 1;
  EXPECT_FALSE(otra.verificar());
  // The id depends on the content alone: a flipped signature bit breaks verification but leaves
  // the id as it was.
  auto refirmada = p;
  refirmada.firma[0] ^= 1;
  EXPECT_FALSE(refirmada.verificar());
  EXPECT_EQ(refirmada.id(), id);
  auto version = p;
  version.contenido.version = 2;
  EXPECT_FALSE(version.verificar());

  auto d = PropuestaFirmada::deserializar(p.serializar());
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, p);
  EXPECT_TRUE(d->verificar());
}

TEST(Propuesta, ClaveQueNoEsPunto) {
  PropuestaFirmada p;
  p.contenido.autor[0] = 2;  // y = 2: no curve point
  EXPECT_FALSE(p.verificar());
}

// One index byte, followed by the 32-byte hash only for the merged state. An unknown index and a
// hash cut short give different errors.
TEST(Propuesta, Estados) {
  EstadoPropuesta f = corla_review::propuesta::Fusionada{};
  std::get<corla_review::propuesta::Fusionada>(f).hash.fill(0xEE);
  Bytes b = codec::codificar(f);
  ASSERT_EQ(b.size(), 33u);
  EXPECT_EQ(b[0], 0x01);
  EXPECT_EQ(*codec::decodificar<EstadoPropuesta>(b), f);
  EXPECT_EQ(codec::codificar(EstadoPropuesta{corla_review::propuesta::Cerrada{}}), Bytes{0x02});
  EXPECT_EQ(codec::decodificar<EstadoPropuesta>(Bytes{0x03}).error(), codec::Error::DeCustom);
  EXPECT_EQ(codec::decodificar<EstadoPropuesta>(Bytes{0x01, 0x00}).error(), codec::Error::UnexpectedEnd);
}

}  // namespace
