// Comparing two stored trees leaf by leaf.
#include "corla_store/diff_arbol.hpp"

#include <gtest/gtest.h>

#include "format/grafo.hpp"
#include "prueba.hpp"

namespace diff_arbol_prueba {

using corla_object::Hash;
using corla_object::MemObjetoStore;
using corla_object::Objeto;
using corla_store::diff_arbol::CambioArbol;
using corla_store::diff_arbol::diff_arboles;
using corla_store::diff_arbol::TipoCambio;
using corla_store::error::StoreError;
using format::grafo::EntradaArbol;
using format::grafo::ModoEntrada;

constexpr auto A = TipoCambio::Agregado;
constexpr auto M = TipoCambio::Modificado;
constexpr auto B = TipoCambio::Borrado;

EntradaArbol entrada(std::string n, ModoEntrada m, Hash h) { return {format::Texto::de_confianza(std::move(n)), m, h}; }

// A store with helpers that put each object in it and return its hash. The comparison reads trees
// back by hash, so computing hashes alone would not be enough here.
struct Almacen {
  MemObjetoStore s;
  Hash blob(std::string_view t) { return s.put(Objeto{prueba::bytes(t), {}}); }
  Hash arbol(std::vector<EntradaArbol> e) { return s.put(format::grafo::objeto_arbol(std::move(e))); }
  Hash archivo_en(std::string n, std::string_view t) {
    return arbol({entrada(std::move(n), ModoEntrada::Archivo, blob(t))});
  }
};

// Builds the expected list. The tests compare whole vectors, so the order of the paths counts as
// well as the changes.
std::vector<CambioArbol> cambios(std::initializer_list<std::pair<const char*, TipoCambio>> l) {
  std::vector<CambioArbol> v;
  for (const auto& [r, t] : l) v.push_back({r, t});
  return v;
}

TEST(DiffArbol, CasosDeLaTabla) {
  Almacen a;
  Hash x = a.blob("x"), y = a.blob("y");
  Hash vacio = a.arbol({});
  Hash con_d =
      a.arbol({entrada("a", ModoEntrada::Archivo, x), entrada("d", ModoEntrada::Directorio, a.archivo_en("b", "b"))});
  Hash x_archivo = a.arbol({entrada("x", ModoEntrada::Archivo, x)});
  Hash x_dir = a.arbol({entrada("x", ModoEntrada::Directorio, a.archivo_en("y", "y"))});
  // By name alone "a" precedes "a.txt", but the changes are ordered by full path, and '.' (0x2E)
  // sorts before '/' (0x2F). So "a.txt" must come out before "a/b".
  Hash puntos = a.arbol(
      {entrada("a.txt", ModoEntrada::Archivo, x), entrada("a", ModoEntrada::Directorio, a.archivo_en("b", "1"))});
  Hash puntos2 = a.arbol(
      {entrada("a.txt", ModoEntrada::Archivo, y), entrada("a", ModoEntrada::Directorio, a.archivo_en("b", "2"))});
  // `f` changes its content, while `l` keeps the same hash and goes from link to file. Both must
  // be reported as modified, so comparing hashes alone is not enough.
  Hash tipos1 = a.arbol({entrada("f", ModoEntrada::Archivo, x), entrada("l", ModoEntrada::Enlace, x)});
  Hash tipos2 = a.arbol({entrada("f", ModoEntrada::Archivo, y), entrada("l", ModoEntrada::Archivo, x)});
  Hash con_vacio = a.arbol({entrada("e", ModoEntrada::Directorio, vacio)});

  struct Caso {
    const char* nombre;
    std::optional<Hash> primero, segundo;
    std::vector<CambioArbol> esperado;
  };
  // An absent tree behaves like an empty one. When `x` turns from a file into a directory there is
  // no modification: the leaf "x" is deleted and "x/y" is added. Directories are not reported
  // themselves, so adding an empty one gives no change.
  const Caso casos[] = {
      {"dos ausentes", std::nullopt, std::nullopt, {}},
      {"el mismo árbol", con_d, con_d, {}},
      {"primero ausente", std::nullopt, con_d, cambios({{"a", A}, {"d/b", A}})},
      {"segundo ausente", con_d, std::nullopt, cambios({{"a", B}, {"d/b", B}})},
      {"archivo a directorio", x_archivo, x_dir, cambios({{"x", B}, {"x/y", A}})},
      {"directorio a archivo", x_dir, x_archivo, cambios({{"x", A}, {"x/y", B}})},
      {"a.txt antes que a/b", puntos, puntos2, cambios({{"a.txt", M}, {"a/b", M}})},
      {"contenido y clase", tipos1, tipos2, cambios({{"f", M}, {"l", M}})},
      {"directorio vacío agregado", vacio, con_vacio, {}},
  };
  for (const auto& c : casos) {
    auto r = diff_arboles(a.s, c.primero, c.segundo);
    ASSERT_TRUE(r) << c.nombre << ": " << r.error().texto();
    EXPECT_EQ(*r, c.esperado) << c.nombre;
  }
}

TEST(DiffArbol, SubarbolesIgualesNoSeLeen) {
  Almacen a;
  Hash fantasma{};
  fantasma.fill(7);  // a subtree the store does not hold: reading it would fail
  // Both trees name the missing subtree with the same hash, which is enough to know that nothing
  // below it differs.
  Hash t1 = a.arbol({entrada("f", ModoEntrada::Archivo, a.blob("1")), entrada("g", ModoEntrada::Directorio, fantasma)});
  Hash t2 = a.arbol({entrada("f", ModoEntrada::Archivo, a.blob("2")), entrada("g", ModoEntrada::Directorio, fantasma)});
  auto r = diff_arboles(a.s, t1, t2);
  ASSERT_TRUE(r) << r.error().texto();
  EXPECT_EQ(*r, cambios({{"f", M}}));
}

TEST(DiffArbol, Errores) {
  Almacen a;
  Hash fantasma{};
  fantasma.fill(7);
  auto r = diff_arboles(a.s, fantasma, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), StoreError::objeto("árbol ausente en diff"));
  // Only the second tree names the missing subtree: its leaves are needed.
  auto r2 = diff_arboles(a.s, std::nullopt, a.arbol({entrada("d", ModoEntrada::Directorio, fantasma)}));
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error(), StoreError::objeto("árbol ausente en diff"));
  // The object is stored properly under its own hash, but its two bytes do not decode as a tree,
  // so the failure comes from decoding and not from a missing object.
  Hash basura = a.s.put(Objeto{{0xFF, 0xFF}, {}});
  auto r3 = diff_arboles(a.s, basura, std::nullopt);
  ASSERT_FALSE(r3);
  EXPECT_EQ(r3.error().tipo(), StoreError::Tipo::Objeto);
}

TEST(DiffArbol, ArbolQueSeContieneDaErrorYTermina) {
  Almacen a;
  // A damaged store: a tree stored under a key that is not its hash, naming itself.
  Hash ciclo{};
  ciclo.fill(0xC1);
  a.s.put_con_hash(ciclo, format::grafo::objeto_arbol({entrada("d", ModoEntrada::Directorio, ciclo)}));
  Hash otro = a.arbol({entrada("d", ModoEntrada::Directorio, a.archivo_en("f", "f"))});
  // The damaged tree is tried alone on each side and against a sound tree that also has a
  // directory `d`, which makes the comparison descend into both.
  for (auto [p, s] : {std::pair<std::optional<Hash>, std::optional<Hash>>{ciclo, std::nullopt},
                      {std::nullopt, ciclo},
                      {ciclo, otro},
                      {otro, ciclo}}) {
    auto r = diff_arboles(a.s, p, s);
    ASSERT_FALSE(r);
    // The mismatch between key and content is what ends the walk. Following the hash without that
    // check would lead back to the same tree at every level, through d/d/d and so on.
    EXPECT_EQ(r.error(), StoreError::hash_mismatch());
  }
}

TEST(DiffArbol, Etiquetas) {
  EXPECT_EQ(corla_store::diff_arbol::etiqueta(A), "agregado");
  EXPECT_EQ(corla_store::diff_arbol::etiqueta(M), "modificado");
  EXPECT_EQ(corla_store::diff_arbol::etiqueta(B), "borrado");
}

}  // namespace diff_arbol_prueba
