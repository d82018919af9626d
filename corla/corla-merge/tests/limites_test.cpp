// Deep and wide files merge inside a 4 GiB address space: a JavaScript expression of
// 100,000 terms (a left-leaning chain that deep) and a C array of 50,000 elements, edited
// on both sides (the expression's one line changed by both is a conflict; the array's
// lines merge). Each runs in a child process under RLIMIT_AS; sanitizer builds reserve
// more address space than that by themselves and skip.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "corla_merge/texto.hpp"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CORLA_SIN_LIMITE_AS 1
#endif

namespace {

using corla_core::parse::Dialect;

struct Triple {
  Dialect d;
  std::string base, izquierda, derecha, esperado;
  std::string sigue;  // with conflicts: text the marked merge must hold
};

Triple expresion_profunda() {
  std::string terminos;
  for (int i = 0; i < 100'000; ++i) terminos += (i ? " + a" : "a") + std::to_string(i);
  auto con = [&](const std::string& de, const std::string& a) {
    std::string t = terminos;
    t.replace(t.find(de), de.size(), a);
    return t;
  };
  return {Dialect::JavaScript, "let x = " + terminos + ";\nlet y = 1;\n",
          "let x = " + con(" a5 +", " b5 +") + ";\nlet y = 1;\n", "let x = " + con(" a99990 +", " c99990 +") + ";\nlet y = 2;\n",
          "", "let y = 2;"};
}

Triple arreglo_ancho() {
  auto arreglo = [](int cambiar, const std::string& por) {
    std::string s;
    for (int i = 0; i < 50'000; ++i) s += (i ? ",\n  " : "") + (i == cambiar ? por : std::to_string(i));
    return s;
  };
  auto b = arreglo(-1, "");
  std::string l = arreglo(100, "1000"), r = arreglo(40'000, "4");
  std::string ambos = l;
  ambos.replace(ambos.find(",\n  40000,"), 10, ",\n  4,");
  return {Dialect::C, "int v[] = {" + b + "};\nint w = 1;\n", "int v[] = {" + l + "};\nint w = 1;\n",
          "int v[] = {" + r + "};\nint w = 2;\n", "int v[] = {" + ambos + "};\nint w = 2;\n", ""};
}

// 0: merged as expected (clean to `esperado`, or with conflicts when it is empty);
// 1: merged otherwise; 2: failed.
int en_hijo_con_limite(const Triple& c) {
  pid_t pid = ::fork();
  if (pid == 0) {
    rlimit lim{std::uint64_t{4} << 30, std::uint64_t{4} << 30};
    ::setrlimit(RLIMIT_AS, &lim);
    auto r = corla_merge::merge_texto(c.d, c.base, c.izquierda, c.derecha);
    if (!r) ::_exit(2);
    bool bien = c.esperado.empty() ? !r->conflictos.empty() && r->texto_con_marcas.find(c.sigue) != std::string::npos
                                   : r->conflictos.empty() && r->texto == c.esperado;
    ::_exit(bien ? 0 : 1);
  }
  int estado = 0;
  ::waitpid(pid, &estado, 0);
  return WIFEXITED(estado) ? WEXITSTATUS(estado) : 100 + WTERMSIG(estado);
}

TEST(Limites, DeepAndWideFilesMergeWithinFourGibibytes) {
#ifdef CORLA_SIN_LIMITE_AS
  GTEST_SKIP() << "sanitizer build";
#endif
  EXPECT_EQ(en_hijo_con_limite(expresion_profunda()), 0);
  EXPECT_EQ(en_hijo_con_limite(arreglo_ancho()), 0);
}

}  // namespace
