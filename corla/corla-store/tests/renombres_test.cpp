// Renames between stored trees, and the tree merge following them: one side renames
// (or moves a folder), the other changes, deletes, renames or adds.
#include <gtest/gtest.h>

#include <map>

#include "corla_merge/texto.hpp"
#include "corla_store/merge_arbol.hpp"
#include "corla_store/renombres.hpp"
#include "format/grafo.hpp"
#include "format/grafo_conflicto.hpp"
#include "prueba.hpp"

namespace renombres_prueba {

using corla_object::Hash;
using corla_object::MemObjetoStore;
using corla_object::Objeto;
using corla_store::merge_arbol::merge_arboles;
using corla_store::merge_arbol::merge_arboles_con;
using corla_store::merge_arbol::MergeArbol;
using corla_store::renombres::Renombre;
using format::grafo::EntradaArbol;
using format::grafo::ModoEntrada;
using format::grafo::TerminoConflicto;
using Tipo = MergeArbol::Tipo;
using Archivos = std::map<std::string, std::string>;  // path -> bytes

// Stored trees written from and read back into path -> bytes maps.
struct Almacen {
  // One store for all the trees of a case: equal bytes get equal hashes in every tree, so versions
  // can be compared by hash.
  MemObjetoStore s;
  // Stores the text as one object without links and returns its hash; storing the same text again
  // gives the same hash.
  Hash blob(std::string_view t) { return s.put(Objeto{prueba::bytes(t), {}}); }
  // Splits each path at its first slash and recurses on the rest: "src/n/c.txt" goes to the group
  // "src" as "n/c.txt", then to "n" as "c.txt". A map must not hold both "a" and "a/b", as that
  // would put a file and a folder of the same name in one tree.
  Hash arbol(const Archivos& archivos) {
    std::map<std::string, Archivos> sub;
    std::vector<EntradaArbol> e;
    for (const auto& [ruta, t] : archivos) {
      auto barra = ruta.find('/');
      if (barra == std::string::npos)
        e.push_back({format::Texto::de_confianza(ruta), ModoEntrada::Archivo, blob(t)});
      else
        sub[ruta.substr(0, barra)][ruta.substr(barra + 1)] = t;
    }
    // The recursive call stores the subtree and returns its hash, which the folder entry needs, so
    // children are written before their parent.
    for (const auto& [n, a] : sub) e.push_back({format::Texto::de_confianza(n), ModoEntrada::Directorio, arbol(a)});
    return s.put(format::grafo::objeto_arbol(std::move(e)));
  }
  // An object that cannot be read becomes a visible marker, so the comparison fails with a
  // readable difference instead of stopping the program.
  std::string texto(const Hash& h) {
    auto b = corla_object::leer_archivo(s, h);
    return b ? std::string(b->begin(), b->end()) : std::string("<ausente>");
  }
  // Files as path -> bytes; a conflict entry as "conflicto:" and its value's terms'
  // texts ("-" for none), left, right, then base.
  Archivos leer(const Hash& h, const std::string& prefijo = "") {
    Archivos out;
    // Unwraps the result and then the optional, so h must name a stored tree. The tree is copied
    // into a local because the result is a temporary that is gone after this line.
    const format::grafo::Arbol arbol = **corla_object::leer_arbol(s, h);
    for (const auto& e : arbol.entradas) {
      std::string ruta = prefijo + e.nombre.str();
      if (e.modo == ModoEntrada::Directorio) {
        out.merge(leer(e.hash, ruta + "/"));
      } else if (e.modo == ModoEntrada::Conflicto) {
        // A conflict entry's object holds a list of added terms, left and right, and a list of
        // subtracted ones, the base. An addition made only on the right thus reads
        // "conflicto:-|nuevo\n|-|": no left, the new text, no base.
        auto v = format::grafo::ValorConflictuado::deserializar(s.get(e.hash)->datos);
        std::string t = "conflicto:";
        for (const auto* l : {&v->sumas, &v->restas})
          for (const auto& x : *l) t += (x ? texto(x->hash) : std::string("-")) + "|";
        out[ruta] = t;
      } else {
        out[ruta] = texto(e.hash);
      }
    }
    return out;
  }
};

// Ten distinct lines (some replaced), so that changing one keeps nine tenths of the file.
std::string diez(std::string_view marca, const std::map<int, std::string>& cambiadas = {}) {
  // An untouched line with a one-letter mark, such as "x línea 0" and its newline, has 11 bytes in
  // UTF-8, so the text has 110. With one line replaced by "otra", 99 of the larger 110 bytes are
  // shared, a similarity of 900; with two replaced it is 88 of 110, or 800.
  std::string t;
  for (int k = 0; k < 10; ++k) {
    auto it = cambiadas.find(k);
    // A replaced line loses the mark too, so two texts with different marks match on a line only
    // if both replace it with the same text.
    t += it != cambiadas.end() ? it->second + "\n" : std::string(marca) + " línea " + std::to_string(k) + "\n";
  }
  return t;
}

TEST(Similitud, TablaDeCasos) {
  struct Caso {
    std::string a, b;
    unsigned esperada;
  };
  // The score is the bytes of the shared lines, newlines included, per thousand bytes of the
  // larger text. Two empty texts give 0 and not 1000, although they are equal.
  const Caso casos[] = {
      {"a\nb\n", "a\nb\n", 1000},
      {"", "", 0},
      {"a\n", "", 0},
      {"uno\ndos\n", "tres\ncuatro\n", 0},
      {"aaaa\nbbbb\n", "aaaa\ncccc\n", 500},         // half of either is shared
      {"aaaa\nbbbb\n", "aaaa\nbbbb\ncc\ndd\n", 625},  // 10 of the larger 16 bytes
      {"x\nx\nx\nx\n", "x\ny\ny\ny\n", 250},          // a repeated line matches once per copy
      {"a\nb", "a\nb\n", 500},                        // a missing last newline is another line
  };
  for (const auto& c : casos) {
    EXPECT_EQ(corla_store::renombres::similitud(c.a, c.b), c.esperada) << c.a << "|" << c.b;
    // Dividing by the larger size makes the score the same in both directions.
    EXPECT_EQ(corla_store::renombres::similitud(c.b, c.a), c.esperada) << c.b << "|" << c.a;
  }
}

TEST(Detectar, TablaDeCasos) {
  struct Caso {
    const char* que;
    Archivos base, lado;
    std::vector<Renombre> esperados;
  };
  // A source is a path that is no longer a file in the other tree, so "a" counts as gone when it
  // becomes a folder, while a path that still has a file is no source even if its old bytes appear
  // elsewhere. In the case with the grown file, 110 shared bytes of 222 give about 495, which is
  // too little to pair them. Where b.txt scores 800 and c.txt 900, the higher one wins.
  const Caso casos[] = {
      {"equal bytes", {{"a.txt", "uno\n"}}, {{"b.txt", "uno\n"}}, {{"a.txt", "b.txt", 1000}}},
      {"into a folder", {{"a.txt", "uno\n"}}, {{"d/a.txt", "uno\n"}}, {{"a.txt", "d/a.txt", 1000}}},
      {"nine tenths kept", {{"a.txt", diez("x")}}, {{"b.txt", diez("x", {{3, "otra"}})}}, {{"a.txt", "b.txt", 900}}},
      {"half kept is not enough when the rest grew",
       {{"a.txt", diez("x")}},
       {{"b.txt", diez("x") + diez("y") + "z\n"}},
       {}},
      {"empty files are nobody", {{"a.txt", ""}}, {{"b.txt", ""}}, {}},
      {"a path still there is changed, not renamed", {{"a.txt", "uno\n"}}, {{"a.txt", "dos\n"}, {"b.txt", "uno\n"}}, {}},
      {"the same name first among equal bytes",
       {{"d/a.txt", "uno\n"}, {"d/b.txt", "uno\n"}},
       {{"e/b.txt", "uno\n"}, {"e/a.txt", "uno\n"}},
       {{"d/a.txt", "e/a.txt", 1000}, {"d/b.txt", "e/b.txt", 1000}}},
      {"the most similar wins",
       {{"a.txt", diez("x")}},
       {{"b.txt", diez("x", {{3, "otra"}, {4, "otro"}})}, {"c.txt", diez("x", {{3, "otra"}})}},
       {{"a.txt", "c.txt", 900}}},
      {"a file that became a folder",
       {{"a", "uno\n"}},
       {{"a/b", "dos\n"}, {"c", "uno\n"}},
       {{"a", "c", 1000}}},
  };
  for (const auto& c : casos) {
    // A failed ASSERT ends the whole test and not just this round, so the trace is what tells
    // which case stopped it.
    SCOPED_TRACE(c.que);
    Almacen a;
    // The base comes first: pairs go from a path in the base to a path in the side, and they are
    // expected in order of their source path.
    auto r = corla_store::renombres::detectar(a.s, a.arbol(c.base), a.arbol(c.lado));
    ASSERT_TRUE(r) << r.error().texto();
    EXPECT_EQ(*r, c.esperados);
  }
}

TEST(Detectar, LoQueNoEsRelevanteSoloPorBytesIguales) {
  Almacen a;
  Hash base = a.arbol({{"a.txt", diez("x")}, {"b.txt", "uno\n"}});
  Hash lado = a.arbol({{"a2.txt", diez("x", {{1, "otra"}})}, {"b2.txt", "uno\n"}});
  // The predicate receives source paths. a.txt would pair with a2.txt at 900, as in the table
  // above, but it is not wanted and its bytes changed, so only the exact pair of b.txt is
  // reported.
  auto r = corla_store::renombres::detectar(a.s, base, lado, [](std::string_view p) { return p != "a.txt"; });
  ASSERT_TRUE(r) << r.error().texto();
  EXPECT_EQ(*r, (std::vector<Renombre>{{"b.txt", "b2.txt", 1000}}));
}

// A source outside the wanted ones still takes the destination it ranks first for:
// the wanted source pairs as it would among all, not with the first of equal ones.
TEST(Detectar, LoQueNoEsRelevanteCompiteIgualPorSuDestino) {
  Almacen a;
  Hash base = a.arbol({{"d1/f", diez("x", {{9, "uno"}})}, {"d2/f", diez("x", {{9, "dos"}})}});
  // All three destinations have the same bytes, so similarity cannot choose among them and the
  // pairing depends on the order in which sources claim them.
  Hash lado = a.arbol({{"e1/f", diez("x", {{9, "tres"}})}, {"e2/f", diez("x", {{9, "tres"}})},
                       {"e3/f", diez("x", {{9, "tres"}})}});
  const unsigned s = corla_store::renombres::similitud(diez("x", {{9, "uno"}}), diez("x", {{9, "tres"}}));
  // Both sources must score the same, 99 shared bytes of 104; otherwise one would win on
  // similarity and the tie would not be tested.
  ASSERT_EQ(s, corla_store::renombres::similitud(diez("x", {{9, "dos"}}), diez("x", {{9, "tres"}})));
  auto todos = corla_store::renombres::detectar(a.s, base, lado);
  ASSERT_TRUE(todos) << todos.error().texto();
  // d1/f takes the first destination, d2/f the next, and e3/f is left over as a plain addition.
  EXPECT_EQ(*todos, (std::vector<Renombre>{{"d1/f", "e1/f", s}, {"d2/f", "e2/f", s}}));
  // d1/f is not reported now but still claims e1/f. Dropping it before pairing would move d2/f to
  // e1/f and make the answer depend on what was asked for.
  auto r = corla_store::renombres::detectar(a.s, base, lado, [](std::string_view p) { return p == "d2/f"; });
  ASSERT_TRUE(r) << r.error().texto();
  EXPECT_EQ(*r, (std::vector<Renombre>{{"d2/f", "e2/f", s}}));
}

// The merge of three versions given as path -> bytes, both ways round: the mirrored
// merge must decide the same paths.
struct Caso {
  // Printed as the trace of a failing case.
  const char* que;
  // Aggregate order matters in the table below: base, left, right, the expected result, and last
  // the conflicting paths.
  Archivos base, izq, der;
  Archivos esperado;                  // with conflicts written as entries
  std::vector<std::string> conflictos;
};

TEST(MergeConRenombres, TablaDeCasos) {
  const std::string b = diez("x");
  const std::string izq_cambia = diez("x", {{1, "izquierda"}}), der_cambia = diez("x", {{8, "derecha"}});
  // What that text merge should give, with both replaced lines.
  const std::string ambos = diez("x", {{1, "izquierda"}, {8, "derecha"}});
  // In the expected trees a conflict reads left, right, base. For a rename on the left against a
  // deletion on the right that is the file, "-", and the old file, placed under the new name. In
  // the case of the equally similar files, the right's e2/f still has the old bytes of d2/f, so
  // only the left changed them and its text stands. An addition in a moved folder may follow the
  // move, stay, or become a conflict; the folder cases fix which, depending on where the other
  // files went.
  const Caso casos[] = {
      {"renamed on one side, changed on the other",
       {{"a.txt", b}, {"k", "k\n"}},
       {{"b.txt", b}, {"k", "k\n"}},
       {{"a.txt", der_cambia}, {"k", "k\n"}},
       {{"b.txt", der_cambia}, {"k", "k\n"}},
       {}},
      {"renamed and changed on one side, changed elsewhere on the other",
       {{"a.txt", b}},
       {{"d/b.txt", izq_cambia}},
       {{"a.txt", der_cambia}},
       {{"d/b.txt", ambos}},
       {}},
      {"renamed on both sides to one name, each changing it",
       {{"a.txt", b}},
       {{"b.txt", izq_cambia}},
       {{"b.txt", der_cambia}},
       {{"b.txt", ambos}},
       {}},
      {"renamed to two names: both kept, each a conflict",
       {{"a.txt", b}},
       {{"b.txt", izq_cambia}},
       {{"c.txt", der_cambia}},
       {{"b.txt", "conflicto:" + izq_cambia + "|" + der_cambia + "|" + b + "|"},
        {"c.txt", "conflicto:" + izq_cambia + "|" + der_cambia + "|" + b + "|"}},
       {"b.txt", "c.txt"}},
      {"renamed on one side, deleted on the other",
       {{"a.txt", b}, {"k", "k\n"}},
       {{"b.txt", b}, {"k", "k\n"}},
       {{"k", "k\n"}},
       {{"b.txt", "conflicto:" + b + "|-|" + b + "|"}, {"k", "k\n"}},
       {"b.txt"}},
      {"a folder renamed: changes and additions on the other side follow it",
       {{"src/a.txt", b}, {"src/b.txt", "bb\n"}, {"k", "k\n"}},
       {{"lib/a.txt", b}, {"lib/b.txt", "bb\n"}, {"k", "k\n"}},
       {{"src/a.txt", der_cambia}, {"src/b.txt", "bb\n"}, {"src/n/c.txt", "nuevo\n"}, {"k", "k\n"}},
       {{"lib/a.txt", der_cambia}, {"lib/b.txt", "bb\n"}, {"lib/n/c.txt", "nuevo\n"}, {"k", "k\n"}},
       {}},
      {"a folder moved on both sides, one adding a file in the old folder: the file stays",
       {{"src/a.txt", b}, {"k", "k\n"}},
       {{"lib/a.txt", b}, {"src/n.txt", "nuevo\n"}, {"k", "k\n"}},
       {{"lib/a.txt", b}, {"k", "k\n"}},
       {{"lib/a.txt", b}, {"src/n.txt", "nuevo\n"}, {"k", "k\n"}},
       {}},
      {"a folder renamed with its file edited: an addition on the other side follows it",
       {{"src/a.txt", b}, {"k", "k\n"}},
       {{"lib/a.txt", izq_cambia}, {"k", "k\n"}},
       {{"src/a.txt", b}, {"src/n.txt", "nuevo\n"}, {"k", "k\n"}},
       {{"lib/a.txt", izq_cambia}, {"lib/n.txt", "nuevo\n"}, {"k", "k\n"}},
       {}},
      {"a folder moved with its file edited deeper into a new folder: an addition on the other side follows it",
       {{"complete/_rg", b}, {"k", "k\n"}},
       {{"crates/flags/complete/rg.zsh", izq_cambia}, {"k", "k\n"}},
       {{"complete/_rg", b}, {"complete/bash.rs", "nuevo\n"}, {"k", "k\n"}},
       {{"crates/flags/complete/rg.zsh", izq_cambia}, {"crates/flags/complete/bash.rs", "nuevo\n"}, {"k", "k\n"}},
       {}},
      {"a folder moved into an existing folder under its own name: an addition follows it",
       {{"src/x/a.txt", b}, {"lib/k", "k\n"}},
       {{"lib/x/a.txt", izq_cambia}, {"lib/k", "k\n"}},
       {{"src/x/a.txt", b}, {"src/x/n.txt", "nuevo\n"}, {"lib/k", "k\n"}},
       {{"lib/x/a.txt", izq_cambia}, {"lib/x/n.txt", "nuevo\n"}, {"lib/k", "k\n"}},
       {}},
      {"a folder moved in place of one moved away: an addition follows it",
       {{"a/f.txt", b}, {"b/g.txt", diez("y")}, {"k", "k\n"}},
       {{"b/f.txt", izq_cambia}, {"c/g.txt", diez("y")}, {"k", "k\n"}},
       {{"a/f.txt", b}, {"a/n.txt", "nuevo\n"}, {"b/g.txt", diez("y")}, {"k", "k\n"}},
       {{"b/f.txt", izq_cambia}, {"b/n.txt", "nuevo\n"}, {"c/g.txt", diez("y")}, {"k", "k\n"}},
       {}},
      {"a folder's only file moved and renamed with edits into a new folder: an addition in the folder stays",
       {{"build/compile", b}, {"k", "k\n"}},
       {{"scripts/crosscompile", izq_cambia}, {"k", "k\n"}},
       {{"build/compile", b}, {"build/.gitignore", "nuevo\n"}, {"k", "k\n"}},
       {{"scripts/crosscompile", izq_cambia}, {"build/.gitignore", "nuevo\n"}, {"k", "k\n"}},
       {}},
      {"a folder's only file moved with edits to the root: an addition in the folder stays",
       {{".github/CONTRIBUTING.md", b}, {"k", "k\n"}},
       {{"CONTRIBUTING.md", izq_cambia}, {"k", "k\n"}},
       {{".github/CONTRIBUTING.md", b}, {".github/PR.md", "nuevo\n"}, {"k", "k\n"}},
       {{"CONTRIBUTING.md", izq_cambia}, {".github/PR.md", "nuevo\n"}, {"k", "k\n"}},
       {}},
      {"a folder's only file moved unchanged to the root: an addition in the folder stays",
       {{".github/CONTRIBUTING.md", b}, {"k", "k\n"}},
       {{"CONTRIBUTING.md", b}, {"k", "k\n"}},
       {{".github/CONTRIBUTING.md", b}, {".github/PR.md", "nuevo\n"}, {"k", "k\n"}},
       {{"CONTRIBUTING.md", b}, {".github/PR.md", "nuevo\n"}, {"k", "k\n"}},
       {}},
      {"a folder emptied into an existing folder: an addition in it stays",
       {{"old/a.txt", b}, {"lib/k", "k\n"}},
       {{"lib/a.txt", b}, {"lib/k", "k\n"}},
       {{"old/a.txt", b}, {"old/n.txt", "nuevo\n"}, {"lib/k", "k\n"}},
       {{"lib/a.txt", b}, {"lib/k", "k\n"}, {"old/n.txt", "nuevo\n"}},
       {}},
      {"a folder's files gone equally to a new folder and elsewhere: an addition in it is a conflict",
       {{"src/a.txt", b}, {"src/b.txt", diez("y")}, {"k", "k\n"}},
       {{"lib/a.txt", b}, {"b.txt", diez("y")}, {"k", "k\n"}},
       {{"src/a.txt", b}, {"src/b.txt", diez("y")}, {"src/n.txt", "nuevo\n"}, {"k", "k\n"}},
       {{"lib/a.txt", b}, {"b.txt", diez("y")}, {"src/n.txt", "conflicto:-|nuevo\n|-|"}, {"k", "k\n"}},
       {"src/n.txt"}},
      {"an addition in the renamed folder meets the renaming side's own of that name",
       {{"src/a.txt", b}},
       {{"lib/a.txt", b}, {"lib/n.txt", "izquierda\n"}},
       {{"src/a.txt", b}, {"src/n.txt", "derecha\n"}},
       {{"lib/a.txt", b}, {"lib/n.txt", "conflicto:izquierda\n|derecha\n|-|"}},
       {"lib/n.txt"}},
      {"moved into a folder of its own name on one side, changed on the other",
       {{"x", b}, {"k", "k\n"}},
       {{"x/y", b}, {"k", "k\n"}},
       {{"x", der_cambia}, {"k", "k\n"}},
       {{"x/y", der_cambia}, {"k", "k\n"}},
       {}},
      {"moved into a folder of its own name on both sides, with a neighbour moved there on one",
       {{"x", b}, {"x.csv", "c\n"}, {"k", "k\n"}},
       {{"x/x", b}, {"x/x.csv", "c\n"}, {"k", "k\n"}},
       {{"x/x", b}, {"x.csv", "c\n"}, {"k", "k\n"}},
       {{"x/x", b}, {"x/x.csv", "c\n"}, {"k", "k\n"}},
       {}},
      {"moved into a folder of its own name on one side, deleted on the other",
       {{"x", b}, {"k", "k\n"}},
       {{"x/y", b}, {"k", "k\n"}},
       {{"k", "k\n"}},
       {{"x/y", "conflicto:" + b + "|-|" + b + "|"}, {"k", "k\n"}},
       {"x/y"}},
      {"two folders renamed with edits to equally similar files, one of them also purely on the other side",
       {{"d1/f", diez("x", {{9, "uno"}})}, {"d2/f", diez("x", {{9, "dos"}})}, {"k", "k\n"}},
       {{"e1/f", diez("x", {{9, "tres"}})}, {"e2/f", diez("x", {{9, "tres"}})}, {"e3/f", diez("x", {{9, "tres"}})},
        {"k", "k\n"}},
       {{"d1/f", diez("x", {{9, "uno"}})}, {"e2/f", diez("x", {{9, "dos"}})}, {"k", "k\n"}},
       {{"e1/f", diez("x", {{9, "tres"}})}, {"e2/f", diez("x", {{9, "tres"}})}, {"e3/f", diez("x", {{9, "tres"}})},
        {"k", "k\n"}},
       {}},
      {"the new name taken on the other side: nothing followed, nothing lost",
       {{"a.txt", b}},
       {{"b.txt", b}},
       {{"a.txt", der_cambia}, {"b.txt", "otro\n"}},
       {{"a.txt", "conflicto:-|" + der_cambia + "|" + b + "|"}, {"b.txt", "conflicto:" + b + "|otro\n|-|"}},
       {"a.txt", "b.txt"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    Almacen a;
    // The three versions go into the same store, since the merge looks up all of them there.
    const Hash base = a.arbol(c.base), izq = a.arbol(c.izq), der = a.arbol(c.der);
    // The final true asks for conflict entries in the tree, which is the form the expected maps
    // are written in.
    auto w = merge_arboles_con(a.s, base, izq, der, corla_merge::Rotulos{}, true);
    ASSERT_TRUE(w) << w.error().texto();
    EXPECT_EQ(a.leer(w->arbol), c.esperado);
    EXPECT_EQ(w->rutas_en_conflicto(), c.conflictos);
    // With entries requested, the type must agree with the list of paths: clean exactly when no
    // path is in conflict.
    EXPECT_EQ(w->tipo, c.conflictos.empty() ? Tipo::Limpio : Tipo::ConObjetosDeConflicto);
    // Without conflict entries the unresolved paths hold the left version.
    auto r = merge_arboles(a.s, base, izq, der);
    ASSERT_TRUE(r) << r.error().texto();
    EXPECT_EQ(r->rutas_en_conflicto(), c.conflictos);
    const Archivos de_izq = a.leer(izq), de_r = a.leer(r->arbol);
    for (const auto& x : r->conflictos) {
      // The left value is present exactly when the left tree has a file at that very path. In the
      // case renamed to two names, that holds for b.txt but not for c.txt, even though the
      // conflict entry of c.txt shows the left's text.
      EXPECT_EQ(de_izq.contains(x.ruta), x.izquierda.has_value()) << x.ruta;
      if (x.izquierda) {
        // The merged tree keeps the left file at the unresolved path, so the caller's own version
        // is still in place.
        EXPECT_EQ(de_r.at(x.ruta), a.texto(*x.izquierda)) << x.ruta;
      }
    }
    // Swapping the sides must not change which paths are in conflict.
    auto espejo = merge_arboles(a.s, base, der, izq);
    ASSERT_TRUE(espejo) << espejo.error().texto();
    EXPECT_EQ(espejo->rutas_en_conflicto(), c.conflictos);
    // The checks after this hold only for clean merges: with a conflict the tree keeps the left
    // version, so the mirrored tree can differ.
    if (!c.conflictos.empty()) continue;
    // Equal hashes mean equal trees, so this compares every path and its bytes at once.
    EXPECT_EQ(espejo->arbol, r->arbol);
    // The merged version merged again with either side gives itself.
    for (const Hash& lado : {izq, der}) {
      // The merged tree already has the renames and the moved additions, while the side may still
      // have the old paths. Applying the renames again must not move, duplicate or conflict
      // anything, so the same hash comes back as a clean merge with an empty conflict list.
      auto otra_vez = merge_arboles(a.s, base, r->arbol, lado);
      ASSERT_TRUE(otra_vez) << otra_vez.error().texto();
      EXPECT_EQ(*otra_vez, (MergeArbol{Tipo::Limpio, r->arbol, {}}));
    }
  }
}

// A file moved into a folder of its own name on one side, while the other side made that
// name a folder of other files: which folder the file joins is not clear, so the name
// stays a conflict, whichever side is which.
TEST(MergeConRenombres, HaciaSuPropiaCarpetaConOtraCarpetaEnfrenteEsConflicto) {
  Almacen a;
  const std::string b = diez("x");
  // One side moves x to x/y. The other drops the file x and adds x/z, whose text shares no line
  // with x, so it is not taken for a rename of it. k is the same in all three.
  const Hash base = a.arbol({{"x", b}, {"k", "k\n"}}), izq = a.arbol({{"x/y", b}, {"k", "k\n"}}),
             der = a.arbol({{"x/z", "otro\n"}, {"k", "k\n"}});
  // Runs the merge both ways round, so neither position may decide the outcome.
  for (const auto& [i, d] : {std::pair{izq, der}, std::pair{der, izq}}) {
    auto r = merge_arboles(a.s, base, i, d);
    ASSERT_TRUE(r) << r.error().texto();
    EXPECT_NE(r->tipo, Tipo::Limpio);
    // The conflict is reported on the shared name x and not on x/y or x/z. In the table, where the
    // other side only deletes x, the conflict is on x/y instead.
    EXPECT_EQ(r->rutas_en_conflicto(), std::vector<std::string>{"x"});
  }
}

}  // namespace renombres_prueba
