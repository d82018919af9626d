/*
 * Pins the byte layout, validation and text rules of batches and suppressions. Literal byte arrays
 * fix the encoding from outside, since a round trip alone would still pass if encoder and decoder
 * changed together. Most batch tests start from `ejemplo` and alter one field, so a failure points
 * at that field.
 */
#include "fasco_core/tanda.hpp"

#include <gtest/gtest.h>

#include <random>

#include "fasco_core/supresion.hpp"
#include "fasco_core/texto.hpp"

namespace {

using fasco_core::SimboloTocado;
using fasco_core::Supresion;
using fasco_core::Tanda;

codec::Bytes bytes_de(std::string_view s) { return {s.begin(), s.end()}; }

// Holds an empty symbol name and an empty `textos_b` so that the layout test covers zero lengths
// too. Other tests index into `tocados` and `textos_a`, so those sizes matter.
Tanda ejemplo() {
  Tanda t;
  t.etiqueta = "t1";
  t.autor = "ana";
  t.ts = 300;  // two varint bytes: AC 02
  t.mensaje = "hola";
  t.tocados = {{"a.rs", "f", "nace"}, {"b.rs", "", "MUERE"}};
  t.textos_a = {"x"};
  t.textos_b = {};
  return t;
}

TEST(Tanda, CanonicalBytesAreTheFieldsInOrder) {
  // Texts and lists start with their length or count. The time is a varint with the low seven bits
  // first: 300 is 2 * 128 + 44, so 44 with the high bit set gives AC, then 02.
  codec::Bytes esperado = {
      2, 't', '1',                                  // etiqueta
      3, 'a', 'n', 'a',                             // autor
      0xAC, 0x02,                                   // ts = 300
      4, 'h', 'o', 'l', 'a',                        // mensaje
      2,                                            // tocados
      4, 'a', '.', 'r', 's', 1, 'f', 4, 'n', 'a', 'c', 'e',
      4, 'b', '.', 'r', 's', 0, 5, 'M', 'U', 'E', 'R', 'E',
      1, 1, 'x',                                    // textos_a
      0,                                            // textos_b
  };
  Tanda t = ejemplo();
  EXPECT_EQ(t.canonizar(), esperado);
  EXPECT_EQ(t.raiz(), format::blake3::hash(esperado));
  EXPECT_EQ(Tanda::parse(esperado).value(), t);
  // Trailing bytes are ignored.
  esperado.push_back(0xFF);
  EXPECT_EQ(Tanda::parse(esperado).value(), t);
}

// The order of touched symbols is part of a batch's identity; the last check shows that equal
// contents built separately share a root.
TEST(Tanda, RaizDependsOnTheOrderOfTocados) {
  Tanda t = ejemplo();
  Tanda u = t;
  std::swap(u.tocados[0], u.tocados[1]);
  EXPECT_NE(t.raiz(), u.raiz());
  EXPECT_EQ(t.raiz(), ejemplo().raiz());
}

TEST(Tanda, RoundTripOfRandomBatches) {
  // The fixed seed makes each run try the same batches, so a failure can be repeated.
  std::mt19937_64 rng(7);
  auto texto = [&](std::size_t max) {
    std::string s(rng() % (max + 1), ' ');
    for (auto& c : s) c = static_cast<char>('a' + rng() % 26);
    return s;
  };
  for (int i = 0; i < 200; ++i) {
    Tanda t;
    t.etiqueta = texto(5);
    // The leading letter keeps the author from being blank, which `parse` would refuse.
    t.autor = "a" + texto(8);
    // Shifting by 0 to 63 bits spreads the times over small and large values, and so over varints
    // of different lengths.
    t.ts = rng() >> (rng() % 64);
    // Lengths up to 300 go past 127, where a length prefix needs a second byte.
    t.mensaje = texto(300);
    for (std::size_t k = rng() % 5; k > 0; --k) t.tocados.push_back({texto(9), texto(4), texto(5)});
    for (std::size_t k = rng() % 3; k > 0; --k) t.textos_a.push_back(texto(3));
    for (std::size_t k = rng() % 3; k > 0; --k) t.textos_b.push_back(texto(3));
    auto bytes = t.canonizar();
    ASSERT_EQ(Tanda::parse(bytes).value(), t);
    // Every strict prefix fails to decode: the encoding carries no slack.
    for (std::size_t n = 0; n < bytes.size(); n += 1 + bytes.size() / 16)
      EXPECT_FALSE(codec::decodificar<Tanda>(codec::ByteView(bytes).first(n)));
  }
}

TEST(Tanda, ValidarAndParseErrors) {
  struct Caso {
    std::string autor;
    bool ok;
  };
  const Caso casos[] = {{"ana", true}, {"", false}, {"  ", false}, {"\t\r\n", false},
                        {"\xC2\xA0", false} /* NBSP */, {"\xE3\x80\x80", false} /* U+3000 */,
                        {" x ", true}};
  for (const auto& c : casos) {
    Tanda t = ejemplo();
    t.autor = c.autor;
    EXPECT_EQ(t.validar().has_value(), c.ok) << c.autor;
    // `canonizar` writes a blank author without complaint, so the refusal seen here comes from the
    // validation inside `parse`.
    auto p = Tanda::parse(t.canonizar());
    EXPECT_EQ(p.has_value(), c.ok) << c.autor;
    if (!c.ok) {
      EXPECT_EQ(t.validar().error(), "tanda sin autor (IF-10/R11)");
      EXPECT_EQ(p.error(), "tanda sin autor (IF-10/R11)");
    }
  }
  auto bytes = ejemplo().canonizar();
  bytes.resize(bytes.size() / 2);
  EXPECT_EQ(Tanda::parse(bytes).error(), "tanda no parsea (bytes)");
  Tanda mala = ejemplo();
  // FF never occurs in well-formed UTF-8. The encoder writes it as it stands and the decoder
  // refuses it.
  mala.mensaje = "\xFF";
  EXPECT_EQ(Tanda::parse(mala.canonizar()).error(), "tanda no parsea (bytes)");
}

TEST(Tanda, LineaHumana) {
  struct Caso {
    std::string mensaje;
    std::string esperada;
  };
  // "etq" is expected wherever the first line is empty or blank, even when later lines hold text.
  const Caso casos[] = {
      {"", "etq"},
      {"\n\nmas", "etq"},
      {"  palabra \r\nmas texto", "palabra"},
      {"una linea", "una linea"},
      {"   \t", "etq"},
      {"\xE2\x80\x83hola\xC2\xA0\n", "hola"},  // em space and NBSP are white space
      {"\xFF x", "\xFF x"},                     // malformed bytes are kept as they are
      {"a\rb\nc", "a\rb"},                       // only a line feed ends the line
  };
  for (const auto& c : casos) {
    Tanda t;
    t.etiqueta = "etq";
    t.mensaje = c.mensaje;
    EXPECT_EQ(t.linea_humana(), c.esperada) << c.mensaje;
  }
}

TEST(Tanda, CampoNoUtf8NamesTheFirstBadField) {
  const std::string malo = "a\xC3";  // truncated two-byte sequence
  struct Caso {
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*poner)(Tanda&, const std::string&);
    const char* campo;
  };
  const Caso casos[] = {
      {[](Tanda& t, const std::string& s) { t.etiqueta = s; }, "etiqueta"},
      {[](Tanda& t, const std::string& s) { t.autor = s; }, "autor"},
      {[](Tanda& t, const std::string& s) { t.mensaje = s; }, "mensaje"},
      {[](Tanda& t, const std::string& s) { t.tocados[1].simbolo = s; }, "tocados[1].simbolo"},
      {[](Tanda& t, const std::string& s) { t.tocados[0].accion = s; }, "tocados[0].accion"},
      {[](Tanda& t, const std::string& s) { t.textos_a[0] = s; }, "textos_a[0]"},
      {[](Tanda& t, const std::string& s) { t.textos_b.push_back(s); }, "textos_b[0]"},
  };
  EXPECT_EQ(ejemplo().campo_no_utf8(), std::nullopt);
  for (const auto& c : casos) {
    Tanda t = ejemplo();
    c.poner(t, malo);
    EXPECT_EQ(t.campo_no_utf8(), std::string(c.campo));
    // Ties the name to its purpose: a batch with a field reported here really cannot be decoded
    // again.
    EXPECT_FALSE(codec::decodificar<Tanda>(t.canonizar())) << c.campo;
  }
}

TEST(Texto, RecortarAndEnBlanco) {
  EXPECT_EQ(fasco_core::recortar(" \t a b \n"), "a b");
  EXPECT_EQ(fasco_core::recortar("\xE2\x80\xA8x\xE2\x80\xA9"), "x");  // line/paragraph separators
  EXPECT_EQ(fasco_core::recortar("\xE2\x80\x8B" "x"), "\xE2\x80\x8B" "x");  // zero width space is not
  EXPECT_EQ(fasco_core::recortar("x\xA0"), "x\xA0");  // a lone continuation byte is not
  EXPECT_TRUE(fasco_core::en_blanco(""));
  // Vertical tab, form feed and U+0085, the last written as the two bytes C2 85.
  EXPECT_TRUE(fasco_core::en_blanco("\x0B\x0C\xC2\x85"));
  EXPECT_FALSE(fasco_core::en_blanco("_"));
}

TEST(Supresion, LayoutValidationAndParse) {
  Supresion s{"a", "", "x", 5};
  // The empty second text is a single 0, and the number 5 fits in one varint byte.
  codec::Bytes esperado = {1, 'a', 0, 1, 'x', 5};
  EXPECT_EQ(s.canonizar(), esperado);
  EXPECT_EQ(Supresion::parse(esperado).value(), s);
  // Only the cause is required; both texts may be empty.
  EXPECT_TRUE((Supresion{"", "", "x", 0}.validar()));

  Supresion sin{"a", "b", " ", 1};
  EXPECT_EQ(sin.validar().error(), "supresion sin causa (R5/IF-9)");
  EXPECT_EQ(Supresion::parse(sin.canonizar()).error(), "supresion sin causa (R5/IF-9)");
  // The length says 5 but two bytes follow. The literal is split because 'a' and 'b' are hex
  // digits and would otherwise join the escape.
  EXPECT_EQ(Supresion::parse(bytes_de("\x05" "ab")).error(), "supresion no parsea (bytes)");
}

}  // namespace
