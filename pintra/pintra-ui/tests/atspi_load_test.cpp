// The AT-SPI bridge is loaded on first use: a program linked with the factory maps none of
// ATK, atk-bridge, AT-SPI or GIO until a bus is reachable; a missing module is an error
// value (accessibility off), never an abort.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "pintra_ui/a11y/atspi.hpp"

namespace {

// The bridge's libraries found among this process's mappings.
std::vector<std::string> mapped_bridge_libraries() {
  static const char* const kLibs[] = {"libatk-1.0", "libatk-bridge", "libatspi", "libgio-2.0",
                                      "libpintra_ui_atspi_bridge"};
  std::vector<std::string> found;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);)
    for (const char* lib : kLibs)
      if (line.find(lib) != std::string::npos) found.push_back(line);
  return found;
}

}  // namespace

// Runs first (gtest keeps declaration order): nothing has asked for the bridge yet.
TEST(AtspiLoad, NothingOfTheBridgeIsMappedBeforeFirstUse) {
  EXPECT_EQ(mapped_bridge_libraries(), std::vector<std::string>{});
  // A factory call without a bus reachable makes no adapter and still loads nothing.
  ::setenv("NO_AT_BRIDGE", "1", 1);
  EXPECT_EQ(pintra_ui::a11y::atspi_factory()("t", 1, pintra_ui::a11y::Handlers{}), nullptr);
  ::unsetenv("NO_AT_BRIDGE");
  EXPECT_EQ(mapped_bridge_libraries(), std::vector<std::string>{});
}

TEST(AtspiLoad, AMissingModuleIsAnErrorValue) {
  auto r = pintra_ui::a11y::load_atspi_bridge("libpintra_ui_atspi_bridge_absent.so");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), pintra_ui::a11y::AtspiError::ModuleMissing);
  // A library without the entry point: one this process already maps, libc.
  auto bad = pintra_ui::a11y::load_atspi_bridge("libc.so.6");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), pintra_ui::a11y::AtspiError::ModuleInvalid);
}

TEST(AtspiLoad, FirstUseMapsTheModuleAndItsLibraries) {
  auto r = pintra_ui::a11y::load_atspi_bridge();
  ASSERT_TRUE(r.has_value()) << "the module is found through the program's run path";
  EXPECT_NE(*r, nullptr);
  const auto found = mapped_bridge_libraries();
  auto has = [&](const char* lib) {
    for (const auto& l : found)
      if (l.find(lib) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(has("libpintra_ui_atspi_bridge")) << "the check above would see the module";
  EXPECT_TRUE(has("libatk-bridge")) << "the check above would see atk-bridge";
}
