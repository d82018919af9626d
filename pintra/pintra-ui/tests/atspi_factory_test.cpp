// When the runtime's AT-SPI factory may start the bridge: only with a bus that exists
// already (an address in the environment or the session's socket), never by letting the
// bus libraries autolaunch one; NO_AT_BRIDGE=1 turns it off.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "pintra_ui/a11y/atspi.hpp"

namespace {

namespace fs = std::filesystem;

const char* const kVars[] = {"NO_AT_BRIDGE", "AT_SPI_BUS_ADDRESS", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"};

// Sets the four variables for one case and puts the process's own values back afterwards.
struct Entorno {
  std::map<std::string, std::optional<std::string>> saved;
  Entorno() {
    for (const char* v : kVars) {
      const char* x = std::getenv(v);
      saved[v] = x ? std::optional<std::string>(x) : std::nullopt;
    }
  }
  ~Entorno() {
    for (auto& [k, v] : saved) v ? (void)::setenv(k.c_str(), v->c_str(), 1) : (void)::unsetenv(k.c_str());
  }
  void set(const std::map<std::string, std::string>& vars) {
    for (const char* v : kVars) ::unsetenv(v);
    for (auto& [k, v] : vars) ::setenv(k.c_str(), v.c_str(), 1);
  }
};

// A private runtime directory: empty, with a regular file named "bus", or with a socket.
struct Dir {
  fs::path p;
  int fd = -1;
  explicit Dir(const std::string& bus) {
    char tmpl[] = "/tmp/pintra-atspi-XXXXXX";
    p = ::mkdtemp(tmpl);
    if (bus == "file") std::ofstream(p / "bus") << "x";
    if (bus == "socket") {
      fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      const std::string s = (p / "bus").string();
      s.copy(a.sun_path, sizeof(a.sun_path) - 1);
      EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    }
  }
  ~Dir() {
    if (fd >= 0) ::close(fd);
    fs::remove_all(p);
  }
};

}  // namespace

TEST(AtspiFactory, TheBridgeStartsOnlyWithABusThatAlreadyExists) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> vars;
    std::string bus;  // what $XDG_RUNTIME_DIR/bus is: "", "file" or "socket"
    bool runtime_dir;
    bool reachable;
  };
  const Case cases[] = {
      {"nothing at all", {}, "", false, false},
      {"a runtime directory without a bus", {}, "", true, false},
      {"a regular file where the socket goes", {}, "file", true, false},
      {"the session's socket", {}, "socket", true, true},
      {"an empty session address", {{"DBUS_SESSION_BUS_ADDRESS", ""}}, "", true, false},
      {"a session address", {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nowhere"}}, "", false, true},
      {"an accessibility bus address", {{"AT_SPI_BUS_ADDRESS", "unix:path=/nowhere"}}, "", false, true},
      {"turned off", {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nowhere"}, {"NO_AT_BRIDGE", "1"}}, "", false, false},
      {"turned off with the socket", {{"NO_AT_BRIDGE", "1"}}, "socket", true, false},
      {"NO_AT_BRIDGE other than 1", {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/x"}, {"NO_AT_BRIDGE", "0"}}, "", false, true},
  };
  Entorno env;
  for (const auto& c : cases) {
    Dir d(c.bus);
    auto vars = c.vars;
    if (c.runtime_dir) vars["XDG_RUNTIME_DIR"] = d.p.string();
    env.set(vars);
    EXPECT_EQ(pintra_ui::a11y::atspi_bus_reachable(), c.reachable) << c.what;
    if (!c.reachable) {
      // The factory then makes no adapter and touches no bus.
      auto a = pintra_ui::a11y::atspi_factory()("t", 1, pintra_ui::a11y::Handlers{});
      EXPECT_EQ(a, nullptr) << c.what;
    }
  }
}
