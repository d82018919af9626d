// The SDL shell without a display: creation fails with SDL's text instead of crashing.
#include <gtest/gtest.h>

#include <cstdlib>

#include "pintra_entrada/sdl.hpp"

TEST(ShellSdl, NoDisplayIsAnError) {
  const char* old = std::getenv("DISPLAY");
  std::string saved = old ? old : "";
  ::unsetenv("DISPLAY");
  auto s = pintra_entrada::crear_shell_sdl();
  if (old) ::setenv("DISPLAY", saved.c_str(), 1);
  ASSERT_FALSE(s.has_value());
  EXPECT_FALSE(s.error().empty());
  // A failed creation leaves the process free to try again.
  ::unsetenv("DISPLAY");
  auto again = pintra_entrada::crear_shell_sdl();
  if (old) ::setenv("DISPLAY", saved.c_str(), 1);
  EXPECT_FALSE(again.has_value());
}
