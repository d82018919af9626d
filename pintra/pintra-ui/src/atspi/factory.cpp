// The runtime's AT-SPI factory: whether a bus can be reached without starting one, and the
// adapter named after the program, made by the bridge module loaded on first use.
#include <errno.h>  // program_invocation_short_name
#include <sys/stat.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "pintra_ui/a11y/atspi.hpp"

namespace pintra_ui::a11y {

namespace {

bool env_set(const char* var) {
  const char* v = std::getenv(var);
  return v && *v;
}

}  // namespace

bool atspi_bus_reachable() {
  if (const char* off = std::getenv("NO_AT_BRIDGE"); off && std::string(off) == "1") return false;
  if (env_set("AT_SPI_BUS_ADDRESS") || env_set("DBUS_SESSION_BUS_ADDRESS")) return true;
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  if (!run || !*run) return false;
  struct stat st{};
  return ::stat((std::string(run) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

AdapterFactory atspi_factory() {
  return [](const std::string&, std::uint64_t, Handlers handlers) -> std::unique_ptr<Adapter> {
    if (!atspi_bus_reachable()) return nullptr;
    // One attempt per process: a missing module warns once and leaves accessibility off.
    static std::once_flag once;
    static std::expected<AtspiCreate, AtspiError> create = std::unexpected(AtspiError::ModuleMissing);
    std::call_once(once, [] { create = load_atspi_bridge(); });
    if (!create) return nullptr;
    auto a = (*create)(program_invocation_short_name, std::move(handlers));
    if (!a) return nullptr;
    return std::move(*a);
  };
}

}  // namespace pintra_ui::a11y
