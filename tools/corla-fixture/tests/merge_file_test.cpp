// merge-file: exit codes (clean, conflicts, usage, error), labels and the printed text.
#include <gtest/gtest.h>

#include <cstdio>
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

// The address space is capped for the runs below, so that a read without end fails inside
// the test's bounds; not under the sanitizers, whose shadow memory needs more than the cap.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr const char* kTope = "";
#else
constexpr const char* kTope = "ulimit -v 4000000; ";
#endif

// The tool run by bash (for its process substitution), stdout then a line with the exit code.
std::string por_bash(const std::string& args) {
  const std::string cmd = std::string(kTope) + "'" + CORLA_FIXTURE_BIN + "' merge-file " + args + " 2>&1; echo rc=\\$?";
  const std::string linea = "bash -c \"" + cmd + "\"";
  std::string out;
  FILE* p = ::popen(linea.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

// A side is read from a file, or from a pipe (as `<(git show :2:f)` gives it) to its end;
// a device only up to the size it reports (/dev/zero and /dev/null are empty sides, as an
// empty file), never without end; a folder is refused, never merged as an empty text.
TEST(MergeFile, ReadsFilesPipesAndDevicesByTheirSizeNotFolders) {
  prueba::DirTemporal d("corla-merge-file-origen");
  const std::string a = (d.ruta() / "a.c").string(), b = (d.ruta() / "b.c").string(),
                    vacio = (d.ruta() / "vacio.c").string();
  prueba::escribir(a, "int a;\n");
  prueba::escribir(b, "int b;\n");
  prueba::escribir(vacio, "");
  EXPECT_EQ(por_bash("--dialect c <(printf 'int a;\\n') <(printf 'int a;\\n') <(printf 'int b;\\n')"),
            "int b;\nrc=0\n");
  const std::string desde_vacio = por_bash("--dialect c '" + vacio + "' '" + a + "' '" + b + "'");
  ASSERT_TRUE(desde_vacio.ends_with("\nrc=1\n")) << desde_vacio;
  for (const char* dispositivo : {"/dev/zero", "/dev/null"})
    EXPECT_EQ(por_bash(std::string("--dialect c ") + dispositivo + " '" + a + "' '" + b + "'"), desde_vacio)
        << dispositivo;
  EXPECT_EQ(por_bash("--dialect c '" + a + "' '" + d.ruta().string() + "' '" + b + "'"),
            "io: no se pudo leer " + d.ruta().string() + "\nrc=3\n");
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
