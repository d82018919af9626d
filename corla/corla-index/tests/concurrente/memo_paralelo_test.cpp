// One memo shared by threads that extract the corpus twice over (each file once per
// pass, so later passes are answered from the memo while other threads fill it) gives
// what one thread without a memo gives. Labelled for the thread-sanitizer run.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "corla_index/definiciones.hpp"
#include "corla_index/memo_definiciones.hpp"
#include "corpus.hpp"

namespace {

TEST(MemoParalelo, FourThreadsSharingAMemoMatchOneWithout) {
  const auto archivos = corpus::estandar();
  ASSERT_GT(archivos.size(), 40u);
  const std::size_t n = archivos.size();
  std::vector<corla_index::Extraccion> uno(n), varios(2 * n);
  for (std::size_t i = 0; i < n; ++i) uno[i] = corla_index::extraer(archivos[i].dialecto, "", archivos[i].texto);
  corla_index::MemoDefiniciones memo;
  std::atomic<std::size_t> siguiente{0};
  std::vector<std::thread> hilos;
  for (int h = 0; h < 4; ++h)
    hilos.emplace_back([&] {
      for (std::size_t i; (i = siguiente++) < 2 * n;)
        varios[i] = corla_index::extraer(archivos[i % n].dialecto, "", archivos[i % n].texto, memo);
    });
  for (auto& h : hilos) h.join();
  for (std::size_t i = 0; i < 2 * n; ++i) EXPECT_EQ(uno[i % n].defs, varios[i].defs) << archivos[i % n].ruta;
  EXPECT_GT(memo.aciertos(), 0u);
}

}  // namespace
