// Which shell a program gets, seen in the process's own mappings: with a display, the X11
// shell, and nothing of SDL (its module nor its libraries) is mapped; without one, an error
// naming the missing display, still without SDL. A program of its own: nothing else in it
// may have loaded the SDL module.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "pintra_entrada/plataforma.hpp"
#include "xvfb_propio.hpp"

namespace {

std::vector<std::string> mapeado(std::initializer_list<const char*> nombres) {
  std::vector<std::string> found;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);)
    for (const char* n : nombres)
      if (line.find(n) != std::string::npos) found.push_back(line);
  return found;
}
std::vector<std::string> sdl_mapeado() { return mapeado({"libSDL2", "libpintra_entrada_sdl"}); }

}  // namespace

TEST(Carga, WithoutADisplayTheErrorNamesItAndSdlStaysUnmapped) {
  const char* old = std::getenv("DISPLAY");
  std::string saved = old ? old : "";
  const char* wl = std::getenv("WAYLAND_DISPLAY");
  std::string saved_wl = wl ? wl : "";
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  auto s = pintra_entrada::crear_shell();
  if (old) ::setenv("DISPLAY", saved.c_str(), 1);
  if (wl) ::setenv("WAYLAND_DISPLAY", saved_wl.c_str(), 1);
  ASSERT_FALSE(s.has_value());
  EXPECT_NE(s.error().find("DISPLAY"), std::string::npos) << s.error();
  EXPECT_EQ(sdl_mapeado(), std::vector<std::string>{});
}

class CargaXvfb : public XvfbPropio {};

TEST_F(CargaXvfb, WithADisplayTheX11ShellServesAndSdlStaysUnmapped) {
  auto s = pintra_entrada::crear_shell();
  ASSERT_TRUE(s.has_value()) << s.error();
  auto w = (*s)->create_window({"carga", 200, 100, false});
  ASSERT_TRUE(w.has_value());
  (*s)->show_window(*w);
  std::vector<pintra_entrada::PlatformEvent> evs;
  (*s)->pump(evs);
  EXPECT_TRUE((*s)->x11_handles(*w).has_value());
  EXPECT_EQ(sdl_mapeado(), std::vector<std::string>{});
  // Libraries the shell loads on demand, not while a program starts: the cursor theme's
  // (at the first cursor asked) and XInput 2's (at the first idle wait).
  EXPECT_EQ(mapeado({"libXcursor", "libXi.so"}), std::vector<std::string>{});
  // Idle, the shell turns XInput 2 on (smooth scrolling).
  const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (mapeado({"libXi.so"}).empty() && std::chrono::steady_clock::now() < fin) {
    (*s)->pump(evs);
    (*s)->wait(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(mapeado({"libXi.so"}).empty());
}
