// The navigation adapter: node order, labels, edges and action codes.
#include "corla_commit/grafo_nav.hpp"

#include <gtest/gtest.h>

#include "apoyo.hpp"

namespace {

using corla_commit::commit::Commit;
using corla_commit::commit::CommitFirmado;
using corla_commit::commit::Id;
using corla_commit::grafo::GrafoCommits;
using corla_commit::grafo_nav::GrafoCommitsNav;
using grafo_nav::Arista;
using grafo_nav::Nodo;

TEST(GrafoNav, Vacio) {
  GrafoCommits g;
  GrafoCommitsNav nav(g);
  EXPECT_TRUE(nav.nodos().empty());
  EXPECT_TRUE(nav.aristas().empty());
  // Action 0 is offered even when the graph is empty and nothing is selected.
  EXPECT_EQ(nav.acciones(std::nullopt), std::vector<std::uint8_t>{0});
}

TEST(GrafoNav, LinealRamasYMerge) {
  GrafoCommits g;
  auto a = apoyo::sellado("A", {}, 1), b = apoyo::sellado("B", {a.id()}, 2), c = apoyo::sellado("C", {b.id()}, 3);
  for (auto* x : {&a, &b, &c}) ASSERT_TRUE(g.agregar(*x));
  GrafoCommitsNav nav(g);
  auto nodos = nav.nodos();
  ASSERT_EQ(nodos.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(nodos[i].indice, i);
    EXPECT_FALSE(nodos[i].marcado);
  }
  EXPECT_EQ(nodos[1].etiqueta, nav.etiqueta(b.id()));
  // Edges hold positions in the node order, not ids, with the parent's position first.
  EXPECT_EQ(nav.aristas(), (std::vector<Arista>{{0, 1}, {1, 2}}));
  EXPECT_EQ(nav.acciones(std::nullopt), std::vector<std::uint8_t>{0});
  // Selecting a node adds code 1. Code 3 is absent in this linear graph but appears in the forked
  // one below, with or without a selection.
  EXPECT_EQ(nav.acciones(std::size_t{1}), (std::vector<std::uint8_t>{0, 1}));
  EXPECT_EQ(nav.id_de(c.id()), 2u);
  EXPECT_FALSE(nav.id_de(apoyo::lleno(3)));

  GrafoCommits r;
  // H1 is inserted before H2 but has the later timestamp, 5 against 4, so H2 takes position 1 and
  // H1 position 2.
  auto raiz = apoyo::sellado("R", {}, 1), h1 = apoyo::sellado("H1", {raiz.id()}, 5), h2 = apoyo::sellado("H2", {raiz.id()}, 4);
  for (auto* x : {&raiz, &h1, &h2}) ASSERT_TRUE(r.agregar(*x));
  GrafoCommitsNav rn(r);
  EXPECT_EQ(rn.orden(), (std::vector<Id>{raiz.id(), h2.id(), h1.id()}));  // older child first
  EXPECT_EQ(rn.aristas(), (std::vector<Arista>{{0, 1}, {0, 2}}));
  EXPECT_EQ(rn.acciones(std::size_t{0}), (std::vector<std::uint8_t>{0, 1, 3}));
  EXPECT_EQ(rn.acciones(std::nullopt), (std::vector<std::uint8_t>{0, 3}));

  Commit mc = Commit::nuevo(apoyo::lleno(0xAA), {h1.id(), h2.id()}, apoyo::clave().did().bytes,
                            format::Texto::de_confianza("M"), 9);
  // Commit::nuevo sorts parents by id, which could put either one first. Setting the order by hand
  // keeps the expected edges independent of how the two hashes compare.
  mc.padres = {h2.id(), h1.id()};  // as decoded, in this order
  ASSERT_TRUE(r.agregar(CommitFirmado{mc, {}}));
  GrafoCommitsNav mn(r);
  EXPECT_EQ(mn.aristas(), (std::vector<Arista>{{0, 1}, {0, 2}, {1, 3}, {2, 3}}));
  mn.marcar(h1.id());
  // Marking goes by id but shows up by position: H1 sits at index 2.
  EXPECT_TRUE(mn.nodos()[2].marcado);
  EXPECT_FALSE(mn.nodos()[1].marcado);
}

// A commit whose id starts with `primero`, with the given message (found by search).
CommitFirmado con_prefijo(std::uint8_t primero, const std::string& msg) {
  // Only the timestamp varies between tries. The two conditions on the id hold for about one hash
  // in 256 * 16 = 4096, so the search ends quickly.
  for (std::uint64_t t = 0;; ++t) {
    CommitFirmado c{Commit::nuevo(apoyo::lleno(0), {}, apoyo::lleno(0), format::Texto::de_confianza(msg), t), {}};
    // A third byte below 0x10 makes the fifth hex digit a zero, which shows that the label pads
    // each byte to two digits.
    if (c.id()[0] == primero && c.id()[2] < 0x10) return c;
  }
}

TEST(GrafoNav, Etiquetas) {
  // The leading spaces, the line ending and the second line must all be gone from the label.
  auto c = con_prefijo(0x0a, "  fix reader\r\nmore text");
  GrafoCommits g;
  ASSERT_TRUE(g.agregar(c));
  GrafoCommitsNav nav(g);
  const char* hex = "0123456789abcdef";
  std::string seis{hex[c.id()[0] >> 4], hex[c.id()[0] & 15], hex[c.id()[1] >> 4],
                   hex[c.id()[1] & 15], hex[c.id()[2] >> 4], hex[c.id()[2] & 15]};
  EXPECT_EQ(seis.substr(0, 2), "0a");
  EXPECT_EQ(seis[4], '0');  // zero-padded byte
  EXPECT_EQ(nav.etiqueta(c.id()), seis + " \u00B7 fix reader");
  // The first line of each message is empty once trimmed, Unicode spaces included. The label is
  // then just the six hex digits, with no separator left dangling.
  for (const char* msg : {"", " \t\r\nsecond line", "\u3000\u00A0\u2003", "\n"}) {
    GrafoCommits h;
    auto x = con_prefijo(0x0a, msg);
    ASSERT_TRUE(h.agregar(x));
    EXPECT_EQ(GrafoCommitsNav(h).etiqueta(x.id()).size(), 6u) << msg;
  }
  GrafoCommits u;
  auto x = con_prefijo(0x0b, "\u2003título con espacio\u00A0");
  ASSERT_TRUE(u.agregar(x));
  // Trimming touches only the ends; the spaces between the words stay.
  EXPECT_EQ(GrafoCommitsNav(u).etiqueta(x.id()).substr(6), " \u00B7 título con espacio");
  EXPECT_EQ(nav.etiqueta(apoyo::lleno(0x0a)), "0a0a0a");  // not in the graph
}

}  // namespace
