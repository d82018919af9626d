// The SDL2 shell (its own module, loaded on demand): windows, X11 handles, cursors,
// clipboard, and the loop primitives.
// Sections: key map · event translation · ShellSdl · factory
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <system_error>
#include <thread>

#include "pintra_entrada/sdl.hpp"
#include "pintra_entrada/shell.hpp"

namespace pintra_entrada {

namespace {

// One SDL shell per process: SDL's video state is global.
std::atomic<bool> sdl_shell_vivo{false};

// SDL turns SIGINT and SIGTERM into SDL_QUIT itself, but leaves SIGHUP (the terminal or
// session gone) to its default action, which would end the program without its orderly
// end. The shell's own handler writes a byte into this pipe; a thread of the shell reads
// it and posts SDL_QUIT, which SDL_PushEvent allows from any thread (a signal handler may
// not call it) and which ends a wait in progress.
std::atomic<int> g_hup_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may only touch a lock-free atomic");
constexpr char kHup = 'h';
constexpr char kFin = 'f';

// Leaves errno as it found it: the write below may set it under the interrupted thread.
void al_recibir_hup(int) {
  const int errno_previo = errno;
  const int fd = g_hup_fd.load(std::memory_order_relaxed);
  if (fd >= 0) (void)!::write(fd, &kHup, 1);
  errno = errno_previo;
}

// ---- key map ---------------------------------------------------------------------------------

ShellKey sdl_tecla_logica(SDL_Keycode k) {
  auto n = [](ShellNamed s) { return ShellKey::nombrada(s); };
  switch (k) {
    case SDLK_RETURN: case SDLK_KP_ENTER: return n(ShellNamed::Enter);
    case SDLK_ESCAPE: return n(ShellNamed::Escape);
    case SDLK_BACKSPACE: return n(ShellNamed::Backspace);
    case SDLK_TAB: return n(ShellNamed::Tab);
    case SDLK_SPACE: return n(ShellNamed::Space);
    case SDLK_DELETE: return n(ShellNamed::Delete);
    case SDLK_INSERT: return n(ShellNamed::Insert);
    case SDLK_HOME: return n(ShellNamed::Home);
    case SDLK_END: return n(ShellNamed::End);
    case SDLK_PAGEUP: return n(ShellNamed::PageUp);
    case SDLK_PAGEDOWN: return n(ShellNamed::PageDown);
    case SDLK_UP: return n(ShellNamed::ArrowUp);
    case SDLK_DOWN: return n(ShellNamed::ArrowDown);
    case SDLK_LEFT: return n(ShellNamed::ArrowLeft);
    case SDLK_RIGHT: return n(ShellNamed::ArrowRight);
    case SDLK_LSHIFT: case SDLK_RSHIFT: return n(ShellNamed::Shift);
    case SDLK_LCTRL: case SDLK_RCTRL: return n(ShellNamed::Control);
    case SDLK_LALT: case SDLK_RALT: return n(ShellNamed::Alt);
    case SDLK_LGUI: case SDLK_RGUI: return n(ShellNamed::Super);
    case SDLK_CAPSLOCK: return n(ShellNamed::CapsLock);
    default: break;
  }
  if (k >= SDLK_F1 && k <= SDLK_F12)
    return n(static_cast<ShellNamed>(static_cast<int>(ShellNamed::F1) + (k - SDLK_F1)));
  if ((k & SDLK_SCANCODE_MASK) != 0) return n(ShellNamed::Other);
  if (k > 0x20 && k < 0x110000 && k != 0x7f) {
    // The keycode of a character key is its Unicode code point (unshifted).
    std::string t;
    auto c = static_cast<std::uint32_t>(k);
    if (c < 0x80) t.push_back(static_cast<char>(c));
    else if (c < 0x800) { t.push_back(static_cast<char>(0xC0 | (c >> 6))); t.push_back(static_cast<char>(0x80 | (c & 0x3F))); }
    else if (c < 0x10000) {
      t.push_back(static_cast<char>(0xE0 | (c >> 12)));
      t.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      t.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      t.push_back(static_cast<char>(0xF0 | (c >> 18)));
      t.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      t.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      t.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    return ShellKey::caracter(std::move(t));
  }
  ShellKey u;
  u.kind = ShellKey::Kind::Unidentified;
  u.native = static_cast<std::uint32_t>(k);
  return u;
}

Modifiers sdl_modificadores(Uint16 m) {
  return Modifiers{(m & KMOD_SHIFT) != 0, (m & KMOD_CTRL) != 0, (m & KMOD_ALT) != 0, (m & KMOD_GUI) != 0};
}

SDL_SystemCursor sdl_cursor(CursorIcon c) {
  switch (c) {
    case CursorIcon::Pointer: case CursorIcon::Grab: return SDL_SYSTEM_CURSOR_HAND;
    case CursorIcon::Text: return SDL_SYSTEM_CURSOR_IBEAM;
    case CursorIcon::Crosshair: return SDL_SYSTEM_CURSOR_CROSSHAIR;
    case CursorIcon::Move: case CursorIcon::Grabbing: return SDL_SYSTEM_CURSOR_SIZEALL;
    case CursorIcon::NotAllowed: return SDL_SYSTEM_CURSOR_NO;
    case CursorIcon::Wait: return SDL_SYSTEM_CURSOR_WAIT;
    case CursorIcon::Progress: return SDL_SYSTEM_CURSOR_WAITARROW;
    case CursorIcon::ColResize: case CursorIcon::EwResize: return SDL_SYSTEM_CURSOR_SIZEWE;
    case CursorIcon::RowResize: case CursorIcon::NsResize: return SDL_SYSTEM_CURSOR_SIZENS;
    case CursorIcon::NeswResize: return SDL_SYSTEM_CURSOR_SIZENESW;
    case CursorIcon::NwseResize: return SDL_SYSTEM_CURSOR_SIZENWSE;
    default: return SDL_SYSTEM_CURSOR_ARROW;
  }
}

// ---- ShellSdl --------------------------------------------------------------------------------

class ShellSdl final : public Shell {
 public:
  explicit ShellSdl(Uint32 wake_type) : wake_type_(wake_type) {}
  ~ShellSdl() override {
    quitar_hup();
    for (auto& [id, w] : windows_) SDL_DestroyWindow(w);
    for (auto* c : cursors_) if (c) SDL_FreeCursor(c);
    SDL_Quit();
    sdl_shell_vivo = false;
  }

  std::expected<WindowId, std::string> create_window(const WindowAttributes& a) override {
    SDL_Window* w = SDL_CreateWindow(a.title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                     static_cast<int>(a.width), static_cast<int>(a.height),
                                     SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!w) return std::unexpected(std::string(SDL_GetError()));
    if (a.min_width > 0 || a.min_height > 0)
      SDL_SetWindowMinimumSize(w, static_cast<int>(a.min_width), static_cast<int>(a.min_height));
    WindowId id = SDL_GetWindowID(w);
    windows_[id] = w;
    return id;
  }
  void destroy_window(WindowId id) override {
    if (auto* w = find(id)) {
      SDL_DestroyWindow(w);
      windows_.erase(id);
    }
  }
  void show_window(WindowId id) override {
    if (auto* w = find(id)) SDL_ShowWindow(w);
  }
  void set_minimized(WindowId id, bool on) override {
    if (auto* w = find(id)) on ? SDL_MinimizeWindow(w) : SDL_RestoreWindow(w);
  }
  void set_fullscreen(WindowId id, bool on) override {
    if (auto* w = find(id)) SDL_SetWindowFullscreen(w, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  }
  void focus_window(WindowId id) override {
    if (auto* w = find(id)) SDL_RaiseWindow(w);
  }
  std::pair<std::uint32_t, std::uint32_t> inner_size(WindowId id) const override {
    auto it = windows_.find(id);
    if (it == windows_.end()) return {0, 0};
    int w = 0, h = 0;
    SDL_GetWindowSizeInPixels(it->second, &w, &h);
    return {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
  }
  std::optional<X11Handles> x11_handles(WindowId id) const override {
    auto it = windows_.find(id);
    if (it == windows_.end()) return std::nullopt;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(it->second, &info) || info.subsystem != SDL_SYSWM_X11) return std::nullopt;
    return X11Handles{info.info.x11.display, static_cast<unsigned long>(info.info.x11.window)};
  }
  void set_cursor(WindowId, CursorIcon c) override {
    auto i = static_cast<std::size_t>(sdl_cursor(c));
    if (!cursors_[i]) cursors_[i] = SDL_CreateSystemCursor(static_cast<SDL_SystemCursor>(i));
    if (cursors_[i]) SDL_SetCursor(cursors_[i]);
  }
  // X11 has no frame-callback protocol: nothing to announce.
  void pre_present_notify(WindowId) override {}
  bool set_clipboard(std::string_view text) override { return SDL_SetClipboardText(std::string(text).c_str()) == 0; }
  std::optional<std::string> clipboard() const override {
    if (!SDL_HasClipboardText()) return std::nullopt;
    char* t = SDL_GetClipboardText();
    if (!t) return std::nullopt;
    std::string s(t);
    SDL_free(t);
    return s;
  }

  void pump(std::vector<PlatformEvent>& out) override {
    if (!resumed_sent_) {
      resumed_sent_ = true;
      out.push_back(PlatformEvent{PlatformEvent::Resumed{}});
    }
    std::vector<SDL_Event> raw(held_.begin(), held_.end());
    held_.clear();
    SDL_Event e;
    while (SDL_PollEvent(&e)) raw.push_back(e);
    for (std::size_t i = 0; i < raw.size(); ++i) {
      const SDL_Event& ev = raw[i];
      // A key-down and the text it typed arrive as two events; merge them into one.
      if (ev.type == SDL_KEYDOWN && i + 1 < raw.size() && raw[i + 1].type == SDL_TEXTINPUT &&
          raw[i + 1].text.windowID == ev.key.windowID) {
        traducir(ev, out, std::string(raw[i + 1].text.text));
        ++i;
        continue;
      }
      traducir(ev, out, std::nullopt);
    }
  }

  void wait(std::optional<std::chrono::milliseconds> timeout) override {
    SDL_Event e;
    int ms = timeout ? static_cast<int>(std::min<long long>(timeout->count(), 1 << 30)) : -1;
    // The wake event is a real queued event, so a wake posted before this call is seen.
    if (SDL_WaitEventTimeout(&e, ms) == 1) held_.push_back(e);
  }
  void wake() override {
    SDL_Event e{};
    e.type = wake_type_;
    SDL_PushEvent(&e);
  }

  // Takes SIGHUP unless the program or its parent set its handling (a HUP set to be
  // ignored stays ignored); the error text when the pipe or the thread cannot be made.
  std::expected<void, std::string> instalar_hup() {
    struct sigaction actual{};
    if (::sigaction(SIGHUP, nullptr, &actual) != 0 || actual.sa_handler != SIG_DFL) return {};
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return std::unexpected("pipe: " + std::string(std::strerror(errno)));
    hup_leer_ = p[0];
    hup_escribir_ = p[1];
    // The thread takes no signal: they stay with the program's own threads.
    sigset_t todas, antes;
    sigfillset(&todas);
    ::pthread_sigmask(SIG_SETMASK, &todas, &antes);
    try {
      hup_hilo_ = std::thread([fd = hup_leer_] {
        for (;;) {
          char c = 0;
          const ssize_t n = ::read(fd, &c, 1);
          if (n < 0 && errno == EINTR) continue;
          if (n != 1 || c == kFin) return;
          SDL_Event e{};
          e.type = SDL_QUIT;
          SDL_PushEvent(&e);
        }
      });
    } catch (const std::system_error& e) {
      ::pthread_sigmask(SIG_SETMASK, &antes, nullptr);
      return std::unexpected("hilo de SIGHUP: " + std::string(e.what()));
    }
    ::pthread_sigmask(SIG_SETMASK, &antes, nullptr);
    g_hup_fd = hup_escribir_;
    struct sigaction sa{};
    sa.sa_handler = al_recibir_hup;
    sigemptyset(&sa.sa_mask);
    hup_instalada_ = ::sigaction(SIGHUP, &sa, nullptr) == 0;
    return {};
  }

 private:
  // The default action back first, so no handler writes into a closed pipe.
  void quitar_hup() {
    if (hup_instalada_) {
      struct sigaction def{};
      def.sa_handler = SIG_DFL;
      sigemptyset(&def.sa_mask);
      ::sigaction(SIGHUP, &def, nullptr);
    }
    g_hup_fd = -1;
    if (hup_hilo_.joinable()) {
      (void)!::write(hup_escribir_, &kFin, 1);
      hup_hilo_.join();
    }
    if (hup_escribir_ >= 0) ::close(hup_escribir_);
    if (hup_leer_ >= 0) ::close(hup_leer_);
  }

  SDL_Window* find(WindowId id) const {
    auto it = windows_.find(id);
    return it == windows_.end() ? nullptr : it->second;
  }

  void window(std::vector<PlatformEvent>& out, Uint32 id, WindowEvent we) {
    out.push_back(PlatformEvent{PlatformEvent::Window{id, std::move(we)}});
  }

  void traducir(const SDL_Event& ev, std::vector<PlatformEvent>& out, std::optional<std::string> text) {
    using W = WindowEvent;
    switch (ev.type) {
      case SDL_QUIT:
        // SIGINT, SIGTERM, SIGHUP or the session ending (closing the last window does not
        // raise it: see the factory): the program is asked to end.
        out.push_back(PlatformEvent{PlatformEvent::Quit{}});
        return;
      case SDL_WINDOWEVENT: {
        auto id = ev.window.windowID;
        switch (ev.window.event) {
          case SDL_WINDOWEVENT_SIZE_CHANGED: {
            auto [w, h] = inner_size(id);
            window(out, id, W{W::Resized{w, h}});
            return;
          }
          case SDL_WINDOWEVENT_MOVED: window(out, id, W{W::Moved{ev.window.data1, ev.window.data2}}); return;
          case SDL_WINDOWEVENT_CLOSE: window(out, id, W{W::CloseRequested{}}); return;
          case SDL_WINDOWEVENT_FOCUS_GAINED: window(out, id, W{W::Focused{true}}); return;
          case SDL_WINDOWEVENT_FOCUS_LOST: window(out, id, W{W::Focused{false}}); return;
          case SDL_WINDOWEVENT_ENTER: window(out, id, W{W::CursorEntered{}}); return;
          case SDL_WINDOWEVENT_LEAVE: window(out, id, W{W::CursorLeft{}}); return;
          case SDL_WINDOWEVENT_HIDDEN: case SDL_WINDOWEVENT_MINIMIZED: window(out, id, W{W::Occluded{true}}); return;
          case SDL_WINDOWEVENT_SHOWN: case SDL_WINDOWEVENT_RESTORED: case SDL_WINDOWEVENT_EXPOSED:
            window(out, id, W{W::Occluded{false}});
            return;
          case SDL_WINDOWEVENT_DISPLAY_CHANGED: window(out, id, W{W::ScaleFactorChanged{1.0}}); return;
          default: return;
        }
      }
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        // The event's own modifier state (already updated for a modifier key itself), so
        // a batch of events pumped together keeps each key's modifiers.
        Modifiers now = sdl_modificadores(ev.key.keysym.mod);
        ShellKey lk = sdl_tecla_logica(ev.key.keysym.sym);
        bool pressed = ev.type == SDL_KEYDOWN;
        if (now != mods_) {
          mods_ = now;
          window(out, ev.key.windowID, W{W::ModifiersChanged{now}});
        }
        window(out, ev.key.windowID,
               W{W::KeyboardInput{ShellKeyEvent{std::move(lk), pressed ? std::move(text) : std::nullopt, pressed,
                                                ev.key.repeat != 0}}});
        return;
      }
      case SDL_TEXTINPUT: {
        // Text without a key-down right before it (input methods): a character key.
        std::string t(ev.text.text);
        window(out, ev.text.windowID, W{W::KeyboardInput{ShellKeyEvent{ShellKey::caracter(t), t, true, false}}});
        return;
      }
      case SDL_MOUSEMOTION:
        if (ev.motion.which == SDL_TOUCH_MOUSEID) return;
        window(out, ev.motion.windowID, W{W::CursorMoved{static_cast<double>(ev.motion.x), static_cast<double>(ev.motion.y)}});
        return;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: {
        if (ev.button.which == SDL_TOUCH_MOUSEID) return;
        BotonRaton b = ev.button.button == SDL_BUTTON_LEFT     ? BotonRaton::Left
                       : ev.button.button == SDL_BUTTON_RIGHT  ? BotonRaton::Right
                       : ev.button.button == SDL_BUTTON_MIDDLE ? BotonRaton::Middle
                                                               : BotonRaton::Other;
        window(out, ev.button.windowID, W{W::CursorMoved{static_cast<double>(ev.button.x), static_cast<double>(ev.button.y)}});
        window(out, ev.button.windowID, W{W::MouseInput{b, ev.type == SDL_MOUSEBUTTONDOWN}});
        return;
      }
      case SDL_MOUSEWHEEL: {
        double dx = ev.wheel.preciseX, dy = ev.wheel.preciseY;
        if (ev.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) { dx = -dx; dy = -dy; }
        // SDL's positive x is to the right, like ours; its positive y is away from the user.
        window(out, ev.wheel.windowID, W{W::MouseWheel{true, dx, dy}});
        return;
      }
      case SDL_DROPFILE: {
        if (ev.drop.file) {
          std::filesystem::path p(ev.drop.file);
          SDL_free(ev.drop.file);
          window(out, ev.drop.windowID, W{W::DroppedFile{std::move(p)}});
        }
        return;
      }
      default:
        return;  // the wake event and everything else: the loop just runs a pass
    }
  }

  Uint32 wake_type_;
  std::map<WindowId, SDL_Window*> windows_;
  std::array<SDL_Cursor*, SDL_NUM_SYSTEM_CURSORS> cursors_{};
  std::deque<SDL_Event> held_;
  bool resumed_sent_ = false;
  Modifiers mods_;
  int hup_leer_ = -1;
  int hup_escribir_ = -1;
  std::thread hup_hilo_;
  bool hup_instalada_ = false;
};

}  // namespace

// ---- factory ---------------------------------------------------------------------------------

namespace {

// Whether a session bus already exists, by libdbus's own lookup before it would autolaunch
// one: DBUS_SESSION_BUS_ADDRESS, then the socket at $XDG_RUNTIME_DIR/bus.
bool bus_de_sesion_existe() {
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return true;
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  if (!run || !*run) return false;
  struct stat st{};
  return ::stat((std::string(run) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// SDL_Init and SDL_StartTextInput open the session bus (screen saver, input methods). With
// none running, libdbus would autolaunch one (dbus-launch forking a daemon that outlives us,
// 20 ms or more of start-up). While this guard lives the "disabled:" address makes the
// connection fail at once; SDL then remembers that no bus is available and never tries
// again, and keyboard text keeps coming through X11's own input method. It changes the
// environment: made and dropped on the main thread.
class SinAutolanzarBus {
 public:
  SinAutolanzarBus() : activo_(!bus_de_sesion_existe()) {
    if (activo_) ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  }
  ~SinAutolanzarBus() {
    if (activo_) ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  SinAutolanzarBus(const SinAutolanzarBus&) = delete;
  SinAutolanzarBus& operator=(const SinAutolanzarBus&) = delete;

 private:
  bool activo_;
};

}  // namespace

}  // namespace pintra_entrada

// The module's entry point: the only symbol the loader resolves in it.
extern "C" __attribute__((visibility("default"))) std::expected<std::unique_ptr<pintra_entrada::Shell>, std::string>
pintra_entrada_crear_shell_sdl() {
  using namespace pintra_entrada;
  if (sdl_shell_vivo.exchange(true)) return std::unexpected(std::string("ya existe un shell SDL en el proceso"));
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
  SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  // SDL_QUIT then comes only from SIGINT, SIGTERM, SIGHUP and the session's end; a window's
  // close is its own close request, which the runtime judges (a secondary window's close
  // ends nothing).
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  SinAutolanzarBus sin_bus;
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    std::string err = SDL_GetError();
    SDL_Quit();
    sdl_shell_vivo = false;
    return std::unexpected(err.empty() ? std::string("SDL_Init falló") : err);
  }
  Uint32 wake = SDL_RegisterEvents(1);
  if (wake == static_cast<Uint32>(-1)) {
    SDL_Quit();
    sdl_shell_vivo = false;
    return std::unexpected(std::string("SDL_RegisterEvents falló"));
  }
  SDL_StartTextInput();
  auto shell = std::make_unique<ShellSdl>(wake);
  if (auto h = shell->instalar_hup(); !h) return std::unexpected(std::move(h.error()));
  return std::unique_ptr<Shell>(std::move(shell));
}
