#pragma once
// pintra_entrada::Shell — the small interface the toolkit asks of a window shell: windows,
// their platform handles, cursor and clipboard, plus the three primitives the loop is built
// on (collect pending events, sleep, wake). Implementations: the SDL2 shell (sdl.hpp) and
// the scriptable fake for tests (falso.hpp).
//
// Threads: everything runs on the loop's thread except `wake`, which any thread may call
// at any time while the shell lives.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pintra_entrada/cursor.hpp"
#include "pintra_entrada/eventos.hpp"

namespace pintra_entrada {

struct WindowAttributes {
  std::string title;
  std::uint32_t width = 1280, height = 800;  // logical inner size
  bool transparent = false;
  // Smallest inner size the user may resize the window to; 0 x 0 for none.
  std::uint32_t min_width = 0, min_height = 0;
};

// Xlib handles of a window (Display* and Window), for GPU surfaces.
struct X11Handles {
  void* display = nullptr;
  unsigned long window = 0;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Creates a window that is NOT shown yet (show_window shows it), so that the
  // accessibility adapter can be attached before the first show. Error: the shell's text.
  virtual std::expected<WindowId, std::string> create_window(const WindowAttributes& a) = 0;
  virtual void destroy_window(WindowId id) = 0;
  virtual void show_window(WindowId id) = 0;
  virtual void set_minimized(WindowId id, bool on) = 0;
  virtual void set_fullscreen(WindowId id, bool on) = 0;  // borderless on the current monitor
  virtual void focus_window(WindowId id) = 0;
  // Inner size in pixels; (0, 0) for an unknown window.
  virtual std::pair<std::uint32_t, std::uint32_t> inner_size(WindowId id) const = 0;
  virtual std::optional<X11Handles> x11_handles(WindowId id) const = 0;
  virtual void set_cursor(WindowId id, CursorIcon c) = 0;
  // The system text clipboard; false / none when it cannot be reached.
  virtual bool set_clipboard(std::string_view text) = 0;
  virtual std::optional<std::string> clipboard() const = 0;
  // Announces that a frame of `id` is about to be presented (called right before each
  // present). A shell whose platform has no such notification does nothing.
  virtual void pre_present_notify(WindowId id) = 0;

  // ---- loop primitives -----------------------------------------------------------------------
  // Appends every event already pending, without blocking.
  virtual void pump(std::vector<PlatformEvent>& out) = 0;
  // Sleeps until an event is pending, `wake` was called since the last wait returned, or
  // `timeout` (none: indefinitely) has passed. A wake that happened before the call makes
  // it return at once: a wake is never lost.
  virtual void wait(std::optional<std::chrono::milliseconds> timeout) = 0;
  // Any thread. Makes the current or next `wait` return.
  virtual void wake() = 0;
};

}  // namespace pintra_entrada
