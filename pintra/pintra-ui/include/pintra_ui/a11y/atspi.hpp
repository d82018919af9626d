#pragma once
// pintra_ui::a11y::AtspiAdapter — the bridge to the desktop's assistive technology over
// AT-SPI (ATK objects served by atk-bridge). It owns one thread that runs a GLib main
// loop on the process's default GLib context and keeps a mirror of the last tree update;
// every ATK and GLib call happens on that thread. Clients see an application named
// `app_name` with one window; nodes offer the Component interface (extents in window
// pixels; grab focus = Focus action) and, when clickable, the Action "click" (= Click).
//
// Activation: the bus's accessibility status (IsEnabled or ScreenReaderEnabled) or the
// first incoming request on the window or its nodes; it posts InitialTreeRequested once
// per activation. Turning the status off deactivates. Until active, updates are dropped.
//
// One adapter per process at a time (ATK and atk-bridge are process-wide); the
// destructor stops the thread and lets the bridge go.
//
// Programs link pintra_ui_atspi, which holds no ATK: the adapter lives in a loadable
// module (kAtspiBridgeModule, linked with ATK, atk-bridge, GIO and D-Bus) that the
// factory maps on first use, so a program that never reaches a bus never maps them.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "pintra_ui/a11y/adapter.hpp"

namespace pintra_ui::a11y {

enum class AtspiError : std::uint8_t {
  AlreadyRunning,  // another adapter is alive in this process
  BridgeInit,      // atk-bridge refused (no session bus or no accessibility bus)
  ModuleMissing,   // the bridge module or a library it needs could not be loaded
  ModuleInvalid,   // the module loaded but lacks its entry point
};

// The bridge module's file name, found like a shared library (the program's run path,
// then the loader's search path).
inline constexpr const char* kAtspiBridgeModule = "libpintra_ui_atspi_bridge.so";

// The module's one entry point: AtspiAdapter::create behind a C name.
using AtspiCreate = std::expected<std::unique_ptr<Adapter>, AtspiError> (*)(std::string app_name,
                                                                           Handlers handlers);
inline constexpr const char* kAtspiCreateSymbol = "pintra_ui_atspi_create";

// Maps `module` (kept mapped for the rest of the process) and resolves its entry point.
// ModuleMissing / ModuleInvalid on failure, with the loader's reason on standard error.
// Any thread; the factory calls it at most once per process.
std::expected<AtspiCreate, AtspiError> load_atspi_bridge(const char* module = kAtspiBridgeModule);

class AtspiAdapter final : public Adapter {
 public:
  // Starts the thread and registers the application; waits until the bridge is up.
  static std::expected<std::unique_ptr<AtspiAdapter>, AtspiError> create(std::string app_name, Handlers handlers);
  ~AtspiAdapter() override;
  AtspiAdapter(const AtspiAdapter&) = delete;
  AtspiAdapter& operator=(const AtspiAdapter&) = delete;

  bool active() const override;
  // Copies the update to the bridge thread, which applies it to its mirror.
  void update(TreeUpdate u) override;

  struct Impl;

 private:
  explicit AtspiAdapter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Whether the bridge may start, read from the environment: not with NO_AT_BRIDGE=1; yes
// with AT_SPI_BUS_ADDRESS or DBUS_SESSION_BUS_ADDRESS set or a socket at
// $XDG_RUNTIME_DIR/bus; otherwise no — the bus libraries would autolaunch a session bus
// (and an accessibility bus with its registry) that outlive the program.
bool atspi_bus_reachable();

// The runtime's factory over AT-SPI: an AtspiAdapter named after the program
// (program_invocation_short_name) when atspi_bus_reachable(); none otherwise or when the
// bridge does not start (another adapter alive, no accessibility bus). The module is
// loaded the first time a bus is reachable; when it cannot be, accessibility stays off
// with one warning for the process.
AdapterFactory atspi_factory();

}  // namespace pintra_ui::a11y
