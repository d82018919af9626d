// PINTRA_LOG_REPOSO: the rest marks a script waits on, without a window.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "pintra_ui/marcas.hpp"

namespace {

// The marks are compared with these values, so both must count microseconds of the system clock
// from its epoch.
std::uint64_t ahora_us() {
  using namespace std::chrono;
  return std::uint64_t(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

// A file that does not exist yields an empty vector, just like an empty one, so the silent cases
// need no separate existence check.
std::vector<std::string> lineas(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::vector<std::string> v;
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

TEST(RestMarks, TheEnvironmentSwitchWritesOneLinePerRestWithThePassStart) {
  // The process id keeps test processes running at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("marcas_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto log = dir / "reposo.log";
  struct Caso {
    const char* valor;  // nullptr: unset
    int pases;          // passes, each ending at rest
    bool escribe;
  };
  // "archivo" is replaced by the real log path below, which is known only at run time; the other
  // values are passed as they are.
  for (const Caso c : {Caso{nullptr, 2, false}, Caso{"0", 2, false}, Caso{"", 1, false}, Caso{"archivo", 3, true}}) {
    std::filesystem::remove(log);
    if (!c.valor) ::unsetenv("PINTRA_LOG_REPOSO");
    else ::setenv("PINTRA_LOG_REPOSO", std::string(c.valor) == "archivo" ? log.c_str() : c.valor, 1);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ventanas;
    for (int i = 0; i < c.pases; ++i) {
      // The two readings enclose pase() alone. reposo() runs after the upper one, so a mark
      // holding the time of the rest instead of the pass start would tend to fall outside the
      // window.
      const auto antes = ahora_us();
      pintra_ui::marcas::pase();
      const auto despues = ahora_us();
      pintra_ui::marcas::reposo();
      ventanas.emplace_back(antes, despues);
    }
    const auto l = lineas(log);
    SCOPED_TRACE(c.valor ? c.valor : "(unset)");
    if (!c.escribe) {
      EXPECT_TRUE(l.empty());
      continue;
    }
    // Stops the test on a mismatch, because the loop indexes ventanas by line.
    ASSERT_EQ(l.size(), ventanas.size());
    for (std::size_t i = 0; i < l.size(); ++i) {
      std::istringstream s(l[i]);
      std::string palabra;
      std::uint64_t us = 0;
      s >> palabra >> us;
      EXPECT_EQ(palabra, "reposo") << l[i];
      EXPECT_GE(us, ventanas[i].first) << l[i];
      EXPECT_LE(us, ventanas[i].second) << l[i];
      // Reading the number reaches the end of the line only if nothing follows it, so an extra
      // field or trailing space fails here.
      EXPECT_TRUE(s.eof()) << l[i];
    }
  }
  // A rest with no pass since the switch came on says nothing.
  ::setenv("PINTRA_LOG_REPOSO", (dir / "otro.log").c_str(), 1);
  pintra_ui::marcas::reposo();
  EXPECT_TRUE(lineas(dir / "otro.log").empty());
  ::unsetenv("PINTRA_LOG_REPOSO");
  // Has to run after the switch is unset and before the directory is removed.
  pintra_ui::marcas::pase();  // closes the file
  std::filesystem::remove_all(dir);
}

}  // namespace
