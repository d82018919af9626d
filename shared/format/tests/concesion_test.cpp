// Grants and signed messages.
#include <gtest/gtest.h>

#include "format/blake3.hpp"
#include "format/concesion.hpp"
#include "format/recado.hpp"

namespace {

using format::Texto;
Texto T(std::string s) { return Texto::de_confianza(std::move(s)); }

namespace ct = format::concesion_tejido;

// Three shapes are accepted: a lone "*", a single segment followed by ".*", and a literal name
// with at least one dot and no empty segment. A star anywhere else is refused, so "a.b.*" fails
// although "p.*" passes.
TEST(Patron, BienFormado) {
  struct Caso {
    const char* patron;
    bool bien;
  };
  for (auto c : {Caso{"*", true}, Caso{"p.*", true}, Caso{"a.b", true}, Caso{"a.b.c", true}, Caso{"", false},
                 Caso{".*", false}, Caso{"a.b.*", false}, Caso{"a*.b", false}, Caso{"ab", false},
                 Caso{".ab", false}, Caso{"ab.", false}, Caso{"**", false}, Caso{"*.*", false}}) {
    EXPECT_EQ(ct::patron_bien_formado(c.patron), c.bien) << c.patron;
  }
}

// "p.*" needs at least one character after the dot but reaches any depth, so it covers "p.x.y" and
// not "p.". A lone "*" covers even the empty name, and literal patterns compare case by case.
TEST(Patron, Cubre) {
  struct Caso {
    const char* patron;
    const char* nombre;
    bool cubre;
  };
  for (auto c : {Caso{"p.*", "p.x", true}, Caso{"p.*", "p.x.y", true}, Caso{"p.*", "p.", false},
                 Caso{"p.*", "p", false}, Caso{"p.*", "q.x", false}, Caso{"p.*", "px.y", false},
                 Caso{"*", "", true}, Caso{"*", "cualquiera", true}, Caso{"a.b", "a.b", true},
                 Caso{"a.b", "a.bc", false}, Caso{"a.b", "A.b", false}}) {
    EXPECT_EQ(ct::patron_cubre(c.patron, c.nombre), c.cubre) << c.patron << " " << c.nombre;
  }
}

// A valid body that the tests below alter one field at a time. Subject and issuer have different
// fill bytes so that mixing them up shows in the results.
ct::CuerpoConcesion cuerpo() {
  ct::CuerpoConcesion c;
  c.sujeto.fill(1);
  c.patron = T("p.*");
  c.desde = 100;
  c.hasta = 200;
  c.emisor.fill(2);
  return c;
}

// The window is half open: 100 is inside and 200 is outside.
TEST(Tejido, Ventana) {
  auto c = cuerpo();
  std::array<std::uint8_t, 32> k{};
  k.fill(1);
  EXPECT_TRUE(c.permite(k, "p.x", 100));
  EXPECT_TRUE(c.permite(k, "p.x", 199));
  EXPECT_FALSE(c.permite(k, "p.x", 99));
  EXPECT_FALSE(c.permite(k, "p.x", 200));
  EXPECT_FALSE(c.permite(c.emisor, "p.x", 150));  // only the subject
  EXPECT_FALSE(c.permite(k, "q.x", 150));
  // The start is also 100, so no instant satisfies the window, and validar refuses it.
  c.hasta = 100;
  EXPECT_EQ(c.validar().error().tipo, ct::ErrorConcesion::Tipo::VentanaVacia);
}

TEST(Tejido, BytesIdYDecodificacion) {
  ct::ConcesionTejido g{cuerpo(), {}};
  g.firma.fill(9);
  auto b = *g.serializar();
  codec::Bytes esperado = {1};
  esperado.insert(esperado.end(), 32, 1);
  // Here 3 is the length of the pattern, 100 fits in one varint byte, and 200 takes two: 0xC8
  // (decimal 200) and 1.
  for (int x : std::initializer_list<int>{3, 'p', '.', '*', 100, 200, 1}) esperado.push_back(static_cast<std::uint8_t>(x));
  esperado.insert(esperado.end(), 32, 2);
  // Copied before the signature is appended, because the id is the hash of the body alone.
  codec::Bytes cuerpo_bytes = esperado;
  esperado.insert(esperado.end(), 64, 9);
  EXPECT_EQ(b, esperado);
  EXPECT_EQ(*g.id(), format::blake3::hash(cuerpo_bytes));
  auto otra = g;
  // Two signatures over the same body must give the same id.
  otra.firma.fill(8);
  EXPECT_EQ(*otra.id(), *g.id());
  // The extra byte is ignored. The resize below then drops it and the last signature byte, which
  // makes the grant too short to decode.
  b.push_back(0x55);
  EXPECT_EQ(ct::ConcesionTejido::deserializar(b), g);
  b.resize(b.size() - 2);
  EXPECT_EQ(ct::ConcesionTejido::deserializar(b).error().tipo, ct::ErrorConcesion::Tipo::Codificacion);
}

// Starts with three faults at once and repairs them one by one, so each error shows which check
// comes first: version, then window, then pattern. serializar does not validate, which is what
// lets the bad values reach the decoder.
TEST(Tejido, VersionPrimero) {
  auto c = cuerpo();
  c.version = 2;
  c.hasta = 0;
  c.patron = T("");
  auto b = *ct::ConcesionTejido{c, {}}.serializar();
  EXPECT_EQ(ct::ConcesionTejido::deserializar(b).error(),
            (ct::ErrorConcesion{ct::ErrorConcesion::Tipo::VersionDesconocida, 2}));
  c.version = 1;
  b = *ct::ConcesionTejido{c, {}}.serializar();
  EXPECT_EQ(ct::ConcesionTejido::deserializar(b).error().tipo, ct::ErrorConcesion::Tipo::VentanaVacia);
  // 500 lies after the start at 100, so only the empty pattern is still wrong.
  c.hasta = 500;
  b = *ct::ConcesionTejido{c, {}}.serializar();
  EXPECT_EQ(ct::ConcesionTejido::deserializar(b).error().tipo, ct::ErrorConcesion::Tipo::PatronInvalido);
}

namespace ag = format::agente;

TEST(Agente, ConcedeYMensaje) {
  ag::ConcesionAgente g{T("a"), 0x1FF, T("*"), 1, std::nullopt, {}, {}};
  // Only the low eight bits of the permissions come back: 0x1FF gives 0xFF. Outside the window the
  // result is 0.
  EXPECT_EQ(g.concede("x", 1), 0xFF);
  EXPECT_EQ(g.concede("x", 0), 0);
  EXPECT_EQ(g.concede("x", ~0ull), 0xFF);  // no end: never expires
  g.hasta = 10;
  EXPECT_EQ(g.concede("x", 9), 0xFF);
  EXPECT_EQ(g.concede("x", 10), 0);
  g.patron = T("p.*");  // no prefix form here: only the identical name
  EXPECT_EQ(g.concede("p.x", 5), 0);
  EXPECT_EQ(g.concede("p.*", 5), 0xFF);

  // Signed messages use fixed little-endian widths, not varints. After the 20-byte tag come a byte
  // 1, each text with a four-byte length, the permissions in four bytes, the start in eight and an
  // option byte: 20 + 24 = 44.
  auto m = *ag::mensaje_concesion_agente("a", 7, "*", 1, std::nullopt);
  codec::Bytes esperado(std::string_view("velantor-agent-grant").begin(), std::string_view("velantor-agent-grant").end());
  for (int x : std::initializer_list<int>{1, 1, 0, 0, 0, 'a', 7, 0, 0, 0, 1, 0, 0, 0, '*', 1, 0, 0, 0, 0, 0, 0, 0, 0})
    esperado.push_back(static_cast<std::uint8_t>(x));
  EXPECT_EQ(m.size(), 44u);
  EXPECT_EQ(m, esperado);
  // An end adds eight bytes to the 44: the option byte turns to 1 and the value 3 follows.
  ag::ConcesionAgente h{T("a"), 7, T("*"), 1, 3, {}, {}};
  auto mh = *h.mensaje();
  EXPECT_EQ(mh.size(), 52u);
  EXPECT_EQ(codec::Bytes(mh.end() - 9, mh.end()), (codec::Bytes{1, 3, 0, 0, 0, 0, 0, 0, 0}));
  static const char uno = 0;
  // The length 2^32 does not fit the four-byte prefix. Only one byte really exists behind this
  // view, so the refusal has to come from the length, before the text is read.
  EXPECT_FALSE(ag::mensaje_concesion_agente(std::string_view(&uno, std::size_t{1} << 32), 7, "*", 1, std::nullopt));
  EXPECT_FALSE(ag::mensaje_concesion_agente("\xFF", 7, "*", 1, std::nullopt));
}

TEST(Agente, Codificacion) {
  // 300 does not fit in a byte, so the round trip also shows that the stored permissions keep more
  // bits than concede returns.
  ag::ConcesionAgente g{T("agente"), 300, T("a.b"), 5, 9, {}, {}};
  g.clave.fill(1);
  g.firma.fill(2);
  auto b = *g.serializar();
  EXPECT_EQ(ag::ConcesionAgente::deserializar(b), g);
  b.pop_back();
  EXPECT_EQ(ag::ConcesionAgente::deserializar(b).error(), "concesion_agente :: deserializacion fallida");
}

namespace un = format::unidad;

TEST(Unidad, MensajeYCodificacion) {
  un::ConcesionUnidad u{T("u1"), 0x01020304, 2, std::nullopt, {}, {}};
  auto m = *u.mensaje();
  const std::string tag = "velantor-unit-grant";
  // 19 bytes of tag, 1 for the leading byte, 4 + 2 for the name, 4 for the number, 8 for the start
  // and 1 for the absent end make 39.
  ASSERT_EQ(m.size(), 37 + 2u);
  EXPECT_EQ(std::string(m.begin(), m.begin() + 19), tag);
  EXPECT_EQ(codec::Bytes(m.begin() + 19, m.end()),
            (codec::Bytes{1, 2, 0, 0, 0, 'u', '1', 4, 3, 2, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0}));
  u.hasta = 1;
  EXPECT_EQ(u.mensaje()->size(), 45 + 2u);
  EXPECT_EQ(un::ConcesionUnidad::deserializar(*u.serializar()), u);
  EXPECT_EQ(un::ConcesionUnidad::deserializar(codec::Bytes{1}).error(), "concesion_unidad :: deserializacion fallida");
}

namespace rc = format::recado;

// A body that passes validar, with a broadcast destination; the tests below copy it and change
// what they need.
rc::CuerpoRecado recado_cuerpo() {
  rc::CuerpoRecado c;
  c.remitente.fill(1);
  c.destino = rc::Difusion{};
  c.nombre = T("app.evento");
  c.carga = {1, 2, 3};
  c.numero = 1;
  return c;
}

TEST(Recado, Validar) {
  using E = rc::ErrorRecado::Tipo;
  auto c = recado_cuerpo();
  EXPECT_TRUE(c.validar());
  c.numero = 0;
  // Both the number and the name are wrong here, and the number is reported, so it is checked
  // first.
  c.nombre = T("malo");
  EXPECT_EQ(c.validar().error().tipo, E::NumeroCero);
  c.numero = 5;
  c.nombre = T("evento");
  EXPECT_EQ(c.validar().error().tipo, E::NombreInvalido);
  c.nombre = T("a.b.c");
  EXPECT_TRUE(c.validar());
  // A dotted name needs a dot with text on both sides of it.
  for (auto n : {"a", ".a", "a."}) EXPECT_FALSE(rc::nombre_punteado(n)) << n;
  c.version = 3;
  EXPECT_EQ(c.validar().error(), (rc::ErrorRecado{E::VersionDesconocida, 3}));
}

TEST(Recado, BytesEIds) {
  rc::Recado a{recado_cuerpo(), {}};
  auto b = *a.serializar();
  // The version takes one byte and the sender 32, which puts the destination kind at index 33.
  // With a broadcast nothing follows it, so the next byte is the length of "app.evento", 10.
  EXPECT_EQ(b[33], 2);  // Difusion: the single byte 2
  EXPECT_EQ(b[34], 10);
  auto clave = a;
  clave.cuerpo.destino = rc::Bytes32{7};
  auto bc = *clave.serializar();
  EXPECT_EQ(bc[33], 0);
  EXPECT_EQ(bc[34], 7);
  // A key destination is kind 0 plus its 32 bytes, while the kind byte itself was already there
  // for the broadcast.
  EXPECT_EQ(bc.size(), b.size() + 32);
  auto otra = a;
  otra.firma.fill(5);
  EXPECT_EQ(*otra.id(), *a.id());
  // The last 64 bytes are the signature, which the id leaves out.
  EXPECT_EQ(*a.id(), format::blake3::hash(codec::Bytes(b.begin(), b.end() - 64)));
  for (const auto& r : {a, clave}) EXPECT_EQ(rc::Recado::deserializar(*r.serializar()), r);
  auto nombre = a;
  nombre.cuerpo.destino = T("destino");
  nombre.cuerpo.referencia_b = rc::Bytes32{3};
  EXPECT_EQ(rc::Recado::deserializar(*nombre.serializar()), nombre);
}

TEST(Recado, Rechazos) {
  using E = rc::ErrorRecado::Tipo;
  rc::Recado a{recado_cuerpo(), {}};
  auto b = *a.serializar();
  auto destino = b;
  // 3 is no known destination kind, so decoding stops there with a codec error and not a
  // validation error.
  destino[33] = 3;
  EXPECT_EQ(rc::Recado::deserializar(destino).error().tipo, E::Codificacion);
  auto corto = b;
  corto.pop_back();
  EXPECT_EQ(rc::Recado::deserializar(corto).error().tipo, E::Codificacion);
  auto cero = a;
  cero.cuerpo.numero = 0;
  EXPECT_EQ(rc::Recado::deserializar(*cero.serializar()).error().tipo, E::NumeroCero);
  // A numero that does not fit in 32 bits.
  codec::Bytes grande(b.begin(), b.begin() + 34 + 11 + 4);
  // The bytes kept are 34 up to the destination, 11 for the name with its length and 4 for the
  // payload with its count. The number comes next, and 0x10 in its fifth byte means bit 32.
  for (int x : {0xFF, 0xFF, 0xFF, 0xFF, 0x10}) grande.push_back(static_cast<std::uint8_t>(x));
  // Two absent options and a zero signature complete the message, so the number is the only thing
  // wrong with it.
  grande.insert(grande.end(), 2 + 64, 0);
  EXPECT_EQ(rc::Recado::deserializar(grande).error().tipo, E::Codificacion);
  // Index 53 is the fifth byte of the number. 0x0F makes it 4294967295, the largest that fits, and
  // the same message now decodes.
  grande[34 + 11 + 4 + 4] = 0x0F;
  EXPECT_TRUE(rc::Recado::deserializar(grande));
}

}  // namespace
