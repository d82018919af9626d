#include <gtest/gtest.h>

#include "dostel_core/evento.hpp"
#include "dostel_core/proto.hpp"

namespace dostel_core {
namespace {

Texto T(std::string s) { return Texto::de_confianza(std::move(s)); }

Evento ejemplo() { return Evento::checkpoint(T("fasco"), T("tanda"), T("t"), T("ab"), std::nullopt, 5).value(); }

// Digests checked with b3sum over the identifier bytes written out by hand.
TEST(Id, DoradoSinYConCausa) {
  auto e = ejemplo();
  EXPECT_EQ(e.id_hex(), "f651a1756ecb8b3050225b94048714d360f500f86e9fae7fbc440a670f667077");
  EXPECT_EQ(e.formato, 1);
  Id causa{};
  causa.fill(0x11);
  auto c = Evento::con_causa(e, causa).value();
  EXPECT_EQ(c.id_hex(), "37c30d8de917dbf7c4fcc325847d128276182c472412437ad896886f2b1cfed0");
  EXPECT_EQ(c.formato, 2);
  // A second cause recomputes from the fields, not from the previous id.
  Id otra{};
  otra.fill(0x22);
  EXPECT_EQ(Evento::con_causa(c, otra).value().id, Evento::con_causa(e, otra).value().id);
}

TEST(Id, CambiosDeContenido) {
  auto e = ejemplo();
  EXPECT_EQ(e.id, ejemplo().id);
  EXPECT_NE(e.id, Evento::checkpoint(T("fasco"), T("tanda"), T("u"), T("ab"), std::nullopt, 5).value().id);
  EXPECT_NE(Evento::checkpoint(T("o"), T("t"), T("x"), T("r"), T("p1"), 1).value().id,
            Evento::checkpoint(T("o"), T("t"), T("x"), T("r"), T("p2"), 1).value().id);
}

std::string bytes_de(const Payload& p) {
  // Identifier bytes, recovered by hashing them against a reference hasher.
  format::blake3::Hasher h;
  hash_en(p, h);
  return format::blake3::hex(h.finalize());
}
std::string hash_de(std::string_view b) { return format::blake3::hex(format::blake3::hash(b)); }

TEST(Payload, BytesDeIdentificador) {
  using namespace std::string_literals;
  EXPECT_EQ(bytes_de(Archivo{T("ab"), T("c")}), hash_de("\x02" "ab\0c"s));
  EXPECT_EQ(bytes_de(Archivo{T("a"), T("bc")}), hash_de("\x02" "a\0bc"s));
  EXPECT_EQ(bytes_de(Vacio{}), hash_de("\0"s));
  EXPECT_EQ(bytes_de(PTexto{T("x")}), hash_de("\x01x"s));
  EXPECT_EQ(bytes_de(Estado{T("r"), std::nullopt}), hash_de("\x03r\0\0"s));
  EXPECT_EQ(bytes_de(Estado{T("r"), T("")}), hash_de("\x03r\0\x01"s));
  EXPECT_EQ(bytes_de(Estado{T("r"), T("p")}), hash_de("\x03r\0\x01p"s));
}

// Texts joined by a 0x00 separator cannot hold one: each pair feeds the same identifier
// bytes, so every constructor refuses such a payload (an event decoded from elsewhere
// included). A text the identifier bytes do not separate may hold one.
TEST(Id, TextosSeparadosConNulSeRechazan) {
  using namespace std::string_literals;
  struct Caso {
    const char* nombre;
    Payload a, b;
  };
  const Caso casos[] = {
      {"archivo", Archivo{T("a\0b"s), T("c")}, Archivo{T("a"), T("b\0c"s)}},
      {"estado", Estado{T("r\0\x01p"s), std::nullopt}, Estado{T("r"), T("p\0\0"s)}},
      {"archivo con hash vacio", Archivo{T("a\0"s), T("")}, Archivo{T("a"), T("\0"s)}},
  };
  Id causa{};
  causa.fill(7);
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_NE(c.a, c.b);
    EXPECT_EQ(bytes_de(c.a), bytes_de(c.b));
    for (const Payload& p : {c.a, c.b}) {
      EXPECT_FALSE(identificable(p));
      auto e = Evento::nuevo(Clase::Captura, 1, T("o"), T("t"), T("p"), p);
      ASSERT_FALSE(e);
      EXPECT_EQ(e.error(), ErrorEvento::NulEnCarga);
      Evento leido;  // as decoded: the stored id is kept, but no new one is made from it
      leido.payload = p;
      auto causado = Evento::con_causa(leido, causa);
      ASSERT_FALSE(causado);
      EXPECT_EQ(causado.error(), ErrorEvento::NulEnCarga);
      auto bin = Evento::desde_binario(leido.a_binario());
      ASSERT_TRUE(bin);
      EXPECT_EQ(bin->payload, p);
    }
  }
  EXPECT_FALSE(Evento::checkpoint(T("o"), T("t"), T("x"), T("r\0"s), std::nullopt, 1));
  EXPECT_FALSE(Evento::checkpoint(T("o"), T("t"), T("x"), T("r"), T("p\0"s), 1));
  EXPECT_TRUE(Evento::nuevo(Clase::Clip, 1, T("o\0"s), T("t\0"s), T("p\0"s), PTexto{T("a\0b"s)}));
  EXPECT_FALSE(texto(ErrorEvento::NulEnCarga).empty());
}

TEST(Binario, IdaYVueltaYV1) {
  Id causa{};
  causa.fill(3);
  for (const Evento& e : {ejemplo(), Evento::con_causa(ejemplo(), causa).value(),
                          Evento::nuevo(Clase::Energia, 9, T("o"), T("ti"), T("tp"), Archivo{T("r"), T("h")}).value()}) {
    auto b = e.a_binario();
    EXPECT_EQ(Evento::desde_binario(b), e);
    b.push_back(0x77);  // trailing bytes ignored
    EXPECT_EQ(Evento::desde_binario(b), e);
  }
  auto c = Evento::con_causa(ejemplo(), causa).value();
  auto v1 = Evento::desde_binario(c.a_binario_v1());
  ASSERT_TRUE(v1);
  EXPECT_FALSE(v1->causa);
  EXPECT_EQ(v1->formato, 1);
  EXPECT_EQ(v1->id, c.id);  // stored id kept, never recomputed
  EXPECT_EQ(v1->payload, c.payload);
}

TEST(Binario, DiseñoExacto) {
  auto e = Evento::nuevo(Clase::Clip, 300, T("o"), T(""), T("t"), Vacio{}).value();
  auto b = e.a_binario();
  codec::Bytes esperado(e.id.begin(), e.id.end());
  for (int x : {2, 0xAC, 0x02, 1, int{'o'}, 0, 1, int{'t'}, 0, 0, 1}) esperado.push_back(static_cast<std::uint8_t>(x));
  EXPECT_EQ(b, esperado);
}

TEST(Binario, Rechazos) {
  auto b = ejemplo().a_binario();
  auto m = b;
  m[32] = 12;
  EXPECT_TRUE(Evento::desde_binario(m));
  m[32] = 13;
  EXPECT_EQ(Evento::desde_binario(m).error(), codec::Error::DeCustom);
  // Neither layout: the current layout's error is reported.
  codec::Bytes corto(b.begin(), b.begin() + 40);
  EXPECT_EQ(Evento::desde_binario(corto).error(), codec::Error::UnexpectedEnd);
  auto nu = Evento::nuevo(Clase::Clip, 1, T("o"), T("\xC3\xA9"), T(""), Vacio{}).value().a_binario();
  nu[32 + 1 + 1 + 2 + 1] = 0xFF;  // break the UTF-8 of the title
  EXPECT_EQ(Evento::desde_binario(nu).error(), codec::Error::BadUtf8);
  // An option byte of 2 in causa: the current layout fails, the older one reads the
  // first seven fields (the deliberate fallback).
  auto op = ejemplo().a_binario();
  op[op.size() - 2] = 2;
  auto v1 = Evento::desde_binario(op);
  ASSERT_TRUE(v1);
  EXPECT_EQ(v1->formato, 1);
  EXPECT_FALSE(v1->causa);
  // An option byte of 2 in the payload's previo: both layouts fail.
  auto prev = ejemplo().a_binario();
  prev[prev.size() - 3] = 2;
  EXPECT_EQ(Evento::desde_binario(prev).error(), codec::Error::BadOption);
}

TEST(Clases, Slugs) {
  EXPECT_EQ(desde_slug("checkpoint"), Clase::Checkpoint);
  EXPECT_EQ(de_slug("energia"), Clase::Energia);
  EXPECT_FALSE(desde_slug("Checkpoint"));
  EXPECT_FALSE(desde_slug(" clip"));
  EXPECT_FALSE(desde_slug(""));
  for (std::uint32_t i = 0; i < kClases; ++i) EXPECT_EQ(desde_slug(slug(static_cast<Clase>(i))), static_cast<Clase>(i));
}

TEST(Origen, Tabla) {
  struct Caso {
    std::string origen;
    bool ajeno;
    std::optional<std::string> host;
    std::string limpio;
  };
  for (const Caso& c : std::vector<Caso>{{"", false, std::nullopt, ""},
                                         {"@h/x", true, "h", "x"},
                                         {"@/x", true, "", "x"},
                                         {"@h", true, std::nullopt, "h"},
                                         {"h/x", false, std::nullopt, "h/x"},
                                         {"@h/x/y", true, "h", "x/y"}}) {
    EXPECT_EQ(es_ajeno(c.origen), c.ajeno) << c.origen;
    auto h = host_ajeno(c.origen);
    EXPECT_EQ(h ? std::optional<std::string>(std::string(*h)) : std::nullopt, c.host) << c.origen;
    EXPECT_EQ(origen_limpio(c.origen), c.limpio) << c.origen;
  }
}

TEST(Coincide, MinusculasUnicode) {
  auto e = Evento::checkpoint(T("Ünïcode"), T("Tanda"), T("İSTANBUL ΣΟΦΟΣ"), T("r"), std::nullopt, 1).value();
  EXPECT_TRUE(e.coincide(""));
  EXPECT_TRUE(e.coincide("tanda"));
  EXPECT_FALSE(e.coincide("Tanda"));  // the query is not lower-cased
  EXPECT_TRUE(e.coincide("ünï"));
  EXPECT_TRUE(e.coincide("i\xCC\x87stanbul"));  // full mapping: İ becomes i + combining dot
  EXPECT_TRUE(e.coincide("σοφος"));             // final sigma
  EXPECT_FALSE(e.coincide("zzz"));
  EXPECT_EQ(minusculas("ẞ"), "ß");
}

TEST(Filtro, DejaPasar) {
  auto cp = ejemplo();
  auto nota = Evento::nuevo(Clase::Notificacion, 1, T("@h/app"), T(""), T(""), Vacio{}).value();
  proto::Filtro todo;
  EXPECT_TRUE(todo.deja_pasar(cp));
  EXPECT_TRUE(todo.deja_pasar(nota));
  proto::Filtro solo{{Clase::Checkpoint}, std::nullopt};
  EXPECT_TRUE(solo.deja_pasar(cp));
  EXPECT_FALSE(solo.deja_pasar(nota));
  proto::Filtro pre{{}, std::string("@h")};
  EXPECT_TRUE(pre.deja_pasar(nota));
  EXPECT_FALSE(pre.deja_pasar(cp));
  proto::Filtro largo{{}, std::string("fascoXX")};
  EXPECT_FALSE(largo.deja_pasar(cp));
}

}  // namespace
}  // namespace dostel_core
