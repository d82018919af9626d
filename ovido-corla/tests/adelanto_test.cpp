// Definitions parsed ahead: what `Adelanto` gives is what extraer gives, and a reading
// that takes them writes the very database a reading that parses writes.
#include <set>
#include <tuple>

#include "apoyo.hpp"
#include "corla_index/definiciones.hpp"
#include "corla_vista/defs.hpp"
#include "ovido_corla/adelanto.hpp"

namespace {

using namespace apoyo;
using corla_core::parse::Dialect;

struct Texto {
  Dialect d;
  std::string texto;
};

const std::vector<Texto>& textos() {
  static const std::vector<Texto> t{
      {Dialect::Rust, "fn a() { 1 }\npub fn b(x: u32) -> u32 { x + 1 }\nstruct S { c: u8 }\n"},
      {Dialect::Python, "def c():\n    return 1\n\nclass D:\n    def e(self):\n        pass\n"},
      {Dialect::Go, "package p\n\nfunc F() int { return 2 }\n"},
      {Dialect::C, "int g(void) { return 3; }\nstruct h { int i; };\n"},
      {Dialect::TypeScript, "export function j(): number { return 4 }\n"},
      {Dialect::JavaScript, "function k() { return 5 }\n"},
      {Dialect::Rust, "fn roto( {\n"},  // does not parse cleanly
      {Dialect::Rust, ""},
  };
  return t;
}

// Every text handed in comes back as extraer(d, "", text), whether a worker got to it
// first or the caller took it over, and only once; texts never handed in, or handed in
// as another dialect, come back as none.
TEST(Adelanto, DaLoQueDaExtraer) {
  for (unsigned hilos : {1u, 3u}) {
    SCOPED_TRACE(hilos);
    ovido_corla::Adelanto a(hilos);
    for (const auto& t : textos()) a.pedir(t.d, t.texto);
    a.pedir(textos()[0].d, textos()[0].texto);  // again: ignored
    for (const auto& t : textos()) {
      auto r = a.tomar(t.d, t.texto);
      ASSERT_TRUE(r) << t.texto;
      const auto e = corla_index::extraer(t.d, "", t.texto);
      EXPECT_EQ(r->defs, e.defs) << t.texto;
      EXPECT_EQ(r->omitidas, e.omitidas) << t.texto;
    }
    for (const auto& t : textos()) EXPECT_FALSE(a.tomar(t.d, t.texto)) << "otra vez: " << t.texto;
    EXPECT_FALSE(a.tomar(Dialect::Rust, "fn nunca() {}\n"));
    EXPECT_FALSE(a.tomar(Dialect::Python, textos()[0].texto));
    EXPECT_EQ(a.tomadas(), textos().size());
  }
}

// The database as rows (tree, key, value), every tree in full.
using Fila = std::tuple<std::string, std::string, std::string>;
std::vector<Fila> volcado(const corla_store::repo::PersistentRepo& repo) {
  auto texto = [](const kardo::IVec& v) { return std::string(reinterpret_cast<const char*>(v.data()), v.size()); };
  std::vector<Fila> out;
  for (const auto& n : repo.db().tree_names()) {
    auto t = repo.db().open_tree(n.bytes());
    if (!t) {
      ADD_FAILURE() << "no abre el árbol " << texto(n);
      return out;
    }
    auto it = t->iter();
    while (auto x = it.next()) {
      if (!*x) {
        ADD_FAILURE() << "no se lee el árbol " << texto(n);
        return out;
      }
      out.emplace_back(texto(n), texto((*x)->first), texto((*x)->second));
    }
  }
  return out;
}

std::size_t filas_de(const std::vector<Fila>& v, std::string_view arbol) {
  std::size_t n = 0;
  for (const auto& f : v) n += std::get<0>(f) == arbol;
  return n;
}

// A history of source files changing, built alike in two repositories (same key, same
// clock). One is read as the viewer reads it; the other with an `Adelanto` holding the
// texts of `dados` of the versions' files (all of them, part, none). Both readings and
// both databases are equal, row for row; the second took exactly the texts it was given.
TEST(Adelanto, LecturaConTextosAdelantadosEscribeLoMismo) {
  const std::vector<std::vector<std::pair<std::string, std::string>>> versiones{
      {{"a.rs", "fn a() { 1 }\nfn b() { 2 }\n"}, {"c.py", "def c():\n    return 1\n"}, {"n.txt", "nada\n"}},
      {{"a.rs", "fn a() { 1 }\nfn b() { 3 }\n"}, {"c.py", "def c():\n    return 1\n"}, {"d.go", "package d\n"}},
      {{"a.rs", "fn a() { 9 }\n"}, {"d.go", "package d\n\nfunc E() {}\n"}},
  };
  std::vector<Texto> todos;
  for (const auto& v : versiones)
    for (const auto& [nombre, texto] : v)
      if (auto d = corla_vista::defs::dialecto_de_nombre(nombre)) todos.push_back({*d, texto});
  struct Caso {
    const char* que;
    std::size_t dados;
  };
  for (const Caso c : {Caso{"todos", todos.size()}, Caso{"parte", 3}, Caso{"ninguno", 0}}) {
    SCOPED_TRACE(c.que);
    RepoAbierto plano, adelantado;
    for (RepoAbierto* r : {&plano, &adelantado}) {
      std::optional<Hash> padre;
      for (const auto& v : versiones) {
        std::vector<EntradaArbol> es;
        for (const auto& [nombre, texto] : v) es.push_back(archivo(nombre, r->blob(texto)));
        padre = r->commit(r->arbol(es), padre ? std::vector<Hash>{*padre} : std::vector<Hash>{});
      }
      r->tip(*padre);
    }
    auto esperado = ovido_corla::eventos_en_cache(*plano.repo, plano.corla, 0);
    ovido_corla::Adelanto a(2);
    std::set<std::pair<Dialect, std::string>> dados;
    for (std::size_t i = 0; i < c.dados; ++i) {
      a.pedir(todos[i].d, todos[i].texto);
      dados.emplace(todos[i].d, todos[i].texto);
    }
    auto l = ovido_corla::eventos_en_cache(*adelantado.repo, adelantado.corla, 0, &a);
    ASSERT_TRUE(l) << l.error();
    l->second.ruta = plano.corla;  // the one thing told apart: where each repository is
    RepoAbierto::iguales(esperado, l, "adelantada");
    const auto filas = volcado(*plano.repo);
    EXPECT_GT(filas_de(filas, "def_cache"), 0u);
    EXPECT_EQ(filas, volcado(*adelantado.repo));
    EXPECT_EQ(a.tomadas(), dados.size());
  }
}

}  // namespace
