// The line sequence: document order, the line operations, join laws and convergence.
#include "crdt/secuencia.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "crdt/wire.hpp"

namespace {

using IdS = crdt::secuencia::Id;
using Seq = crdt::secuencia::Secuencia<std::string>;
using codec::Bytes;

TEST(Secuencia, TextoIdaYVuelta) {
  Seq s = Seq::desde_texto("a\nb", 1);
  EXPECT_EQ(s.a_texto(), "a\nb\n");
  EXPECT_EQ(s.orden(), (std::vector<IdS>{{0, 1}, {1, 1}}));
  EXPECT_EQ(Seq::desde_texto("x\r\ny\r\n", 1).a_texto(), "x\ny\n");
  EXPECT_EQ(Seq::desde_texto("x\r", 1).a_texto(), "x\r\n");  // a trailing \r without \n stays
  EXPECT_EQ(Seq::desde_texto("\n\n", 1).a_texto(), "\n\n");  // two empty lines
  Seq vacia = Seq::desde_texto("", 1);
  EXPECT_TRUE(vacia.elementos().empty());
  EXPECT_EQ(vacia.a_texto(), "");
}

TEST(Secuencia, AplicarSinCambiosNoTocaNada) {
  Seq s = Seq::desde_texto("a\nb\nc\n", 1);
  Seq antes = s;
  s.aplicar_texto("a\nb\nc", 2);
  EXPECT_EQ(s, antes);
}

TEST(Secuencia, IntercambioDeDosLineas) {
  Seq s = Seq::desde_texto("a\nb\n", 1);
  s.aplicar_texto("b\na\n", 1);
  EXPECT_EQ(s.borrados(), (std::set<IdS>{{0, 1}}));  // the old a
  ASSERT_EQ(s.elementos().size(), 3u);
  const auto& nueva = s.elementos().at(IdS{2, 1});
  EXPECT_EQ(nueva.valor, "a");
  EXPECT_EQ(nueva.despues_de, (IdS{1, 1}));  // after b
  EXPECT_EQ(s.a_texto(), "b\na\n");
}

TEST(Secuencia, InsertarAlPrincipioYContadorSobreBorrados) {
  Seq s = Seq::desde_texto("a\nb\n", 1);
  IdS x = s.insertar_despues(std::nullopt, "x", 1);
  EXPECT_EQ(s.orden().front(), x);
  for (const auto& id : s.orden()) s.borrar(id);
  EXPECT_EQ(s.a_texto(), "");
  EXPECT_EQ(s.insertar_despues(std::nullopt, "y", 1), (IdS{3, 1}));
}

TEST(Secuencia, MismoContadorGanaLaReplicaMayor) {
  Seq base = Seq::desde_texto("a\n", 1);
  Seq r1 = base, r2 = base;
  EXPECT_EQ(r1.insertar_despues(IdS{0, 1}, "de1", 1), (IdS{1, 1}));
  EXPECT_EQ(r2.insertar_despues(IdS{0, 1}, "de2", 2), (IdS{1, 2}));
  EXPECT_EQ(r1.join(r2).a_texto(), "a\nde2\nde1\n");
  EXPECT_EQ(r2.join(r1).a_texto(), "a\nde2\nde1\n");
}

TEST(Secuencia, AnclaAusenteHastaQueLlega) {
  Seq base = Seq::desde_texto("a\nb\n", 1);
  Seq con_ancla = base;
  IdS ancla = con_ancla.insertar_despues(IdS{0, 1}, "m", 2);
  Seq huerfana = base;
  IdS h = huerfana.insertar_despues(ancla, "tras m", 3);
  EXPECT_EQ(huerfana.orden().size(), 2u);
  EXPECT_EQ(huerfana.a_texto(), "a\nb\n");
  EXPECT_EQ(huerfana.orden_completo().size(), 2u);
  Seq unida = huerfana.join(con_ancla);
  EXPECT_EQ(unida.a_texto(), "a\nm\ntras m\nb\n");
  EXPECT_EQ(unida.orden()[2], h);
}

TEST(Secuencia, ContadorDeUnParFueraDeRangoSeRechaza) {
  // A peer's element (or tombstone) at a counter that leaves no room for later
  // insertions: refused at the join and at decoding; local insertions all stay.
  const std::uint64_t limite = crdt::secuencia::kContadorLimite;
  struct Caso {
    std::uint64_t contador;
    bool borrado;
    bool admitido;
  };
  const Caso casos[] = {
      {UINT64_MAX, false, false}, {UINT64_MAX - 1, false, false}, {limite, false, false},
      {UINT64_MAX, true, false},  {limite - 1, false, true},      {limite - 1, true, true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.contador);
    std::set<IdS> borrados;
    if (c.borrado) borrados.insert(IdS{c.contador, 9});
    Seq par = Seq::desde_partes({{IdS{c.contador, 9}, {std::nullopt, "x"}}}, borrados);
    Seq s = Seq::desde_texto("a\n", 1);
    auto u = s.unir(par);
    auto decodificado = crdt::wire::decodificar<Seq>(*crdt::wire::codificar(par));
    ASSERT_EQ(u.has_value(), c.admitido);
    ASSERT_EQ(decodificado.has_value(), c.admitido);
    if (!c.admitido) {
      EXPECT_EQ(u.error(), crdt::secuencia::ErrorSecuencia::ContadorFueraDeRango);
      EXPECT_EQ(decodificado.error().tipo(), crdt::wire::WireError::Tipo::Decodificar);
      continue;
    }
    // Admitted: every later insertion gets its own id and stays visible.
    Seq j = *u;
    EXPECT_EQ(*decodificado, par);
    j.aplicar_texto(std::string(c.borrado ? "" : "x\n") + "a\nb\nc\nd\n", 1);
    EXPECT_EQ(j.a_texto(), std::string(c.borrado ? "" : "x\n") + "a\nb\nc\nd\n");
    EXPECT_EQ(j.elementos().size(), 5u);
  }
}

TEST(Secuencia, ContadorAgotadoNuncaReemplazaUnaLinea) {
  // Reached only by joining a state that skipped `unir`: the program stops rather
  // than let a new line replace one already held.
  Seq s = Seq::desde_texto("a\n", 1).join(Seq::desde_partes({{IdS{UINT64_MAX, 9}, {std::nullopt, "x"}}}, {}));
  EXPECT_DEATH(
      {
        s.insertar_despues(std::nullopt, "y", 9);
        s.insertar_despues(std::nullopt, "z", 9);
      },
      "crdt::secuencia::insertar_despues: contador agotado");
}

TEST(Secuencia, BorrarAusenteODosVeces) {
  Seq s = Seq::desde_texto("a\n", 1);
  Seq antes = s;
  s.borrar(IdS{9, 9});
  EXPECT_EQ(s, antes);
  s.borrar(IdS{0, 1});
  Seq una = s;
  s.borrar(IdS{0, 1});
  EXPECT_EQ(s, una);
}

std::string documento(std::size_t n, std::size_t cambiar1 = SIZE_MAX, std::size_t cambiar2 = SIZE_MAX) {
  std::string t;
  for (std::size_t i = 0; i < n; ++i) t += (i == cambiar1 || i == cambiar2 ? "cambiada " : "linea ") + std::to_string(i) + "\n";
  return t;
}

TEST(Secuencia, DocumentoGrandeSoloPrefijoYSufijo) {
  Seq s = Seq::desde_texto(documento(4001), 1);
  s.aplicar_texto(documento(4001, 1000, 3000), 1);
  EXPECT_EQ(s.a_texto(), documento(4001, 1000, 3000));
  // Lines 1000 to 3000 are replaced, the 1999 unchanged ones between included.
  EXPECT_EQ(s.borrados().size(), 2001u);
  EXPECT_EQ(s.elementos().size(), 4001u + 2001u);
  // At the limit the matching is exact: only the two changed lines go.
  Seq t = Seq::desde_texto(documento(4000), 1);
  t.aplicar_texto(documento(4000, 1000, 3000), 1);
  EXPECT_EQ(t.borrados().size(), 2u);
  EXPECT_EQ(t.a_texto(), documento(4000, 1000, 3000));
}

// A random edit of `texto`: lines removed, added, duplicated or changed.
std::string editar(const std::string& texto, std::mt19937_64& rng) {
  auto ls = crdt::secuencia::lineas(texto);
  std::vector<std::string> v(ls.begin(), ls.end());
  int n = 1 + static_cast<int>(rng() % 4);
  for (int k = 0; k < n; ++k) {
    std::size_t pos = v.empty() ? 0 : rng() % (v.size() + 1);
    switch (rng() % 3) {
      case 0:
        if (!v.empty() && pos < v.size()) v.erase(v.begin() + static_cast<std::ptrdiff_t>(pos));
        break;
      case 1: v.insert(v.begin() + static_cast<std::ptrdiff_t>(pos), "l" + std::to_string(rng() % 6)); break;
      default:
        if (pos < v.size()) v[pos] = "m" + std::to_string(rng() % 6);
    }
  }
  std::string out;
  for (const auto& l : v) out += l + "\n";
  return out;
}

Seq replica(const Seq& base, std::uint64_t id, std::mt19937_64& rng) {
  Seq s = base;
  for (int k = 0, n = static_cast<int>(rng() % 5); k < n; ++k) {
    std::string t = editar(s.a_texto(), rng);
    s.aplicar_texto(t, id);
    EXPECT_EQ(s.a_texto(), t);  // each edit lands exactly
  }
  return s;
}

TEST(Secuencia, LeyesDelJoinYConvergencia) {
  std::mt19937_64 rng(11);
  for (int ronda = 0; ronda < 200; ++ronda) {
    Seq base = Seq::desde_texto(editar("a\nb\nc\n", rng), 0);
    Seq a = replica(base, 1, rng), b = replica(base, 2, rng), c = replica(base, 3, rng);
    EXPECT_EQ(a.join(b), b.join(a));
    EXPECT_EQ(a.join(b).join(c), a.join(b.join(c)));
    EXPECT_EQ(a.join(a), a);
    EXPECT_EQ(a.join(b).a_texto(), b.join(a).a_texto());
    // Edits after a join converge again.
    Seq ab = a.join(b);
    Seq a2 = replica(ab, 1, rng), b2 = replica(ab, 2, rng);
    ASSERT_EQ(a2.join(b2).a_texto(), b2.join(a2).a_texto()) << "ronda " << ronda;
  }
}

TEST(Secuencia, FormaGuardada) {
  EXPECT_EQ(codec::codificar(IdS{300, 2}), (Bytes{0xAC, 0x02, 0x02}));
  EXPECT_EQ(*codec::decodificar<IdS>(Bytes{0xAC, 0x02, 0x02}), (IdS{300, 2}));
  Seq s = Seq::desde_texto("a\nb\n", 4);
  s.borrar(IdS{0, 4});
  auto b = crdt::wire::codificar(s);
  ASSERT_TRUE(b);
  EXPECT_EQ(*crdt::wire::decodificar<Seq>(*b), s);
  // A tombstone naming no element: 0 elements, 1 tombstone (0, 0).
  auto malo = crdt::wire::decodificar<Seq>(Bytes{0x00, 0x01, 0x00, 0x00});
  ASSERT_FALSE(malo);
  EXPECT_EQ(malo.error().tipo(), crdt::wire::WireError::Tipo::Decodificar);
  EXPECT_FALSE(crdt::wire::decodificar<Seq>(Bytes{0x05}));
}

}  // namespace
