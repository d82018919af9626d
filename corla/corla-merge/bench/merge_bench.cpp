// The text merge of a 2,000-line file with an edit on each side, per dialect (files
// generated here), plus any real file named by CORLA_MERGE_BENCH_ARCHIVO (its dialect from
// the extension), edited the same way; and a nesting both sides changed at its innermost
// statement, by depth (as text, and as trees deeper than the merge recurses), whose time
// must grow with the depth, not with its square.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "corla_merge/texto.hpp"

namespace {

using corla_core::parse::Dialect;

// One function of about ten lines numbered k.
std::string funcion(Dialect d, int k) {
  std::string n = std::to_string(k);
  switch (d) {
    case Dialect::Python:
      return "def f" + n + "(a, b):\n    x = a + " + n + "\n    y = b * x\n    if x > y:\n        return x\n"
             "    for i in range(y):\n        x += i\n    z = [x, y, " + n + "]\n    return z\n\n\n";
    case Dialect::C:
      return "int f" + n + "(int a, int b) {\n  int x = a + " + n + ";\n  int y = b * x;\n  if (x > y) {\n"
             "    return x;\n  }\n  for (int i = 0; i < y; i++) x += i;\n  return x + y;\n}\n\n";
    case Dialect::Rust:
      return "fn f" + n + "(a: i64, b: i64) -> i64 {\n    let mut x = a + " + n + ";\n    let y = b * x;\n"
             "    if x > y {\n        return x;\n    }\n    for i in 0..y {\n        x += i;\n    }\n    x + y\n}\n\n";
    case Dialect::Go:
      return "func f" + n + "(a int, b int) int {\n\tx := a + " + n + "\n\ty := b * x\n\tif x > y {\n\t\treturn x\n"
             "\t}\n\tfor i := 0; i < y; i++ {\n\t\tx += i\n\t}\n\treturn x + y\n}\n\n";
    case Dialect::JavaScript:
    case Dialect::TypeScript:
      return "function f" + n + "(a, b) {\n  let x = a + " + n + ";\n  const y = b * x;\n  if (x > y) {\n"
             "    return x;\n  }\n  for (let i = 0; i < y; i++) x += i;\n  return x + y;\n}\n\n";
  }
  return {};
}

std::string archivo(Dialect d, int lineas) {
  std::string s = d == Dialect::Go ? "package p\n\n" : "";
  for (int k = 0; static_cast<int>(std::count(s.begin(), s.end(), '\n')) < lineas; ++k) s += funcion(d, k);
  return s;
}

// Left edits a quarter in, right three quarters in: the first assignment there whose
// value starts with a letter or digit gets "1 + " in front of its value.
std::pair<std::string, std::string> lados(const std::string& b) {
  auto cambiar = [&](std::size_t desde) {
    std::string t = b;
    for (std::size_t p = t.find("= ", desde); p != std::string::npos; p = t.find("= ", p + 1)) {
      char antes = p > 0 ? t[p - 1] : ' ';
      char c = p + 2 < t.size() ? t[p + 2] : ' ';
      if ((antes == ' ' || antes == ':') && (std::isalnum(static_cast<unsigned char>(c)) || c == '_')) {
        t.insert(p + 2, "1 + ");
        break;
      }
    }
    return t;
  };
  return {cambiar(b.size() / 4), cambiar(3 * b.size() / 4)};
}

void medir(benchmark::State& st, Dialect d, const std::string& b) {
  auto [l, r] = lados(b);
  if (l == b || r == b || l == r) {
    st.SkipWithError("no se encontró dónde editar");
    for (auto _ : st) {
    }
    return;
  }
  for (auto _ : st) {
    auto res = corla_merge::merge_texto(d, b, l, r);
    if (!res || !res->conflictos.empty()) st.SkipWithError("la fusión no fue limpia");
    benchmark::DoNotOptimize(res);
  }
}

void BM_Merge2000Lineas(benchmark::State& st) {
  Dialect d = corla_core::parse::kDialectos[st.range(0)];
  st.SetLabel(std::string(corla_core::parse::nombre(d)));
  medir(st, d, archivo(d, 2000));
}
BENCHMARK(BM_Merge2000Lineas)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

void BM_MergeArchivoReal(benchmark::State& st) {
  const char* ruta = std::getenv("CORLA_MERGE_BENCH_ARCHIVO");
  if (!ruta) {
    st.SkipWithError("CORLA_MERGE_BENCH_ARCHIVO no está definida");
    for (auto _ : st) {
    }
    return;
  }
  std::string r(ruta);
  auto d = corla_core::parse::detect_by_extension(r.substr(r.rfind('.') + 1));
  std::ifstream f(r, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  if (!d || !f) {
    st.SkipWithError("archivo ilegible o de dialecto desconocido");
    for (auto _ : st) {
    }
    return;
  }
  st.SetLabel(r);
  medir(st, *d, s.str());
}
BENCHMARK(BM_MergeArchivoReal)->Unit(benchmark::kMillisecond);

// One parse of a generated 2,000-line file: the merge parses four texts (three versions
// and its own result), so this is the floor under a quarter of BM_Merge2000Lineas.
void BM_Analizar2000Lineas(benchmark::State& st) {
  Dialect d = corla_core::parse::kDialectos[st.range(0)];
  st.SetLabel(std::string(corla_core::parse::nombre(d)));
  std::string b = archivo(d, 2000);
  for (auto _ : st) benchmark::DoNotOptimize(corla_core::parse::parse(d, b));
}
BENCHMARK(BM_Analizar2000Lineas)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

// Blocks nested `st.range(0)` deep in one C function, the innermost statement changed
// differently by each side: one conflict at the bottom, every level above it merged.
void BM_MergeAnidado(benchmark::State& st) {
  const auto n = static_cast<std::size_t>(st.range(0));
  auto texto = [&](const char* valor) {
    std::string s = "void f(void) {\n";
    for (std::size_t i = 0; i < n; ++i) s += "{\n";
    s += std::string("x = ") + valor + ";\n";
    for (std::size_t i = 0; i < n; ++i) s += "}\n";
    return s + "}\n";
  };
  const std::string b = texto("1"), l = texto("2"), r = texto("3");
  for (auto _ : st) {
    auto res = corla_merge::merge_texto(Dialect::C, b, l, r);
    if (!res || res->conflictos.size() != 1) st.SkipWithError("se esperaba un conflicto");
    benchmark::DoNotOptimize(res);
  }
}
BENCHMARK(BM_MergeAnidado)->Arg(250)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

// A chain of `st.range(0)` nodes whose innermost leaf both sides changed, as trees: past
// the recursion limit it settles as one conflict.
void BM_MergeCadena(benchmark::State& st) {
  using corla_core::ast::SemanticNode;
  auto hoja = [](const char* kind, const char* texto) {
    SemanticNode h;
    h.kind = kind;
    h.text = texto;
    return h;
  };
  auto cadena = [&](const char* fondo) {
    SemanticNode n = hoja("id", fondo);
    for (std::int64_t i = 0; i < st.range(0); ++i) {
      SemanticNode p;
      p.kind = "paren";
      p.children.push_back(std::move(n));
      p.children.push_back(hoja("x", "x"));
      n = std::move(p);
    }
    return n;
  };
  const SemanticNode b = cadena("b"), l = cadena("l"), r = cadena("d");
  for (auto _ : st) {
    auto res = corla_merge::merge3(b, l, r);
    if (res.conflictos.size() != 1) st.SkipWithError("se esperaba un conflicto");
    benchmark::DoNotOptimize(res);
  }
}
BENCHMARK(BM_MergeCadena)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
