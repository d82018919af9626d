// Conflict entries of a stored tree, and conflict markers in a text.
#include <gtest/gtest.h>

#include "corla_store/merge_arbol.hpp"
#include "format/grafo.hpp"
#include "prueba.hpp"

namespace {

using corla_object::Hash;
using corla_object::MemObjetoStore;
using corla_object::Objeto;
using corla_store::error::StoreError;
using corla_store::merge_arbol::rutas_en_conflicto;
using corla_store::merge_arbol::tiene_marcas_de_conflicto;
using format::grafo::EntradaArbol;
using format::grafo::ModoEntrada;

EntradaArbol ent(std::string n, ModoEntrada m, Hash h) { return {format::Texto::de_confianza(std::move(n)), m, h}; }

// A hash made of one repeated byte. Most are never stored, so entries that carry them point at
// nothing.
Hash h_de(std::uint8_t b) {
  Hash h{};
  h.fill(b);
  return h;
}

// The entries' own hashes are absent from the store, yet the call succeeds: only directories are
// opened, and a conflict is recognised by its mode alone.
TEST(RutasEnConflicto, RecorreSubarbolesYOrdenaPorRutaCompleta) {
  MemObjetoStore s;
  Hash hoja = s.put(format::grafo::objeto_arbol({ent("b", ModoEntrada::Conflicto, h_de(1)),
                                                 ent("ok", ModoEntrada::Archivo, h_de(2))}));
  Hash profundo = s.put(format::grafo::objeto_arbol({ent("x", ModoEntrada::Conflicto, h_de(3))}));
  Hash medio = s.put(format::grafo::objeto_arbol({ent("d", ModoEntrada::Directorio, profundo)}));
  // Links and executables are included to show that only entries of mode Conflicto are reported.
  Hash raiz = s.put(format::grafo::objeto_arbol({
      ent("a", ModoEntrada::Directorio, hoja),
      ent("a.txt", ModoEntrada::Conflicto, h_de(4)),
      ent("m", ModoEntrada::Directorio, medio),
      ent("l", ModoEntrada::Enlace, h_de(5)),
      ent("e", ModoEntrada::Ejecutable, h_de(6)),
  }));
  auto r = rutas_en_conflicto(s, raiz);
  ASSERT_TRUE(r) << r.error().texto();
  // "." sorts before "/": a.txt comes before a/b.
  EXPECT_EQ(*r, (std::vector<std::string>{"a.txt", "a/b", "m/d/x"}));

  Hash limpio = s.put(format::grafo::objeto_arbol({ent("f", ModoEntrada::Archivo, h_de(7))}));
  EXPECT_TRUE(rutas_en_conflicto(s, limpio)->empty());
}

TEST(RutasEnConflicto, Errores) {
  MemObjetoStore s;
  // Absent root, absent subtree.
  auto a = rutas_en_conflicto(s, h_de(9));
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), StoreError::objeto("árbol ausente"));
  // The root exists and only its subtree is absent; the error is the same as for an absent root,
  // and texto() puts the kind in front of it.
  Hash con_hueco = s.put(format::grafo::objeto_arbol({ent("d", ModoEntrada::Directorio, h_de(9))}));
  auto b = rutas_en_conflicto(s, con_hueco);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().texto(), "objeto/árbol: árbol ausente");
  // Data that do not decode as a tree, and a tree of another version.
  Hash basura = s.put(Objeto{{0xFF, 0xFF}, {}});
  auto c = rutas_en_conflicto(s, basura);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), StoreError::objeto("arbol :: deserializacion fallida"));
  // Serialised directly with version 2, so the data decode correctly and only the version is
  // refused. This keeps the error apart from the decoding failure above.
  format::grafo::Arbol v2;
  v2.version = 2;
  Hash otra = s.put(Objeto{v2.serializar(), {}});
  auto e = rutas_en_conflicto(s, otra);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), StoreError::objeto("arbol :: version de format desconocida"));
}

TEST(RutasEnConflicto, UnArbolQueSeContieneNoCuelga) {
  MemObjetoStore s;
  // Stored under a key that is not its hash, naming itself as a subtree.
  Hash k = h_de(0x33);
  s.put_con_hash(k, format::grafo::objeto_arbol({ent("yo", ModoEntrada::Directorio, k)}));
  auto r = rutas_en_conflicto(s, k);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), StoreError::hash_mismatch());
  // The same subtree twice side by side is no cycle.
  Hash hoja = s.put(format::grafo::objeto_arbol({ent("c", ModoEntrada::Conflicto, h_de(1))}));
  // Only a tree that contains itself is an error. Remembering every hash seen would wrongly reject
  // "q" or lose q/c, so both paths are expected.
  Hash doble = s.put(format::grafo::objeto_arbol({ent("p", ModoEntrada::Directorio, hoja),
                                                  ent("q", ModoEntrada::Directorio, hoja)}));
  EXPECT_EQ(*rutas_en_conflicto(s, doble), (std::vector<std::string>{"p/c", "q/c"}));
}

TEST(RutasEnConflicto, ProfundidadGrandeSinRecursion) {
  MemObjetoStore s;
  Hash h = s.put(format::grafo::objeto_arbol({ent("c", ModoEntrada::Conflicto, h_de(1))}));
  const int kNiveles = 20'000;
  // Wraps the tree once per round, from the conflict upwards. A walk with one call per level could
  // exhaust the stack at this depth.
  for (int i = 0; i < kNiveles; ++i) h = s.put(format::grafo::objeto_arbol({ent("d", ModoEntrada::Directorio, h)}));
  auto r = rutas_en_conflicto(s, h);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  // Each level adds "d/", two bytes, and the entry adds "c": 20,000 * 2 + 1 = 40,001.
  EXPECT_EQ((*r)[0].size(), static_cast<std::size_t>(kNiveles) * 2 + 1);
}

TEST(TieneMarcasDeConflicto, Tabla) {
  struct Caso {
    std::string texto;
    bool esperado;
  };
  // A mark counts only with seven signs at the start of a line; six signs, leading spaces or text
  // before it do not. It may end at a space, at CRLF or at the end of the text. The base mark
  // alone does not count, and a lone carriage return does not start a new line.
  std::vector<Caso> casos = {
      {"", false},
      {"fn a() {}\n", false},
      {"a\n=======\r\nb\n", true},
      {"a\n<<<<<<< izquierda\nx\n", true},
      {">>>>>>> derecha", true},
      {"x\n<<<<<<<", true},
      {"  <<<<<<< izquierda\n", false},
      {"<<<<<<\n", false},
      {"|||||||\n", false},
      {"||||||| base\n", false},
      {"a =======\n", false},
      {"======\r\n", false},
      {"=======", true},
      {"\r=======\n", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(tiene_marcas_de_conflicto(c.texto), c.esperado);
  }
}

}  // namespace
