// Cable and bridge frames, their reassembly, bridge requests and responses, padded
// records and the assistant message.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "format/asistente.hpp"
#include "format/puente.hpp"

namespace format::cable {
namespace {

// Byte i is (i * 7 + 1) mod 256, a pattern that repeats every 256 bytes. Since 1400 is not a
// multiple of 256, neighbouring full chunks start differently (1 at offset 0, 73 at offset 1400),
// so a misplaced chunk shows up in a comparison.
codec::Bytes mensaje(std::size_t n) {
  codec::Bytes m(n);
  for (std::size_t i = 0; i < n; ++i) m[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return m;
}

// Pins both header layouts, with every number big-endian. The cable header takes 12 bytes: two
// magic bytes, a 16-bit kind and a 64-bit id. The bridge header takes 16: it adds a 16-bit frame
// index and a 16-bit frame count.
TEST(Cabeceras, Bytes) {
  std::array<std::uint8_t, 16> b{};
  EXPECT_EQ(escribir_cabecera_cable(b, 9, 0x0102030405060708), 12u);
  EXPECT_EQ(codec::Bytes(b.begin(), b.begin() + 12),
            (codec::Bytes{'A', 'S', 0, 9, 1, 2, 3, 4, 5, 6, 7, 8}));
  // One byte short of the 12 needed: the call must fail before writing anything, so the array
  // stays all zero.
  std::array<std::uint8_t, 11> corto{};
  EXPECT_FALSE(escribir_cabecera_cable(corto, 9, 1));
  EXPECT_EQ(corto, (std::array<std::uint8_t, 11>{}));
  EXPECT_EQ(escribir_cabecera_puente(b, 2, 0x1122, 3, 0x0104), 16u);
  EXPECT_EQ(codec::Bytes(b.begin(), b.end()),
            (codec::Bytes{'P', 'R', 0, 2, 0, 0, 0, 0, 0, 0, 0x11, 0x22, 0, 3, 1, 4}));
  EXPECT_FALSE(escribir_cabecera_puente(std::span(b).first(15), 2, 1, 0, 1));
}

TEST(Trocear, Limites) {
  struct Caso {
    std::size_t largo;
    std::optional<std::size_t> marcos;
  };
  // A frame carries up to 1400 bytes and a message up to 64 frames, so 64 * 1400 = 89600 is the
  // largest that fits and one byte more gives no frames at all. An empty message still makes one
  // frame.
  for (auto c : {Caso{0, 1}, Caso{1400, 1}, Caso{1401, 2}, Caso{89600, 64}, Caso{89601, std::nullopt}}) {
    auto m = trocear_puente(1, 5, mensaje(c.largo));
    ASSERT_EQ(m.has_value(), c.marcos.has_value()) << c.largo;
    if (!m) continue;
    EXPECT_EQ(m->size(), *c.marcos);
    // Byte 15 is the low half of the frame count, enough here because counts stop at 64.
    EXPECT_EQ(m->back()[15], *c.marcos);
  }
  EXPECT_EQ(trocear_puente(1, 5, {})->front().size(), 16u);
  auto dos = *trocear_puente(1, 5, mensaje(1401));
  EXPECT_EQ(dos[0].size(), 16 + 1400u);
  EXPECT_EQ(dos[1].size(), 16 + 1u);
}

TEST(Armar, EnOrdenYFueraDeOrden) {
  auto m = mensaje(3000);
  auto marcos = *trocear_puente(2, 77, m);
  // 3000 splits as 1400 + 1400 + 200. The destination is larger, so the 3000 reported on
  // completion has to come from the frames and not from the buffer size.
  ASSERT_EQ(marcos.size(), 3u);
  codec::Bytes d(4000);
  ArmadorPuente a;
  using T = Absorcion::Tipo;
  EXPECT_EQ(a.absorber(marcos[0], d).tipo, T::Parcial);
  EXPECT_EQ(a.absorber(marcos[1], d).tipo, T::Parcial);
  EXPECT_EQ(a.absorber(marcos[2], d), (Absorcion{T::Completa, 2, 77, 3000}));
  EXPECT_TRUE(std::equal(m.begin(), m.end(), d.begin()));
  EXPECT_FALSE(a.activo);

  // Frame 2 before frame 1: refused, and the message must start again from frame 0.
  EXPECT_EQ(a.absorber(marcos[0], d).tipo, T::Parcial);
  EXPECT_EQ(a.absorber(marcos[2], d).tipo, T::Rechazada);
  // Frame 1 was the one expected before the gap, yet it is refused too, because the refusal of
  // frame 2 dropped the message in progress.
  EXPECT_EQ(a.absorber(marcos[1], d).tipo, T::Rechazada);
  // A duplicate is refused the same way.
  EXPECT_EQ(a.absorber(marcos[0], d).tipo, T::Parcial);
  EXPECT_EQ(a.absorber(marcos[0], d).tipo, T::Parcial);  // index 0 restarts
  EXPECT_EQ(a.absorber(marcos[1], d).tipo, T::Parcial);
  EXPECT_EQ(a.absorber(marcos[1], d).tipo, T::Rechazada);
  EXPECT_FALSE(a.activo);
}

// Frames shuffled, duplicated and with one missing: a receiver that keeps the ones it got
// by index and feeds them in order completes only when every index is there.
TEST(Armar, CualquierOrdenConDuplicadosYFaltante) {
  // 14005 bytes make eleven frames, the last holding 5 bytes.
  auto m = mensaje(10 * 1400 + 5);
  auto marcos = *trocear_puente(1, 9, m);
  std::vector<std::size_t> llegada(marcos.size());
  std::iota(llegada.begin(), llegada.end(), 0);
  llegada.push_back(3);
  llegada.push_back(0);
  std::mt19937 rng(42);
  std::shuffle(llegada.begin(), llegada.end(), rng);

  auto entregar = [&](const std::vector<std::size_t>& orden) {
    std::vector<const codec::Bytes*> por_indice(marcos.size(), nullptr);
    // A slot per index undoes both the shuffle and the repeats: a duplicate just stores the same
    // pointer again.
    for (std::size_t i : orden) por_indice[i] = &marcos[i];
    ArmadorPuente a;
    codec::Bytes d(m.size());
    Absorcion ultima;
    for (const auto* f : por_indice) {
      // A missing frame ends the delivery with a default Absorcion, and the check after the erase
      // counts on its tipo being Rechazada.
      if (!f) return Absorcion{};
      ultima = a.absorber(*f, d);
    }
    if (ultima.tipo == Absorcion::Tipo::Completa) {
      EXPECT_EQ(d, m);
    }
    return ultima;
  };
  EXPECT_EQ(entregar(llegada), (Absorcion{Absorcion::Tipo::Completa, 1, 9, m.size()}));
  // Frame 4 arrives once, unlike 3 and 0 which were added twice, so removing it leaves a true gap.
  llegada.erase(std::remove(llegada.begin(), llegada.end(), std::size_t{4}), llegada.end());
  EXPECT_EQ(entregar(llegada).tipo, Absorcion::Tipo::Rechazada);

  // Fed raw with a gap: the frame after the gap is refused.
  ArmadorPuente a;
  codec::Bytes d(m.size());
  a.absorber(marcos[0], d);
  a.absorber(marcos[1], d);
  EXPECT_EQ(a.absorber(marcos[3], d).tipo, Absorcion::Tipo::Rechazada);
}

TEST(Armar, RechazosYDesborde) {
  using T = Absorcion::Tipo;
  // 2801 bytes split as 1400 + 1400 + 1, so the first two frames fill the 2800-byte destination
  // exactly and the last byte has no room. The overflow also ends the message.
  auto marcos = *trocear_puente(3, 1, mensaje(2801));
  codec::Bytes d(2800);  // one byte short for the last frame
  ArmadorPuente a;
  a.absorber(marcos[0], d);
  a.absorber(marcos[1], d);
  EXPECT_EQ(a.absorber(marcos[2], d).tipo, T::Desborde);
  EXPECT_FALSE(a.activo);

  a.absorber(marcos[0], d);
  // Bytes 2 and 3 now read 0x0102, which is 258. Cut down to its low byte it would look like kind
  // 2, so the whole 16-bit field has to be checked.
  auto tipo258 = marcos[1];
  tipo258[2] = 0x01;
  tipo258[3] = 0x02;
  EXPECT_EQ(a.absorber(tipo258, d).tipo, T::Rechazada);
  EXPECT_TRUE(a.activo);  // bad kind: state left as it was
  auto magia = marcos[1];
  magia[0] = 'Q';
  EXPECT_EQ(a.absorber(magia, d).tipo, T::Rechazada);
  // 15 bytes cannot hold a header. Like the wrong magic, this is refused without disturbing the
  // message in progress.
  EXPECT_EQ(a.absorber(std::span(marcos[1]).first(15), d).tipo, T::Rechazada);
  EXPECT_TRUE(a.activo);
  // A count of 65 is over the 64-frame limit and also disagrees with the 3 announced by frame 0.
  // Unlike the malformed frames before it, this one drops the message.
  auto cuenta = marcos[1];
  cuenta[15] = 65;
  EXPECT_EQ(a.absorber(cuenta, d).tipo, T::Rechazada);
  EXPECT_FALSE(a.activo);
  a.absorber(marcos[0], d);
  auto otro = *trocear_puente(3, 2, mensaje(2801));
  EXPECT_EQ(a.absorber(otro[1], d).tipo, T::Rechazada);  // another message's id
  EXPECT_FALSE(a.activo);
  auto cero = marcos[0];
  // The id fills bytes 4 to 11, so offset 11 is its low byte and the id goes from 1 to 99. Frame 1
  // of the old message is then refused, since the armador now follows 99.
  cero[4 + 7] = 99;  // a new id at index 0 restarts with that message
  EXPECT_EQ(a.absorber(cero, d).tipo, T::Parcial);
  EXPECT_EQ(a.id, 99u);
  EXPECT_EQ(a.absorber(marcos[1], d).tipo, T::Rechazada);
}

// A request is a kind byte, two texts each behind a 16-bit big-endian length, and a body that runs
// to the end with no length of its own. The smallest is therefore 1 + 2 + 2 = 5 bytes.
TEST(Solicitud, IdaYVueltaYVistas) {
  codec::Bytes buf(64);
  SolicitudPuente s{3, "", "", {}};
  EXPECT_EQ(escribir_solicitud_puente(buf, s), 5u);
  EXPECT_EQ(codec::Bytes(buf.begin(), buf.begin() + 5), (codec::Bytes{3, 0, 0, 0, 0}));
  codec::Bytes cuerpo = {9, 8};
  s = {5, "uno", "dós", cuerpo};
  auto n = escribir_solicitud_puente(buf, s);
  // "dós" counts as 4 because lengths are in bytes and ó takes two in UTF-8.
  ASSERT_EQ(n, 5 + 3 + 4 + 2u);
  auto l = leer_solicitud_puente(std::span(buf).first(*n));
  ASSERT_TRUE(l);
  EXPECT_EQ(l->tipo, 5);
  EXPECT_EQ(l->primer_texto, "uno");
  EXPECT_EQ(l->segundo_texto, "dós");
  EXPECT_EQ(codec::Bytes(l->cuerpo.begin(), l->cuerpo.end()), cuerpo);
  // The first text starts at offset 3, after the kind and its length. Equal addresses prove that
  // the reader returns a view into buf, so buf must outlive the result and stay unchanged while it
  // is used.
  EXPECT_EQ(static_cast<const void*>(l->primer_texto.data()), static_cast<const void*>(buf.data() + 3));
  EXPECT_FALSE(escribir_solicitud_puente(std::span(buf).first(13), s));
  // 65536 is one more than a 16-bit length can express, while 65535 fits. The 70000-byte buffer
  // has room for either, so only the length field can cause the refusal.
  std::string largo(65536, 'x');
  codec::Bytes grande(70000);
  EXPECT_FALSE(escribir_solicitud_puente(grande, {1, largo, "", {}}));
  EXPECT_TRUE(escribir_solicitud_puente(grande, {1, std::string_view(largo).substr(1), "", {}}));
  EXPECT_FALSE(escribir_solicitud_puente(buf, {1, "\xFF", "", {}}));  // never writes what it cannot read
}

TEST(Solicitud, Rechazos) {
  // In order: shorter than the 5-byte minimum, kinds 0 and 6, a first text that swallows half of
  // the second length, a first text that is not UTF-8, a second text longer than what remains, and
  // a second text cut inside a character.
  for (const codec::Bytes& b : std::vector<codec::Bytes>{{1, 0, 0, 0},
                                                          {0, 0, 0, 0, 0},
                                                          {6, 0, 0, 0, 0},
                                                          {1, 0, 2, 'a', 0, 0},
                                                          {1, 0, 1, 0xFF, 0, 0},
                                                          {1, 0, 0, 0, 2, 'a'},
                                                          {1, 0, 0, 0, 1, 0xC3}}) {
    EXPECT_FALSE(leer_solicitud_puente(b)) << b.size();
  }
}

// A response is a 16-bit state, a 16-bit text length, the text and then the body: 2 + 2 + 2 + 1 =
// 7 bytes here. Three bytes cannot hold the two fixed fields, and five cut the text short.
TEST(Respuesta, IdaYVuelta) {
  codec::Bytes buf(16);
  codec::Bytes cuerpo = {1};
  auto n = escribir_respuesta_puente(buf, {0x0102, "ok", cuerpo});
  ASSERT_EQ(n, 7u);
  EXPECT_EQ(codec::Bytes(buf.begin(), buf.begin() + 7), (codec::Bytes{1, 2, 0, 2, 'o', 'k', 1}));
  auto r = leer_respuesta_puente(std::span(buf).first(7));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->estado, 0x0102);
  EXPECT_EQ(r->texto, "ok");
  EXPECT_EQ(r->cuerpo.size(), 1u);
  EXPECT_FALSE(leer_respuesta_puente(std::span(buf).first(3)));
  EXPECT_FALSE(leer_respuesta_puente(std::span(buf).first(5)));
  EXPECT_FALSE(escribir_respuesta_puente(std::span(buf).first(6), {1, "ok", cuerpo}));
}

// A record is a 4-byte little-endian length, the content and zeros up to a multiple of 512. 508 +
// 4 fills one block exactly, with 508 written as FC 01 00 00; one byte more needs a second block.
TEST(Registro, Relleno512) {
  EXPECT_EQ(componer_registro({})->size(), 512u);
  auto r508 = *componer_registro(mensaje(508));
  EXPECT_EQ(r508.size(), 512u);
  EXPECT_EQ(codec::Bytes(r508.begin(), r508.begin() + 4), (codec::Bytes{0xFC, 0x01, 0, 0}));
  auto r509 = *componer_registro(mensaje(509));
  EXPECT_EQ(r509.size(), 1024u);
  EXPECT_TRUE(std::all_of(r509.begin() + 4 + 509, r509.end(), [](std::uint8_t b) { return b == 0; }));
  // 2^32 bytes cannot be described by the length field: refused before any byte is read.
  static const std::uint8_t uno = 0;
  std::span<const std::uint8_t> enorme(&uno, std::size_t{1} << 32);
  EXPECT_FALSE(componer_registro(enorme));
}

// The absent last option is encoded as the final byte of the message. The refusal test overwrites
// that byte, so a field added after it would break that test.
MensajeAsistente consulta() {
  Contexto c{{Texto::de_confianza("a"), Texto::de_confianza("bé")}, std::array<std::uint8_t, 32>{1}, std::nullopt};
  return {Consulta{300, Texto::de_confianza("hola"), c}};
}

TEST(Asistente, BytesEIdaYVuelta) {
  // Tag 2 selects the error, then come the id and a length-prefixed text. In the proposal below, 1
  // is the message tag, 2 the id and 3 the tag of Notar; the last four bytes are 1.0f (0x3F800000)
  // in little-endian order.
  auto e = *MensajeAsistente{ErrorAsistente{1, Texto::de_confianza("x")}}.serializar();
  EXPECT_EQ(e, (codec::Bytes{2, 1, 1, 'x'}));
  auto p = MensajeAsistente{Propuesta{2, Notar{Texto::de_confianza("n")}, Texto::de_confianza("r"), 1.0f}};
  EXPECT_EQ(*p.serializar(), (codec::Bytes{1, 2, 3, 1, 'n', 1, 'r', 0x00, 0x00, 0x80, 0x3F}));
  for (const auto& m : {consulta(), p, MensajeAsistente{Propuesta{7, LanzarApp{{4}}, {}, 0.5f}},
                        MensajeAsistente{Propuesta{7, InstalarApp{{5}}, {}, 0.5f}},
                        MensajeAsistente{Propuesta{7, CambiarConfiguracion{70000}, {}, -2.0f}}}) {
    auto b = *m.serializar();
    EXPECT_EQ(MensajeAsistente::deserializar(b), m);
    // A trailing byte is ignored: decoding must still give the same message.
    b.push_back(0);
    EXPECT_EQ(MensajeAsistente::deserializar(b), m);
  }
}

TEST(Asistente, Rechazos) {
  // Unknown tags, for the message (3) or the action inside a proposal (4), give DeCustom, whereas
  // a float missing its last byte gives UnexpectedEnd.
  EXPECT_EQ(MensajeAsistente::deserializar(codec::Bytes{3, 1}).error(), codec::Error::DeCustom);
  EXPECT_EQ(MensajeAsistente::deserializar(codec::Bytes{1, 2, 4, 0}).error(), codec::Error::DeCustom);
  EXPECT_EQ(MensajeAsistente::deserializar(codec::Bytes{1, 2, 3, 1, 'n', 1, 'r', 0, 0, 0x80}).error(),
            codec::Error::UnexpectedEnd);
  EXPECT_EQ(MensajeAsistente::deserializar(codec::Bytes{2, 1, 1, 0xFF}).error(), codec::Error::BadUtf8);
  auto b = *consulta().serializar();
  b[b.size() - 1] = 2;  // hash_secundario option byte
  EXPECT_EQ(MensajeAsistente::deserializar(b).error(), codec::Error::BadOption);
  // Nine continuation bytes carry 63 bits, so a tenth byte of 2 would set bit 64, past the end of
  // a 64-bit number.
  EXPECT_EQ(MensajeAsistente::deserializar(codec::Bytes{2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02})
                .error(),
            codec::Error::BadVarint);
}

}  // namespace
}  // namespace format::cable
