// The line merge of a 2,000-line file: a few scattered edits on each side (the common
// case), and two sides rewritten throughout (the bounded worst case of the matching).
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "corla_merge/lineas.hpp"

namespace {

std::string base_texto() {
  std::string t;
  for (int i = 0; i < 2000; ++i) t += "    valor_" + std::to_string(i) + " = calcular(" + std::to_string(i) + ")\n";
  return t;
}

// The base with every `paso`-th line from `desde` on rewritten by `lado`.
std::string editado(const std::string& base, int desde, int paso, const char* lado) {
  std::string out;
  int i = 0;
  for (std::size_t p = 0; p < base.size(); ++i) {
    std::size_t f = base.find('\n', p);
    if (i >= desde && (i - desde) % paso == 0)
      out += std::string(lado) + " " + std::to_string(i) + "\n";
    else
      out.append(base, p, f - p + 1);
    p = f + 1;
  }
  return out;
}

void BM_MergeLineasDispersas(benchmark::State& st) {
  const std::string b = base_texto(), l = editado(b, 3, 97, "izq"), r = editado(b, 50, 89, "der");
  for (auto _ : st) benchmark::DoNotOptimize(corla_merge::merge_lineas(b, l, r, corla_merge::Rotulos{}));
}
BENCHMARK(BM_MergeLineasDispersas)->Unit(benchmark::kMillisecond);

void BM_MergeLineasTodoReescrito(benchmark::State& st) {
  const std::string b = base_texto(), l = editado(b, 0, 1, "izq"), r = editado(b, 0, 2, "der");
  for (auto _ : st) benchmark::DoNotOptimize(corla_merge::merge_lineas(b, l, r, corla_merge::Rotulos{}));
}
BENCHMARK(BM_MergeLineasTodoReescrito)->Unit(benchmark::kMillisecond);

}  // namespace
