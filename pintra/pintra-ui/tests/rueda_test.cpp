// Wheel-policy seeding: the session check, the settings mapping, one seeding per process
// and the watcher's live update.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "pintra_entrada/rueda.hpp"
#include "pintra_ui/rueda.hpp"
#include "sabro_config/sabro_config.hpp"

namespace rueda = pintra_ui::rueda;

// The value is a colon-separated list. One entry must equal "vistel" as a whole, ignoring case and
// surrounding spaces: "kde: Vistel " passes, while "vistelx" and "vis tel" fail.
TEST(Rueda, SessionCheck) {
  struct Caso { std::optional<std::string_view> v; bool ok; };
  const Caso casos[] = {
      {std::nullopt, false},      {"", false},           {"GNOME", false},        {"vistel", true},
      {"GNOME:VISTEL", true},     {"kde: Vistel ", true}, {"vistelx", false},     {"vis tel", false},
      {"x::vistel", true},        {"vistel2:GNOME", false},
  };
  for (const auto& c : casos) EXPECT_EQ(rueda::sesion_aplica_rueda(c.v), c.ok) << (c.v ? *c.v : "(unset)");
}

// The pair is (mouse, touchpad). Spaces are trimmed but case counts, so "Natural" does not invert.
TEST(Rueda, FromSettingsOnlyTrimmedNaturalInverts) {
  sabro_config::SabroConfig c;
  c.entrada.rueda_raton = "  natural ";
  c.entrada.rueda_touchpad = "Natural";
  EXPECT_EQ(rueda::de_config(c), std::make_pair(true, false));
  c.entrada.rueda_raton = "reverso";
  c.entrada.rueda_touchpad = "natural";
  EXPECT_EQ(rueda::de_config(c), std::make_pair(false, true));
}

TEST(Rueda, SeedsOnceAndFollowsTheSettingsFile) {
  // The process id keeps test processes running at the same time out of each other's settings
  // file.
  auto dir = std::filesystem::temp_directory_path() / ("pintra-rueda-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "sabro");
  auto escribir = [&](const char* raton) {
    std::ofstream(dir / "sabro" / "config.json")
        << "{\"entrada\": {\"rueda_raton\": \"" << raton << "\", \"rueda_touchpad\": \"Natural\"}}";
  };
  // The file and the environment must be ready before the first seeding, because later calls in
  // this process have no effect.
  escribir(" natural ");
  ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  ::unsetenv("XDG_CURRENT_DESKTOP");
  rueda::sembrar_politica_rueda();
  EXPECT_EQ(pintra_entrada::politica_rueda(), std::make_pair(true, false));
  // A second seeding changes nothing.
  pintra_entrada::fijar_politica_rueda(false, true);
  // The policy now holds the opposite of what the file says, so a seeding that read it again would
  // show.
  rueda::sembrar_politica_rueda();
  EXPECT_EQ(pintra_entrada::politica_rueda(), std::make_pair(false, true));
  // Mouse inversion must be on before the edit; otherwise the wait below would end at once without
  // having seen the watcher act.
  pintra_entrada::fijar_politica_rueda(true, false);
  // The watcher turns the inversion off once the edit settles.
  escribir("clasico");
  // The loop ends as soon as the update arrives; the ten seconds only bound a failing run, which
  // the check after it reports.
  auto hasta = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (pintra_entrada::politica_rueda().first && std::chrono::steady_clock::now() < hasta)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(pintra_entrada::politica_rueda(), std::make_pair(false, false));
  std::filesystem::remove_all(dir);
}
