// The watchdog: its record as tables, its lines, and the wrappers driven by a manual clock.
#include <gtest/gtest.h>

#include "pintra_base/clock.hpp"
#include "prueba/stderr_capturado.hpp"
#include "pintra_ui/vigia.hpp"

using namespace pintra_ui::eventloop::vigia;
using namespace std::chrono_literals;

// The 120 ms call is counted but silent because it does not beat 150. The 200 ms call does, and
// its line says 3 because silent calls count too.
TEST(Vigia, FirstCallThenOnlyNewWorst) {
  Vigia v;
  auto a = v.registrar("eventloop/mod.rs:10", 150, 100);
  auto b = v.registrar("eventloop/mod.rs:10", 120, 100);
  auto c = v.registrar("eventloop/mod.rs:10", 200, 100);
  ASSERT_TRUE(a);
  // Only the first line for a site carries the advice; later ones give the new worst and the
  // count.
  EXPECT_EQ(*a, "pintra: update bloqueó el hilo de UI 150 ms (eventloop/mod.rs:10) — el trabajo pesado va a un worker (ver COMPUTO-FUERA-DEL-HILO-UI.md)");
  EXPECT_FALSE(b);
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, "pintra: update bloqueó el hilo de UI 200 ms (eventloop/mod.rs:10) — peor de 3 veces en este sitio");
}

// A call of exactly 100 ms at a threshold of 100 is reported, and 99.999 is not. A threshold of
// zero or less disables the check however long the call took.
TEST(Vigia, ThresholdIsInclusiveAndZeroDisables) {
  Vigia v;
  EXPECT_TRUE(v.registrar("a:1", 100, 100));
  EXPECT_FALSE(v.registrar("b:1", 99.999, 100));
  EXPECT_FALSE(v.registrar("c:1", 5000, 0));
  EXPECT_FALSE(v.registrar_vista("view()", 5000, -1));
  // Calls below the threshold or with it disabled leave no entry, so only "a:1" remains.
  EXPECT_EQ(v.entradas().size(), 1u);
}

// Each site keeps its own count and worst time: 140 is silent against a:1's 150, while 160 is
// reported against b:2's 150.
TEST(Vigia, SitesAreCountedSeparately) {
  Vigia v;
  EXPECT_TRUE(v.registrar("a:1", 150, 100));
  EXPECT_TRUE(v.registrar("b:2", 150, 100));
  EXPECT_FALSE(v.registrar("a:1", 140, 100));
  EXPECT_TRUE(v.registrar("b:2", 160, 100));
  EXPECT_EQ(v.entradas().at("a:1").cuenta, 2u);
  EXPECT_EQ(v.entradas().at("b:2").cuenta, 2u);
  EXPECT_EQ(v.entradas().at("b:2").peor, 160);
}

// The frame rate ceiling is 1000 / ms: 20 ms gives 50 fps, and 25.25 ms gives 39.6, printed as 40.
// 25.25 is exact in binary, so rounding to one decimal is a tie that goes to the even digit, 25.2.
TEST(Vigia, ViewLines) {
  Vigia v;
  auto a = v.registrar_vista("view()", 20, 1000.0 / 60);
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, "pintra: view() tardó 20.0 ms y corre en CADA cuadro — si la ventana repinta en continuo, eso es un techo de 50 fps; el trabajo pesado se precomputa en `update` o va a un worker (ver COMPUTO-FUERA-DEL-HILO-UI.md)");
  EXPECT_FALSE(v.registrar_vista("view()", 20, 1000.0 / 60));
  auto c = v.registrar_vista("view()", 25.25, 1000.0 / 60);
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, "pintra: view() tardó 25.2 ms (techo 40 fps) — peor de 3 cuadros");
}

// Keeps what follows the last "pintra-ui/", and returns a path without that part unchanged.
TEST(Vigia, ShortName) {
  EXPECT_EQ(nombre_corto("/src/pintra/pintra-ui/src/loop.cpp"), "src/loop.cpp");
  EXPECT_EQ(nombre_corto("a/pintra-ui/b/pintra-ui/c.cpp"), "c.cpp");
  EXPECT_EQ(nombre_corto("otro/sitio.cpp"), "otro/sitio.cpp");
}

namespace {
// An application whose calls take as long as told, on a manual clock.
struct Lenta {
  using Model = int;
  using Msg = int;
  // Not owned. It must also be the installed process clock, or the wrappers would not see the time
  // these calls add.
  pintra_base::ManualClock* clock;
  // 150 ms is above the default threshold of 100 ms.
  int init(int&) const {
    clock->advance(150ms);
    return 7;
  }
  // The message doubles as the duration in milliseconds, so each test call picks its own delay.
  // The changed model shows that the wrapper passes the result through.
  int update(int model, int msg, int&) const {
    clock->advance(std::chrono::milliseconds(msg));
    return model + 1;
  }
  // 20 ms is above the default view threshold of 1000 / 60 ms.
  int view(const int& model) const {
    clock->advance(20ms);
    return model * 2;
  }
  int view_overlay(const int&) const {
    clock->advance(30ms);
    return 1;
  }
};
}  // namespace

// Runs in a child: the thresholds are once-cells and the first-view flag is per thread.
TEST(VigiaDeathTest, WrappersWriteTheLinesAndKeepResults) {
  // With both variables unset the defaults apply. Updates of 150, 120 and 200 ms give two lines,
  // and the expected count of 3 needs all three calls to share one site. Of the four views, the
  // first gets the cold-cache line, the second opens the ordinary record, and the last two are
  // silent because they only equal its worst.
  EXPECT_EXIT(
      {
        unsetenv("PINTRA_UI_SLOW_MS");
        unsetenv("PINTRA_UI_SLOW_VIEW_MS");
        pintra_base::ManualClock clock;
        pintra_base::set_process_clock(&clock);
        Lenta app{&clock};
        int handle = 0;
        std::string out;
        bool ok = true;
        {
          prueba::StderrCapturado captura;
          ok &= aplicar_init(app, handle) == 7;
          ok &= aplicar_update(app, 1, 150, handle) == 2;
          ok &= aplicar_update(app, 2, 120, handle) == 3;
          ok &= aplicar_update(app, 3, 200, handle) == 4;
          for (int i = 0; i < 4; ++i) ok &= aplicar_view(app, 5) == 10;
          ok &= aplicar_view_overlay(app, 5) == 1;
          out = captura.texto();
        }
        pintra_base::set_process_clock(nullptr);
        std::size_t lines = 0;
        for (char c : out) lines += c == '\n';
        ok &= out.find("pintra: init tardó 150 ms antes del primer cuadro") == 0;
        ok &= out.find("ms (tests/vigia_test.cpp:") != std::string::npos;
        ok &= out.find("pintra: el primer view() tardó 20.0 ms — incluye cachés frías") != std::string::npos;
        ok &= out.find("pintra: view() tardó 20.0 ms y corre en CADA cuadro") != std::string::npos;
        ok &= out.find("peor de 3 veces en este sitio") != std::string::npos;
        ok &= out.find("pintra: view_overlay() tardó 30.0 ms y corre en CADA cuadro") != std::string::npos;
        // init, update first + new worst, first view, view() first, overlay first.
        ok &= lines == 6;
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Both "0" and "-1" must silence the wrappers. The view runs twice so that the separate first-view
// line and the ordinary one are both covered.
TEST(VigiaDeathTest, ZeroThresholdsSilenceEverything) {
  // The variables are set before any wrapper runs because the thresholds are read once.
  EXPECT_EXIT(
      {
        setenv("PINTRA_UI_SLOW_MS", "0", 1);
        setenv("PINTRA_UI_SLOW_VIEW_MS", "-1", 1);
        pintra_base::ManualClock clock;
        pintra_base::set_process_clock(&clock);
        Lenta app{&clock};
        int handle = 0;
        std::string out;
        {
          prueba::StderrCapturado captura;
          (void)aplicar_init(app, handle);
          (void)aplicar_update(app, 1, 500, handle);
          (void)aplicar_view(app, 1);
          (void)aplicar_view(app, 1);
          out = captura.texto();
        }
        std::_Exit(out.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
