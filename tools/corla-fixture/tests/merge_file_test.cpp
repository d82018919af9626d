// merge-file: exit codes (clean, conflicts, usage, error), labels and the printed text.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>

#include "prueba/dir_temporal.hpp"
#include "corla_fixture/fixture.hpp"

namespace {

namespace fs = std::filesystem;

struct Corrida {
  int rc;
  std::string out, err;
};

Corrida correr(std::vector<std::string> args) {
  corla_fixture::Sesion s;
  std::ostringstream out, err;
  int rc = corla_fixture::ejecutar(s, args, out, err);
  return {rc, out.str(), err.str()};
}

TEST(MergeFile, ExitCodesAndOutput) {
  prueba::DirTemporal d("corla-merge-file-test");
  auto p = [&](const char* n) { return (d.ruta() / n).string(); };
  prueba::escribir(p("b.go"), "package p\n\nfunc f() int {\n\treturn 1\n}\n\nfunc g() int {\n\treturn 2\n}\n");
  prueba::escribir(p("l.go"), "package p\n\nfunc f() int {\n\treturn 10\n}\n\nfunc g() int {\n\treturn 2\n}\n");
  prueba::escribir(p("r.go"), "package p\n\nfunc f() int {\n\treturn 1\n}\n\nfunc g() int {\n\treturn 20\n}\n");
  prueba::escribir(p("r2.go"), "package p\n\nfunc f() int {\n\treturn 11\n}\n\nfunc g() int {\n\treturn 2\n}\n");

  auto limpio = correr({"merge-file", "--dialect", "go", p("b.go"), p("l.go"), p("r.go")});
  EXPECT_EQ(limpio.rc, corla_fixture::kOk) << limpio.err;
  EXPECT_EQ(limpio.out, "package p\n\nfunc f() int {\n\treturn 10\n}\n\nfunc g() int {\n\treturn 20\n}\n");

  auto choque = correr({"merge-file", "--dialect", "Go", p("b.go"), p("l.go"), p("r2.go"), "--labels", "mia,origen,suya"});
  EXPECT_EQ(choque.rc, corla_fixture::kConflictos);
  EXPECT_EQ(choque.out,
            "package p\n\nfunc f() int {\n<<<<<<< mia\n\treturn 10\n||||||| origen\n\treturn 1\n=======\n\treturn 11\n"
            ">>>>>>> suya\n}\n\nfunc g() int {\n\treturn 2\n}\n");

  EXPECT_EQ(correr({"merge-file", p("b.go"), p("l.go"), p("r.go")}).rc, corla_fixture::kUso);
  EXPECT_EQ(correr({"merge-file", "--dialect", "cobol", p("b.go"), p("l.go"), p("r.go")}).rc, corla_fixture::kUso);
  EXPECT_EQ(correr({"merge-file", "--dialect", "go", p("b.go"), p("l.go")}).rc, corla_fixture::kUso);
  EXPECT_EQ(correr({"merge-file", "--dialect", "go", p("b.go"), p("l.go"), p("r.go"), "--labels", "a,b"}).rc,
            corla_fixture::kUso);
  auto falta = correr({"merge-file", "--dialect", "go", p("b.go"), p("no-existe.go"), p("r.go")});
  EXPECT_EQ(falta.rc, corla_fixture::kError);
  EXPECT_NE(falta.err.find("no-existe.go"), std::string::npos);
}

// A side that only reworded a comment keeps its bytes whichever side it is given as, and
// two edits of one call come out as a conflict, not as a call neither side wrote.
TEST(MergeFile, KeepsCommentEditsAndDoesNotSpliceOneCall) {
  prueba::DirTemporal d("corla-merge-file-bytes");
  auto p = [&](const char* n) { return (d.ruta() / n).string(); };
  prueba::escribir(p("b.js"), "// Retries the job.\nfunction f(id, n) {\n  log('retry', id, n);\n}\n\n"
                              "function g() {\n  return 1;\n}\n");
  prueba::escribir(p("c.js"), "// Retries the job until it succeeds.\nfunction f(id, n) {\n  log('retry', id, n);\n}\n\n"
                              "function g() {\n  return 1;\n}\n");
  prueba::escribir(p("e.js"), "// Retries the job.\nfunction f(id, n) {\n  log('retry', id, n);\n}\n\n"
                              "function g() {\n  return 2;\n}\n");
  const std::string ambos = "// Retries the job until it succeeds.\nfunction f(id, n) {\n  log('retry', id, n);\n}\n\n"
                            "function g() {\n  return 2;\n}\n";
  for (auto [l, r] : {std::pair{"c.js", "e.js"}, std::pair{"e.js", "c.js"}}) {
    auto m = correr({"merge-file", "--dialect", "javascript", p("b.js"), p(l), p(r)});
    EXPECT_EQ(m.rc, corla_fixture::kOk) << m.out;
    EXPECT_EQ(m.out, ambos);
  }
  prueba::escribir(p("l.js"), "// Retries the job.\nfunction f(id, n) {\n  log('again', id, n);\n}\n\n"
                              "function g() {\n  return 1;\n}\n");
  prueba::escribir(p("r.js"), "// Retries the job.\nfunction f(id, n) {\n  log('fail', id.key, n);\n}\n\n"
                              "function g() {\n  return 1;\n}\n");
  auto choque = correr({"merge-file", "--dialect", "javascript", p("b.js"), p("l.js"), p("r.js")});
  EXPECT_EQ(choque.rc, corla_fixture::kConflictos);
  EXPECT_EQ(choque.out,
            "// Retries the job.\nfunction f(id, n) {\n<<<<<<< izquierda\n  log('again', id, n);\n||||||| base\n"
            "  log('retry', id, n);\n=======\n  log('fail', id.key, n);\n>>>>>>> derecha\n}\n\nfunction g() {\n"
            "  return 1;\n}\n");
}

}  // namespace
