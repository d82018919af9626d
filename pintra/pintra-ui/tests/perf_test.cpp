// The performance report: statistics with a total order, the line's parts and submit.
#include <gtest/gtest.h>

#include <chrono>

#include <cmath>
#include <limits>

#include "pintra_compositor/cache.hpp"
#include "pintra_ui/perf.hpp"

namespace perf = pintra_ui::eventloop::perf;

TEST(Perf, PercentileIndexAndNaNLast) {
  EXPECT_EQ(perf::p95({}), 0.0);
  EXPECT_EQ(perf::p95({3, 1}), 3.0);
  std::vector<double> sesenta;
  for (int i = 60; i >= 1; --i) sesenta.push_back(i);
  EXPECT_EQ(perf::p95(sesenta), 58.0);
  std::vector<double> veinte;
  for (int i = 1; i <= 20; ++i) veinte.push_back(i);
  EXPECT_EQ(perf::p95(veinte), 20.0);
  // NaNs sort last whatever their position: the percentile of 20 values with two NaNs is
  // a NaN (index 19), and the 18 numbers stay ordered below them.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> con_nan;
  for (int i = 1; i <= 20; ++i) con_nan.push_back(i == 4 || i == 12 ? nan : i);
  EXPECT_TRUE(std::isnan(perf::p95(con_nan)));
  std::vector<double> mucho(200, 1.0);
  for (std::size_t i = 0; i < mucho.size(); i += 3) mucho[i] = nan;
  mucho[1] = -5;
  EXPECT_TRUE(std::isnan(perf::p95(mucho)));
  EXPECT_EQ(perf::media(std::vector<double>{1, 2, 3, 6}), 3.0);
}

TEST(Perf, LineWithoutAllocatorAndOptionalParts) {
  std::vector<perf::FrameSample> s(2);
  s[0].total_us = 1000; s[1].total_us = 3000;
  s[0].entre_us = 10000; s[1].entre_us = 10000;
  s[0].otros_us = 12000; s[1].otros_us = 12000;
  s[0].nodos = 7; s[1].nodos = 9;
  s[0].boundary_hits = 4; s[1].boundary_hits = 4;
  // Frames of other tests in this process bumped the fast-path and occluded counters; a
  // first report takes what they left, so the line below counts from zero.
  (void)perf::linea_reporte(s);
  auto line = perf::linea_reporte(s);
  EXPECT_EQ(line.rfind("[pintra-perf] n=2 nodes=9 View=0B | total 2000/3000 | view 0/0", 0), 0u) << line;
  EXPECT_NE(line.find("(eventos 12000 + ocio 0)"), std::string::npos) << line;
  EXPECT_NE(line.find("+ total 2000 \xe2\x87\x92 83.3 fps"), std::string::npos) << line;
  EXPECT_EQ(line.find("boundary"), std::string::npos);
  EXPECT_EQ(line.find("salteados"), std::string::npos);
  EXPECT_EQ(line.find("over-paint"), std::string::npos);
  EXPECT_TRUE(line.ends_with("layout-reciclo 0/2 | alloc n/a (--features pintra-ui/perf-alloc)")) << line;
  EXPECT_TRUE(perf::linea_reporte({}).empty());
}

TEST(Perf, SkippedPartCountsOnlySinceThePreviousReport) {
  std::vector<perf::FrameSample> s(3);
  s[1].salteado = true;
  s[2].boundary_hits = 5;
  s[2].boundary_miss = 2;
  perf::RETENIDOS += 4;
  auto a = perf::linea_reporte(s);
  EXPECT_NE(a.find(" | salteados 1/3 retenidos 4 tapados 0 | boundary 5 hits / 2 miss"), std::string::npos) << a;
  s[1].salteado = false;
  auto b = perf::linea_reporte(s);
  EXPECT_EQ(b.find("salteados"), std::string::npos) << b;
  perf::OCLUIDOS += 1;
  auto c = perf::linea_reporte(s);
  EXPECT_NE(c.find(" | salteados 0/3 retenidos 0 tapados 1"), std::string::npos) << c;
}

TEST(Perf, OverPartPrintsWhenAnyOverTimeWasSpent) {
  std::vector<perf::FrameSample> s(2);
  s[0].over_paint_us = 10; s[1].submit_us = 4; s[1].over_cache_hit = true;
  auto line = perf::linea_reporte(s);
  EXPECT_NE(line.find(" | over-paint 5 over-tex 0 over-raster 0 over-cache 1/2 submit 2 | alloc n/a"),
            std::string::npos) << line;
}

// The event-handling stopwatch: off, it adds nothing; on, its whole lifetime goes into the
// thread's total, which `tomar_otros` hands over once.
TEST(PerfOtros, TheStopwatchAddsItsLifetimeOnlyWhenOn) {
  namespace pf = pintra_ui::eventloop::perf;
  (void)pf::tomar_otros();
  const auto espera = [] {
    const auto t0 = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - t0 < std::chrono::microseconds(200)) {
    }
  };
  {
    pf::CronometroOtros c(false);
    espera();
  }
  EXPECT_EQ(pf::tomar_otros(), 0.0);
  {
    pf::CronometroOtros c(true);
    espera();
  }
  {
    pf::CronometroOtros c(true);
    espera();
  }
  const double us = pf::tomar_otros();
  EXPECT_GE(us, 400.0);
  EXPECT_EQ(pf::tomar_otros(), 0.0);
}

// Boundary suggestions are written on every n-th call only, and only when there are some:
// the header with their count and node total, then one line each.
TEST(PerfBoundaries, EveryNthCallWritesTheFramesSuggestions) {
  namespace pf = pintra_ui::eventloop::perf;
  using S = pintra_compositor::sugerencia::SugerenciaBoundary;
  const std::vector<S> dos{S{std::nullopt, 4, 20, 0, 0, 100, 50, 31}, S{std::nullopt, 40, 17, 0, 60, 100, 50, 40}};
  const auto llamar = [&](std::optional<std::uint64_t> n, const std::vector<S>& s) {
    std::FILE* f = std::tmpfile();
    pf::reportar_boundaries_con(n, s, f);
    std::rewind(f);
    std::string out;
    for (int c; (c = std::fgetc(f)) != EOF;) out.push_back(char(c));
    std::fclose(f);
    return out;
  };
  EXPECT_EQ(llamar(std::nullopt, dos), "");
  // Calls 1 and 2 of 3 write nothing; the 3rd writes; the 6th has no suggestion.
  EXPECT_EQ(llamar(3, dos), "");
  EXPECT_EQ(llamar(3, dos), "");
  const std::string tercera = llamar(3, dos);
  EXPECT_EQ(tercera, "[pintra] 2 sub\xc3\xa1rbol(es) quieto(s), 37 nodos que se repintan de gusto \xe2\x80\x94 poneles "
                     ".repaint_boundary(clave):\n" +
                         pintra_compositor::sugerencia::describir(dos[0]) + "\n" +
                         pintra_compositor::sugerencia::describir(dos[1]) + "\n");
  EXPECT_EQ(llamar(3, dos), "");
  EXPECT_EQ(llamar(3, dos), "");
  EXPECT_EQ(llamar(3, {}), "");
  // The 6th call started a new round although it wrote nothing: the 9th writes.
  EXPECT_EQ(llamar(3, dos), "");
  EXPECT_EQ(llamar(3, dos), "");
  EXPECT_EQ(llamar(3, dos), tercera);
}
