// The sync buffer: intake, missing parents, the request envelope, and `drenar` checked
// against the literal pass-by-pass algorithm.
#include "corla_commit/sync.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "apoyo.hpp"

namespace {

using codec::Bytes;
using corla_commit::ErrorCommit;
using corla_commit::commit::Commit;
using corla_commit::commit::CommitFirmado;
using corla_commit::commit::Id;
using corla_commit::grafo::GrafoCommits;
using corla_commit::sync::FusionadorCommits;
using corla_commit::sync::SobreCommit;

// A chain in which A is the parent of B and B of C, with A alone already in the graph. The members
// must stay in this order: b and c take the id of the one before while being initialized.
struct Caso {
  GrafoCommits g;
  CommitFirmado a = apoyo::sellado("A", {});
  CommitFirmado b = apoyo::sellado("B", {a.id()});
  CommitFirmado c = apoyo::sellado("C", {b.id()});
  Caso() { EXPECT_TRUE(g.agregar(a)); }
};

TEST(Fusionador, Vacio) {
  GrafoCommits g;
  FusionadorCommits f;
  EXPECT_TRUE(f.padres_faltantes(g).empty());
  EXPECT_TRUE(f.pedir_padres(g).empty());
  EXPECT_TRUE(f.drenar(g).empty());
}

// Arrival order is C, B, yet the result must read B, C: `drenar` reports the order in which
// commits enter the graph, and C can't enter before its parent.
TEST(Fusionador, HijoAntesQuePadre) {
  Caso k;
  FusionadorCommits f;
  ASSERT_TRUE(f.recibir(k.c));
  ASSERT_TRUE(f.recibir(k.b));
  EXPECT_TRUE(f.padres_faltantes(k.g).empty());  // B waits in the buffer
  EXPECT_EQ(f.drenar(k.g), (std::vector<Id>{k.b.id(), k.c.id()}));
  EXPECT_TRUE(f.pendientes().empty());
  EXPECT_TRUE(k.g.contiene(k.c.id()));
}

TEST(Fusionador, PadreAntesQueHijoEnUnaPasada) {
  Caso k;
  FusionadorCommits f;
  f.recibir(k.b);
  f.recibir(k.c);
  EXPECT_EQ(f.drenar(k.g), (std::vector<Id>{k.b.id(), k.c.id()}));
}

// B is in neither graph nor buffer, so it counts as missing. C and D both name it, and it must
// still be listed once.
TEST(Fusionador, PadreAusenteSePideUnaVez) {
  Caso k;
  GrafoCommits vacio;
  FusionadorCommits f;
  f.recibir(k.c);
  auto d = apoyo::sellado("D", {k.b.id()});
  auto sobres = f.pedir_padres(k.g);
  ASSERT_EQ(sobres.size(), 1u);
  EXPECT_EQ(sobres[0], (SobreCommit{SobreCommit::PedirPadres{{k.b.id()}}}));
  f.recibir(d);
  EXPECT_EQ(f.padres_faltantes(k.g), std::vector<Id>{k.b.id()});
  // Nothing can enter without B. A failed drain must keep both waiting commits, in arrival order,
  // so that they can go in once B turns up.
  EXPECT_TRUE(f.drenar(k.g).empty());
  EXPECT_EQ(f.pendientes().size(), 2u);
  EXPECT_EQ(f.pendientes().front(), k.c);
}

// The buffer holds B, B, A and a version 2 commit. The drain lists B once despite its two copies,
// lists A although the graph had it before, and leaves the version 2 commit out of the result, the
// buffer and the graph.
TEST(Fusionador, DuplicadosYaPresentesYVersion2) {
  Caso k;
  FusionadorCommits f;
  f.recibir(k.b);
  f.recibir(k.b);
  f.recibir(k.a);  // already in the graph: reported
  Commit v2c = Commit::nuevo(apoyo::lleno(0xAA), {k.a.id()}, apoyo::clave().did().bytes, format::Texto::de_confianza("v2"), 0);
  // Set before sealing, so the seal is made over the changed commit and `recibir` accepts it; it
  // is the drain that drops it.
  v2c.version = 2;
  auto v2 = CommitFirmado::sellar(v2c, apoyo::clave());
  ASSERT_TRUE(f.recibir(v2));
  EXPECT_EQ(f.drenar(k.g), (std::vector<Id>{k.b.id(), k.a.id()}));
  EXPECT_TRUE(f.pendientes().empty());  // both copies gone, version 2 dropped
  EXPECT_FALSE(k.g.contiene(v2.id()));
}

TEST(Fusionador, SelloInvalidoNoEntra) {
  Caso k;
  FusionadorCommits f;
  auto falso = k.b;
  std::get<format::firma::SelloSimple>(falso.sello).firma[5] ^= 1;
  EXPECT_FALSE(f.recibir(falso));
  auto otro_autor = k.b;
  otro_autor.commit.autor = apoyo::clave(2).did().bytes;  // seal no longer matches the author
  EXPECT_FALSE(f.recibir(otro_autor));
  EXPECT_TRUE(f.pendientes().empty());
  EXPECT_TRUE(f.drenar(k.g).empty());
  EXPECT_FALSE(k.g.contiene(falso.id()));
}

// With room for two, the buffer ends as D, B. D then lacks C, while B's parent A is in the graph,
// so the first drain adds B alone and D stays. Once C is back, the second drain adds C and then D.
TEST(Fusionador, LlenoDescartaElMasAntiguo) {
  Caso k;
  FusionadorCommits f(2);
  auto d = apoyo::sellado("D", {k.c.id()});
  f.recibir(k.c);
  f.recibir(d);
  f.recibir(k.b);  // full: C, the oldest, goes
  ASSERT_EQ(f.pendientes().size(), 2u);
  EXPECT_EQ(f.pendientes().front(), d);
  EXPECT_EQ(f.padres_faltantes(k.g), std::vector<Id>{k.c.id()});
  EXPECT_EQ(f.drenar(k.g), std::vector<Id>{k.b.id()});
  f.recibir(k.c);  // asked for again and received
  EXPECT_EQ(f.drenar(k.g), (std::vector<Id>{k.c.id(), d.id()}));
}

TEST(SobreCommit, BytesEIdaYVuelta) {
  SobreCommit pedir{SobreCommit::PedirPadres{{apoyo::lleno(0x07)}}};
  // Tag 0x01, a count of one, then the 32 raw bytes of the id with no length of their own.
  Bytes esperado{0x01, 0x01};
  esperado.insert(esperado.end(), 32, 0x07);
  EXPECT_EQ(pedir.serializar(), esperado);
  EXPECT_EQ(*SobreCommit::deserializar(esperado), pedir);
  auto a = apoyo::sellado("A", {});
  SobreCommit uno{SobreCommit::Commit{a}};
  Bytes b = uno.serializar();
  EXPECT_EQ(b[0], 0x00);
  EXPECT_EQ(Bytes(b.begin() + 1, b.end()), a.serializar());
  EXPECT_EQ(*SobreCommit::deserializar(b), uno);
  SobreCommit cab{SobreCommit::Cabezas{{}}};
  EXPECT_EQ(cab.serializar(), (Bytes{0x02, 0x00}));
  // The tags used above are 0x00, 0x01 and 0x02; the next value must give an error, not an
  // envelope.
  EXPECT_EQ(SobreCommit::deserializar(Bytes{0x03}).error(), ErrorCommit::Deserializacion);
  EXPECT_EQ(SobreCommit::deserializar(Bytes{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}).error(),
            ErrorCommit::Deserializacion);  // huge count, no bytes behind it
}

// Property: the indexed drain matches the literal passes on random buffers over a random
// starting graph: result order, the graph, which copy of a commit is kept, and what stays.
TEST(Drenar, IgualQueLasPasadasLiterales) {
  // The fixed seed lets a failing `ronda` be reproduced by running the same build again.
  std::mt19937_64 rng(77);
  // The signature is just one repeated byte, made without a key. That is enough here because these
  // commits go straight to the drain functions and never through `recibir`.
  auto falso = [](const std::string& msg, std::vector<Id> padres, std::uint64_t t, std::uint8_t f) {
    format::firma::Firma firma;
    firma.fill(f);
    return CommitFirmado{Commit::nuevo(apoyo::lleno(1), std::move(padres), apoyo::lleno(2), format::Texto::de_confianza(msg), t),
                         format::firma::SelloSimple{firma}};
  };
  for (int ronda = 0; ronda < 400; ++ronda) {
    std::vector<CommitFirmado> todos;
    int n = 1 + static_cast<int>(rng() % 30);
    for (int i = 0; i < n; ++i) {
      std::vector<Id> padres;
      // Up to two parents, drawn from earlier commits only, so no cycle can form. The same parent
      // may be drawn twice.
      int np = todos.empty() ? 0 : static_cast<int>(rng() % 3);
      for (int k = 0; k < np; ++k) padres.push_back(todos[rng() % todos.size()].id());
      // Now and then a parent made of one repeated byte, which stands for a commit nobody holds:
      // its child, and whatever descends from it, has to stay in the buffer.
      if (rng() % 15 == 0) padres.push_back(apoyo::lleno(static_cast<std::uint8_t>(rng())));
      // Round and index make each message unique, while `t` takes only the values 0 to 3, so many
      // commits share it.
      auto c = falso("r" + std::to_string(ronda) + "_" + std::to_string(i), padres, rng() % 4,
                     static_cast<std::uint8_t>(rng()));
      // Changed before the commit is stored, so later commits that choose it as parent take the id
      // it has now.
      if (rng() % 20 == 0) c.commit.version = 2;
      todos.push_back(c);
      if (rng() % 6 == 0) {
        // The same commit under another seal. With both copies in play, the comparison of the
        // graphs shows which one was kept.
        auto copia = c;
        std::get<format::firma::SelloSimple>(copia.sello).firma[0] ^= 0xFF;
        todos.push_back(copia);
      }
    }
    // A prefix of the history already in the graph (some of it also re-sent).
    GrafoCommits base;
    std::size_t en_grafo = rng() % (todos.size() + 1);
    std::vector<CommitFirmado> buffer;
    for (std::size_t i = 0; i < todos.size(); ++i) {
      // A commit of the prefix that the graph refuses goes to the buffer instead; one that it took
      // is sent again about one time in five.
      bool dentro = i < en_grafo && base.agregar(todos[i]).has_value();
      if (!dentro || rng() % 5 == 0) buffer.push_back(todos[i]);
    }
    // Puts children ahead of their parents, so that a single pass over the buffer is often not
    // enough.
    std::shuffle(buffer.begin(), buffer.end(), rng);
    GrafoCommits g1 = base, g2 = base;
    // The reference works on `resto` in place: what it leaves there is the expected remainder, so
    // it needs its own copy of the buffer.
    std::vector<CommitFirmado> resto = buffer;
    auto esperado = apoyo::pasadas_literales(g1, resto);
    auto r = corla_commit::grafo::drenar_pasadas(g2, buffer);
    ASSERT_EQ(r.agregados, esperado) << "ronda " << ronda;
    ASSERT_EQ(g2.commits(), g1.commits()) << "ronda " << ronda;
    ASSERT_EQ(r.restantes, resto) << "ronda " << ronda;
  }
}

}  // namespace
