// Parsing and extraction of independent files on several threads give what one thread
// gives (the parser keeps no shared state). Built into its own binary, labelled for the
// thread-sanitizer run.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "corpus.hpp"
#include "corla_core/alpha.hpp"
#include "corla_index/definiciones.hpp"

namespace {

TEST(Paralelo, FourThreadsMatchOne) {
  auto archivos = corpus::estandar();
  ASSERT_GT(archivos.size(), 40u);
  // Both vectors get their full size up front, so a thread assigns only to its own element and
  // nothing reallocates under another thread.
  std::vector<std::vector<corla_index::DefIndexada>> uno(archivos.size()), varios(archivos.size());
  for (std::size_t i = 0; i < archivos.size(); ++i)
    uno[i] = corla_index::extraer_definiciones(archivos[i].dialecto, archivos[i].ruta.string(), archivos[i].texto);
  std::atomic<std::size_t> siguiente{0};
  std::vector<std::thread> hilos;
  for (int h = 0; h < 4; ++h)
    hilos.emplace_back([&] {
      // The atomic increment hands each index to one thread. With N files the draws 0 to N-1 are
      // work, and a draw of N or more ends that thread's loop.
      for (std::size_t i; (i = siguiente++) < archivos.size();)
        varios[i] = corla_index::extraer_definiciones(archivos[i].dialecto, archivos[i].ruta.string(), archivos[i].texto);
    });
  // Joining first makes the workers' writes visible to the comparison below.
  for (auto& h : hilos) h.join();
  for (std::size_t i = 0; i < archivos.size(); ++i) EXPECT_EQ(uno[i], varios[i]) << archivos[i].ruta;
}

// Unlike the independent files above, one tree is shared here: three threads hash its 5000 nested
// parentheses at once, each storing into its own slot.
TEST(Paralelo, DeepAlphaHashesOnSeveralThreads) {
  std::string src = "x = " + std::string(5000, '(') + "y" + std::string(5000, ')') + "\n";
  auto t = corla_core::parse::python(src);
  ASSERT_TRUE(t);
  auto esperado = corla_core::alpha::hash_alpha_with(corla_core::parse::Dialect::Python, *t);
  std::vector<corla_core::cas::ContentHash> got(3);
  std::vector<std::thread> hilos;
  for (int h = 0; h < 3; ++h)
    hilos.emplace_back([&, h] { got[static_cast<std::size_t>(h)] = corla_core::alpha::hash_alpha_with(corla_core::parse::Dialect::Python, *t); });
  for (auto& h : hilos) h.join();
  for (const auto& g : got) EXPECT_EQ(g, esperado);
}

}  // namespace
