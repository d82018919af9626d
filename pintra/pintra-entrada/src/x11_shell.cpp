// The X11 shell: windows and their properties, cursors, the clipboard and file drops
// (selections), the signals that end the program, and the loop primitives.
// Sections: process-wide state · ShellX11 (windows · clipboard · smooth scrolling · scale ·
// drops · events · loop) · factory
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <dlfcn.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cmath>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "pintra_entrada/x11.hpp"
#include "pintra_entrada/x11_componer.hpp"
#include "pintra_entrada/x11_metodo.hpp"
#include "pintra_entrada/x11_teclas.hpp"

namespace pintra_entrada {

namespace {

// ---- process-wide state ---------------------------------------------------------------------

// One X11 shell per process: it owns the signal handlers, which reach it through these.
std::atomic<bool> x11_shell_vivo{false};
std::atomic<int> g_wake_fd{-1};
// Atomic, not a volatile flag: the signal may land on any thread of the process.
std::atomic<bool> g_senal{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler may only touch a lock-free atomic");

// Leaves errno as it found it: the write below may set it under the interrupted thread.
void al_recibir_senal(int) {
  const int errno_previo = errno;
  g_senal.store(true, std::memory_order_relaxed);
  const int fd = g_wake_fd.load(std::memory_order_relaxed);
  const std::uint64_t uno = 1;
  if (fd >= 0) (void)!::write(fd, &uno, sizeof uno);
  errno = errno_previo;
}

// The events every window of the shell asks for (an input method may add its own).
constexpr long kMascaraVentana = ExposureMask | StructureNotifyMask | FocusChangeMask | EnterWindowMask |
                                 LeaveWindowMask | PointerMotionMask | ButtonPressMask | ButtonReleaseMask |
                                 KeyPressMask | KeyReleaseMask;

// X errors of requests racing the server (a window gone, a focus refused) are not worth
// ending the program, which Xlib's default handler does.
int ignorar_error_x(Display*, XErrorEvent*) { return 0; }

enum Atomo : std::size_t {
  WM_PROTOCOLS, WM_DELETE_WINDOW, NET_WM_PING, NET_WM_PID, NET_WM_NAME, UTF8_STRING, CLIPBOARD, TARGETS, TEXT,
  NET_WM_STATE, NET_WM_STATE_FULLSCREEN, NET_ACTIVE_WINDOW, NET_WM_WINDOW_TYPE, NET_WM_WINDOW_TYPE_NORMAL,
  PINTRA_SELECCION, XdndAware, XdndEnter, XdndPosition, XdndStatus, XdndDrop, XdndFinished, XdndLeave,
  XdndActionCopy, XdndSelection, TEXT_URI_LIST, INCR, RESOURCE_MANAGER, N_ATOMOS
};
constexpr std::array<const char*, N_ATOMOS> kNombres = {
    "WM_PROTOCOLS", "WM_DELETE_WINDOW", "_NET_WM_PING", "_NET_WM_PID", "_NET_WM_NAME", "UTF8_STRING", "CLIPBOARD",
    "TARGETS", "TEXT", "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN", "_NET_ACTIVE_WINDOW", "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_NORMAL", "PINTRA_SELECCION", "XdndAware", "XdndEnter", "XdndPosition", "XdndStatus",
    "XdndDrop", "XdndFinished", "XdndLeave", "XdndActionCopy", "XdndSelection", "text/uri-list", "INCR", "RESOURCE_MANAGER"};

// "file:///a%20b" -> "/a b"; anything but a local file URI gives an empty path. A file URI
// names a host when it is not this one ("localhost" or `maquina`, the host's name): the
// path would be another machine's, so it gives none too, as does a NUL in the path.
std::string ruta_de_uri(std::string u, std::string_view maquina) {
  if (!u.empty() && u.back() == '\r') u.pop_back();
  if (u.rfind("file://", 0) != 0) return {};
  u.erase(0, 7);
  if (!u.empty() && u[0] != '/') {  // file://host/path
    const auto barra = u.find('/');
    if (barra == std::string::npos) return {};
    const std::string_view host(u.data(), barra);
    if (host != "localhost" && host != maquina) return {};
    u.erase(0, barra);
  }
  std::string out;
  for (std::size_t i = 0; i < u.size(); ++i) {
    if (u[i] == '%' && i + 2 < u.size() && std::isxdigit(static_cast<unsigned char>(u[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(u[i + 2]))) {
      const char c = static_cast<char>(std::stoi(u.substr(i + 1, 2), nullptr, 16));
      if (c == '\0') return {};
      out.push_back(c);
      i += 2;
    } else {
      out.push_back(u[i]);
    }
  }
  return out;
}

// ---- ShellX11 ----------------------------------------------------------------------------------

class ShellX11 final : public Shell {
 public:
  ShellX11(Display* d, int wake_fd) : d_(d), wake_fd_(wake_fd) {
    screen_ = DefaultScreen(d_);
    root_ = RootWindow(d_, screen_);
    XInternAtoms(d_, const_cast<char**>(kNombres.data()), N_ATOMOS, False, atomos_.data());
    // Key repeats arrive as presses without releases in between, so they can be told apart.
    Bool soportado = False;
    XkbSetDetectableAutoRepeat(d_, True, &soportado);
    // The selections (clipboard) are owned and converted through a window of their own.
    ayudante_ = XCreateSimpleWindow(d_, root_, -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(d_, ayudante_, PropertyChangeMask);
    // The scale the desktop asks for (Xft.dpi), followed through the root's resources; at
    // start from the copy the connection brought (no round trip).
    XSelectInput(d_, root_, PropertyChangeMask);
    if (const char* rm = XResourceManagerString(d_)) escala_ = x11::escala_de_recursos(rm).value_or(1.0);
    previo_error_ = XSetErrorHandler(ignorar_error_x);
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0) maquina_ = host;
    metodo_.emplace(d_, kMascaraVentana);
    instalar_senales();
  }
  ~ShellX11() override {
    metodo_.reset();  // its contexts and connection go before the display
    for (auto& [id, w] : ventanas_) XDestroyWindow(d_, static_cast<Window>(id));
    for (Cursor c : cursores_)
      if (c) XFreeCursor(d_, c);
    XDestroyWindow(d_, ayudante_);
    XSetErrorHandler(previo_error_);
    XCloseDisplay(d_);
    restaurar_senales();
    g_wake_fd = -1;
    ::close(wake_fd_);
    g_senal = false;
    x11_shell_vivo = false;
  }

  // ---- windows ----

  std::expected<WindowId, std::string> create_window(const WindowAttributes& a) override {
    XSetWindowAttributes sa{};
    sa.background_pixmap = None;
    sa.border_pixel = 0;
    sa.event_mask = kMascaraVentana;
    // The size asked is logical: the window is made at the desktop's scale, so that it shows
    // as large on a dense screen as on a plain one.
    const unsigned w = x11::lado_fisico(a.width, escala_), h = x11::lado_fisico(a.height, escala_);
    // Centred on the screen (so a second window does not cover the first one's corner); one
    // larger than the screen starts at its top-left corner, its toolbar on the screen.
    const int x = std::max(0, (DisplayWidth(d_, screen_) - static_cast<int>(w)) / 2);
    const int y = std::max(0, (DisplayHeight(d_, screen_) - static_cast<int>(h)) / 2);
    Window win = XCreateWindow(d_, root_, x, y, w, h, 0, CopyFromParent, InputOutput, CopyFromParent,
                               CWBackPixmap | CWBorderPixel | CWEventMask, &sa);
    if (!win) return std::unexpected(std::string("XCreateWindow falló"));
    propiedades(win, a, x, y);
    if (xi_opcode_ >= 0) seleccionar_xi2(win);
    ventanas_[win] = Ventana{w, h, x, y, false, 0, false, std::nullopt};
    metodo_->ventana_creada(win);
    return static_cast<WindowId>(win);
  }
  void destroy_window(WindowId id) override {
    if (!ventanas_.erase(id)) return;
    metodo_->ventana_destruida(static_cast<Window>(id));
    XDestroyWindow(d_, static_cast<Window>(id));
    XFlush(d_);
  }
  void show_window(WindowId id) override {
    auto it = ventanas_.find(id);
    if (it == ventanas_.end()) return;
    const auto win = static_cast<Window>(id);
    XMapRaised(d_, win);
    // Xlib reads the keymap, and asks to be told of its changes, only at the first key it
    // looks up: changes made before that key was read but after it was sent would never be
    // told, and every later key would be read with a stale map. Read now, before any key can
    // reach a window, and make sure the server has the request to tell us (the round trip
    // overlaps the wait for the map below, which it usually ends).
    if (!keymap_leido_) {
      keymap_leido_ = true;
      int min = 0, max = 0;
      XDisplayKeycodes(d_, &min, &max);
      (void)XkbKeycodeToKeysym(d_, static_cast<KeyCode>(min), 0, 0);
      XSync(d_, False);
    }
    // Until the server has mapped it a frame put on the window would be lost (a window
    // manager maps it when it is ready): wait for the MapNotify, kept for the next pump.
    XEvent ev;
    const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!XCheckTypedWindowEvent(d_, win, MapNotify, &ev)) {
      const auto resta = std::chrono::ceil<std::chrono::milliseconds>(fin - std::chrono::steady_clock::now());
      if (resta.count() <= 0) return;
      pollfd p{ConnectionNumber(d_), POLLIN, 0};
      XFlush(d_);
      ::poll(&p, 1, static_cast<int>(resta.count()));
    }
    guardados_.push_back(ev);
  }
  void set_minimized(WindowId id, bool on) override {
    if (!ventanas_.count(id)) return;
    if (on) XIconifyWindow(d_, static_cast<Window>(id), screen_);
    else activar(static_cast<Window>(id), true);
    XFlush(d_);
  }
  void set_fullscreen(WindowId id, bool on) override {
    if (!ventanas_.count(id)) return;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = static_cast<Window>(id);
    e.xclient.message_type = atomos_[NET_WM_STATE];
    e.xclient.format = 32;
    e.xclient.data.l[0] = on ? 1 : 0;  // _NET_WM_STATE_ADD / _REMOVE
    e.xclient.data.l[1] = static_cast<long>(atomos_[NET_WM_STATE_FULLSCREEN]);
    e.xclient.data.l[3] = 1;
    XSendEvent(d_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(d_);
  }
  void focus_window(WindowId id) override {
    if (!ventanas_.count(id)) return;
    activar(static_cast<Window>(id), false);
    XFlush(d_);
  }
  std::pair<std::uint32_t, std::uint32_t> inner_size(WindowId id) const override {
    auto it = ventanas_.find(id);
    if (it == ventanas_.end()) return {0, 0};
    return {it->second.w, it->second.h};
  }
  std::optional<X11Handles> x11_handles(WindowId id) const override {
    if (!ventanas_.count(id)) return std::nullopt;
    return X11Handles{d_, static_cast<unsigned long>(id)};
  }
  void set_cursor(WindowId id, CursorIcon c) override {
    auto it = ventanas_.find(id);
    if (it == ventanas_.end()) return;
    auto i = static_cast<std::size_t>(c);
    if (it->second.cursor_definido && it->second.cursor == i) return;
    XDefineCursor(d_, static_cast<Window>(id), cursor(i));
    it->second.cursor = i;
    it->second.cursor_definido = true;
    XFlush(d_);
  }
  // X11 has no frame-callback protocol: nothing to announce.
  void pre_present_notify(WindowId) override {}

  // ---- clipboard ----

  bool set_clipboard(std::string_view text) override {
    portapapeles_ = std::string(text);
    XSetSelectionOwner(d_, atomos_[CLIPBOARD], ayudante_, hora_);
    propio_ = XGetSelectionOwner(d_, atomos_[CLIPBOARD]) == ayudante_;
    return propio_;
  }
  std::optional<std::string> clipboard() const override {
    // Asked of the server: another client may have taken the clipboard since the last pump.
    const Window dueno = XGetSelectionOwner(d_, atomos_[CLIPBOARD]);
    if (dueno == ayudante_) return portapapeles_;
    if (dueno == None) return std::nullopt;
    return recibir_seleccion(atomos_[CLIPBOARD], atomos_[UTF8_STRING], hora_);
  }

  // ---- loop primitives ----

  void pump(std::vector<PlatformEvent>& out) override {
    if (!resumed_sent_) {
      resumed_sent_ = true;
      out.push_back(PlatformEvent{PlatformEvent::Resumed{}});
    }
    drenar();
    for (auto& e : listos_) out.push_back(std::move(e));
    listos_.clear();
    if (g_senal) {
      // SIGINT, SIGTERM or SIGHUP: the program is asked to end.
      g_senal = false;
      out.push_back(PlatformEvent{PlatformEvent::Quit{}});
    }
  }

  // Returns for events the loop will see: X events that translate to nothing (a wheel
  // button's release, selection traffic) are handled here without waking the loop.
  void wait(std::optional<std::chrono::milliseconds> timeout) override {
    drenar();  // flushes too
    if (!listos_.empty() || g_senal) return;
    // Idle: a good moment to read the compose table, turn on smooth scrolling and open the
    // input method, off the start's path.
    componer_.preparar();
    activar_xi2();
    if (metodo_->pedido()) metodo_->preparar();
    const auto fin = timeout ? std::chrono::steady_clock::now() + *timeout : std::chrono::steady_clock::time_point{};
    for (bool vencido = false;;) {
      // Every request since the last read (the preparations above, a selection served while
      // draining) may have read events into Xlib's queue along with its reply, and a poll on
      // the connection never sees those: they are taken before each poll.
      drenar();
      if (!listos_.empty() || g_senal || vencido) break;
      int ms = -1;
      if (timeout) {
        auto resta = std::chrono::ceil<std::chrono::milliseconds>(fin - std::chrono::steady_clock::now()).count();
        ms = static_cast<int>(std::clamp<long long>(resta, 0, 1 << 30));
      }
      std::array<pollfd, 2> p{{{ConnectionNumber(d_), POLLIN, 0}, {wake_fd_, POLLIN, 0}}};
      const int r = ::poll(p.data(), p.size(), ms);
      if (r < 0 && errno == EINTR) continue;
      if (p[1].revents & POLLIN) {
        std::uint64_t n;
        (void)!::read(wake_fd_, &n, sizeof n);
        break;
      }
      vencido = ms == 0;
    }
  }
  void wake() override {
    const std::uint64_t uno = 1;
    (void)!::write(wake_fd_, &uno, sizeof uno);
  }

 private:
  struct Dispositivo {  // a pointer device with scroll valuators
    bool touchpad = false;
    std::vector<x11::EjeRueda> ejes;
    std::map<int, double> ultimo;  // valuator -> the last value seen
  };
  struct Ventana {
    std::uint32_t w, h;
    std::int32_t x, y;
    bool cursor_definido;
    std::size_t cursor = 0;
    bool enmarcada = false;  // a window manager's frame is its parent
    std::optional<std::pair<int, int>> puntero;  // the position last told; none while outside
  };

  // The cursor of icon `i`: the theme's image by the icon's names (libXcursor, which reads
  // XCURSOR_THEME, XCURSOR_SIZE and their resources), else the core cursor font's glyph
  // (which Xlib itself draws from the theme when it has the glyph's name). libXcursor is
  // loaded at the first cursor asked, when Xlib would load it for the font: never at start.
  // It stays loaded: it hooks the closing of the display.
  Cursor cursor(std::size_t i) {
    if (cursores_[i]) return cursores_[i];
    if (!tema_intentado_) {
      tema_intentado_ = true;
      if (void* lib = ::dlopen("libXcursor.so.1", RTLD_LAZY | RTLD_LOCAL))
        cargar_cursor_ = reinterpret_cast<Cursor (*)(Display*, const char*)>(::dlsym(lib, "XcursorLibraryLoadCursor"));
    }
    const auto c = static_cast<CursorIcon>(i);
    if (cargar_cursor_)
      for (const char* nombre : x11::nombres_cursor(c))
        if ((cursores_[i] = cargar_cursor_(d_, nombre))) return cursores_[i];
    return cursores_[i] = XCreateFontCursor(d_, x11::glifo_cursor(c));
  }

  // The pointer's position, told only when it changed: entering, moving and pressing at one
  // spot arrive as separate X events, and each repeat would be one more pass of the loop.
  void puntero(std::vector<PlatformEvent>& out, Window win, Ventana& v, int x, int y) {
    if (v.puntero == std::pair{x, y}) return;
    v.puntero = std::pair{x, y};
    ventana(out, win, WindowEvent{WindowEvent::CursorMoved{double(x), double(y)}});
  }

  void propiedades(Window win, const WindowAttributes& a, int x, int y) {
    XChangeProperty(d_, win, XA_WM_NAME, atomos_[UTF8_STRING], 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(a.title.data()), static_cast<int>(a.title.size()));
    XChangeProperty(d_, win, atomos_[NET_WM_NAME], atomos_[UTF8_STRING], 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(a.title.data()), static_cast<int>(a.title.size()));
    const long pid = ::getpid();
    XChangeProperty(d_, win, atomos_[NET_WM_PID], XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    if (!maquina_.empty())
      XChangeProperty(d_, win, XA_WM_CLIENT_MACHINE, XA_STRING, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(maquina_.data()), static_cast<int>(maquina_.size()));
    std::array<Atom, 2> protocolos{atomos_[WM_DELETE_WINDOW], atomos_[NET_WM_PING]};
    XSetWMProtocols(d_, win, protocolos.data(), static_cast<int>(protocolos.size()));
    const long tipo = static_cast<long>(atomos_[NET_WM_WINDOW_TYPE_NORMAL]);
    XChangeProperty(d_, win, atomos_[NET_WM_WINDOW_TYPE], XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&tipo), 1);
    const long version_xdnd = 5;
    XChangeProperty(d_, win, atomos_[XdndAware], XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&version_xdnd), 1);
    // WM_CLASS is the program's name, both instance and class.
    std::string nombre = program_invocation_short_name;
    XClassHint clase{nombre.data(), nombre.data()};
    XSetClassHint(d_, win, &clase);
    XWMHints wm{};
    wm.flags = InputHint | StateHint;
    wm.input = True;
    wm.initial_state = NormalState;
    XSetWMHints(d_, win, &wm);
    // The position is the program's choice, which a window manager is asked to keep.
    XSizeHints sh{};
    sh.flags = USPosition;
    sh.x = x;
    sh.y = y;
    if (a.min_width > 0 || a.min_height > 0) {
      sh.flags |= PMinSize;
      sh.min_width = static_cast<int>(a.min_width);
      sh.min_height = static_cast<int>(a.min_height);
    }
    XSetWMNormalHints(d_, win, &sh);
  }

  // Raises the window and asks the window manager to activate it (restoring it when
  // minimized), as a pager would.
  void activar(Window win, bool restaurar) {
    if (restaurar) XMapRaised(d_, win);
    else XRaiseWindow(d_, win);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = win;
    e.xclient.message_type = atomos_[NET_ACTIVE_WINDOW];
    e.xclient.format = 32;
    e.xclient.data.l[0] = 1;
    e.xclient.data.l[1] = static_cast<long>(hora_);
    XSendEvent(d_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  }

  // Waits up to `limite` for an event of `tipo` on `win`, leaving every other event queued.
  bool esperar_evento(Window win, int tipo, XEvent& ev, std::chrono::milliseconds limite) const {
    const auto fin = std::chrono::steady_clock::now() + limite;
    XFlush(d_);
    while (!XCheckTypedWindowEvent(d_, win, tipo, &ev)) {
      const auto resta = std::chrono::ceil<std::chrono::milliseconds>(fin - std::chrono::steady_clock::now());
      if (resta.count() <= 0) return false;
      pollfd p{ConnectionNumber(d_), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(resta.count()));
      XEventsQueued(d_, QueuedAfterReading);
    }
    return true;
  }

  struct Propiedad {
    Atom tipo = None;  // None: the property does not exist
    int formato = 0;
    std::string datos;  // 8-bit data as is; 32-bit items as the longs Xlib gives
  };
  // A whole property, deleted once read (which, for a selection, asks its owner for more).
  std::optional<Propiedad> tomar_propiedad(Window win, Atom prop) const {
    Propiedad r;
    unsigned long n = 0, resto = 0;
    unsigned char* datos = nullptr;
    if (XGetWindowProperty(d_, win, prop, 0, 0x1000000, True, AnyPropertyType, &r.tipo, &r.formato, &n, &resto,
                           &datos) != Success)
      return std::nullopt;
    const std::size_t unidad = r.formato == 8 ? 1 : r.formato == 16 ? sizeof(short) : sizeof(long);
    if (datos) r.datos.assign(reinterpret_cast<char*>(datos), n * unidad);
    if (datos) XFree(datos);
    return r;
  }

  // Converts `seleccion` to `destino` through the helper window and reads the text, whole or
  // in pieces (INCR: the owner writes each piece after the last one was deleted, an empty
  // piece ends). None when there is no owner, it refuses, or a piece is 1 s late.
  std::optional<std::string> recibir_seleccion(Atom seleccion, Atom destino, Time hora) const {
    const Atom prop = atomos_[PINTRA_SELECCION];
    XDeleteProperty(d_, ayudante_, prop);
    XConvertSelection(d_, seleccion, destino, prop, ayudante_, hora);
    XEvent ev;
    if (!esperar_evento(ayudante_, SelectionNotify, ev, std::chrono::seconds(1)) || ev.xselection.property == None)
      return std::nullopt;
    auto primera = tomar_propiedad(ayudante_, prop);
    if (!primera || primera->tipo == None) return std::nullopt;
    if (primera->tipo != atomos_[INCR]) {
      if (primera->formato != 8) return std::nullopt;
      return std::move(primera->datos);
    }
    std::string todo;
    if (primera->datos.size() >= sizeof(long)) {
      long tam = 0;
      std::memcpy(&tam, primera->datos.data(), sizeof tam);
      if (tam > 0) todo.reserve(static_cast<std::size_t>(std::min<long>(tam, 1L << 30)));
    }
    for (;;) {
      // A notice of a new value may come before the value can be read (or be the old one
      // of the announcement): a property that is not there is waited for again.
      if (!esperar_evento(ayudante_, PropertyNotify, ev, std::chrono::seconds(1))) return std::nullopt;
      if (ev.xproperty.atom != prop || ev.xproperty.state != PropertyNewValue) continue;
      auto trozo = tomar_propiedad(ayudante_, prop);
      if (!trozo) return std::nullopt;
      if (trozo->tipo == None) continue;
      if (trozo->formato != 8) return std::nullopt;
      if (trozo->datos.empty()) return todo;
      todo += trozo->datos;
    }
  }

  void servir_seleccion(const XSelectionRequestEvent& r) {
    XEvent resp{};
    resp.xselection.type = SelectionNotify;
    resp.xselection.requestor = r.requestor;
    resp.xselection.selection = r.selection;
    resp.xselection.target = r.target;
    resp.xselection.time = r.time;
    resp.xselection.property = None;
    const Atom prop = r.property == None ? r.target : r.property;  // obsolete requestors
    if (r.selection == atomos_[CLIPBOARD] && propio_) {
      if (r.target == atomos_[TARGETS]) {
        std::array<Atom, 4> t{atomos_[TARGETS], atomos_[UTF8_STRING], XA_STRING, atomos_[TEXT]};
        XChangeProperty(d_, r.requestor, prop, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(t.data()), static_cast<int>(t.size()));
        resp.xselection.property = prop;
      } else if (r.target == atomos_[UTF8_STRING] || r.target == XA_STRING || r.target == atomos_[TEXT]) {
        const Atom tipo = r.target == XA_STRING ? XA_STRING : atomos_[UTF8_STRING];
        if (portapapeles_.size() <= tope_peticion()) {
          XChangeProperty(d_, r.requestor, prop, tipo, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(portapapeles_.data()),
                          static_cast<int>(portapapeles_.size()));
        } else {
          // More than one request carries: in pieces (INCR), each written when the
          // requestor has deleted the last one; the property's changes tell us when.
          XSelectInput(d_, r.requestor, PropertyChangeMask | StructureNotifyMask);
          const long tam = static_cast<long>(portapapeles_.size());
          XChangeProperty(d_, r.requestor, prop, atomos_[INCR], 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(&tam), 1);
          envios_.push_back(Envio{r.requestor, prop, tipo, portapapeles_, 0});
        }
        resp.xselection.property = prop;
      }
    }
    XSendEvent(d_, r.requestor, False, NoEventMask, &resp);
    XFlush(d_);
  }

  // The most bytes one property change may carry: the server's request limit less the
  // request's own header.
  std::size_t tope_peticion() const {
    long unidades = XExtendedMaxRequestSize(d_);
    if (unidades == 0) unidades = XMaxRequestSize(d_);
    return static_cast<std::size_t>(unidades) * 4 - 64;
  }

  // The requestor of a transfer in pieces deleted the last piece: the next one, an empty one
  // at the end. A requestor's window destroyed ends its transfers.
  bool seguir_envio(const XEvent& ev) {
    const Window w = ev.type == PropertyNotify ? ev.xproperty.window : ev.xdestroywindow.window;
    bool suyo = false;
    for (std::size_t i = 0; i < envios_.size();) {
      Envio& e = envios_[i];
      bool fin = false;
      if (e.requestor != w) {
        ++i;
        continue;
      }
      suyo = true;
      if (ev.type == DestroyNotify) {
        fin = true;
      } else if (ev.xproperty.atom == e.propiedad && ev.xproperty.state == PropertyDelete) {
        const std::size_t n = std::min({kTrozo, tope_peticion(), e.datos.size() - e.hecho});
        XChangeProperty(d_, e.requestor, e.propiedad, e.tipo, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(e.datos.data() + e.hecho), static_cast<int>(n));
        e.hecho += n;
        fin = n == 0;
      }
      if (!fin) {
        ++i;
        continue;
      }
      envios_.erase(envios_.begin() + static_cast<std::ptrdiff_t>(i));
      if (std::none_of(envios_.begin(), envios_.end(), [&](const Envio& o) { return o.requestor == w; }) &&
          ev.type != DestroyNotify)
        XSelectInput(d_, w, NoEventMask);
    }
    if (suyo) XFlush(d_);
    return suyo;
  }

  // ---- smooth scrolling (XInput 2.1) ----

  // Loads libXi (at the first idle wait: not mapped while the program starts) and takes the
  // pointer's motion and buttons of every window through XInput 2, whose scroll valuators
  // tell a touchpad's or a smooth wheel's scrolling in fractions of a notch. Without the
  // extension (or the library) the core events go on serving.
  void activar_xi2() {
    if (xi_intentado_) return;
    xi_intentado_ = true;
    int op = 0, ev = 0, err = 0;
    if (!XQueryExtension(d_, "XInputExtension", &op, &ev, &err)) return;
    void* lib = ::dlopen("libXi.so.6", RTLD_LAZY | RTLD_LOCAL);  // stays: it hooks the display's closing
    if (!lib) return;
    auto version = reinterpret_cast<decltype(&XIQueryVersion)>(::dlsym(lib, "XIQueryVersion"));
    xi_seleccionar_ = reinterpret_cast<decltype(&XISelectEvents)>(::dlsym(lib, "XISelectEvents"));
    xi_consultar_ = reinterpret_cast<decltype(&XIQueryDevice)>(::dlsym(lib, "XIQueryDevice"));
    xi_liberar_ = reinterpret_cast<decltype(&XIFreeDeviceInfo)>(::dlsym(lib, "XIFreeDeviceInfo"));
    if (!version || !xi_seleccionar_ || !xi_consultar_ || !xi_liberar_) return;
    int mayor = 2, menor = 2;
    if (version(d_, &mayor, &menor) != Success || mayor < 2 || (mayor == 2 && menor < 1)) return;
    xi_opcode_ = op;
    leer_dispositivos();
    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> m{};
    XISetMask(m.data(), XI_HierarchyChanged);
    XIEventMask em{XIAllDevices, static_cast<int>(m.size()), m.data()};
    xi_seleccionar_(d_, root_, &em, 1);
    for (auto& [id, v] : ventanas_) seleccionar_xi2(static_cast<Window>(id));
    XFlush(d_);
  }
  void seleccionar_xi2(Window w) {
    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> m{};
    XISetMask(m.data(), XI_Motion);
    XISetMask(m.data(), XI_ButtonPress);
    XISetMask(m.data(), XI_ButtonRelease);
    XISetMask(m.data(), XI_DeviceChanged);
    XIEventMask em{XIAllMasterDevices, static_cast<int>(m.size()), m.data()};
    xi_seleccionar_(d_, w, &em, 1);
  }

  // The scroll valuators of every pointer device, and their values now.
  void leer_dispositivos() {
    dispositivos_.clear();
    int n = 0;
    XIDeviceInfo* info = xi_consultar_(d_, XIAllDevices, &n);
    if (!info) return;
    for (int i = 0; i < n; ++i) {
      Dispositivo d;
      d.touchpad = x11::es_touchpad(info[i].name ? info[i].name : "");
      for (int j = 0; j < info[i].num_classes; ++j)
        if (info[i].classes[j]->type == XIScrollClass) {
          const auto* sc = reinterpret_cast<const XIScrollClassInfo*>(info[i].classes[j]);
          if (sc->increment != 0)
            d.ejes.push_back({sc->number, sc->scroll_type == XIScrollTypeVertical, sc->increment});
        }
      if (d.ejes.empty()) continue;
      valores_de_clases(d, info[i].classes, info[i].num_classes);
      dispositivos_[info[i].deviceid] = std::move(d);
    }
    xi_liberar_(info);
  }
  static void valores_de_clases(Dispositivo& d, XIAnyClassInfo** clases, int n) {
    for (int j = 0; j < n; ++j)
      if (clases[j]->type == XIValuatorClass) {
        const auto* vc = reinterpret_cast<const XIValuatorClassInfo*>(clases[j]);
        d.ultimo[vc->number] = vc->value;
      }
  }

  void xi2(XGenericEventCookie& c, std::vector<PlatformEvent>& out) {
    using W = WindowEvent;
    if (!XGetEventData(d_, &c)) return;
    switch (c.evtype) {
      case XI_HierarchyChanged:
        leer_dispositivos();
        break;
      case XI_DeviceChanged: {
        // Another device moves the pointer now, or a device's classes changed: its values
        // are where the next scroll starts from.
        const auto* e = static_cast<const XIDeviceChangedEvent*>(c.data);
        if (e->reason == XIDeviceChange) leer_dispositivos();
        else if (auto it = dispositivos_.find(e->sourceid); it != dispositivos_.end())
          valores_de_clases(it->second, e->classes, e->num_classes);
        break;
      }
      case XI_Motion:
      case XI_ButtonPress:
      case XI_ButtonRelease: {
        const auto* e = static_cast<const XIDeviceEvent*>(c.data);
        auto it = ventanas_.find(static_cast<WindowId>(e->event));
        if (it == ventanas_.end()) break;
        Ventana& v = it->second;
        const Window win = e->event;
        hora_ = e->time;
        if (c.evtype == XI_Motion) {
          puntero(out, win, v, static_cast<int>(std::floor(e->event_x)), static_cast<int>(std::floor(e->event_y)));
          desplazar(*e, win, out);
          break;
        }
        const auto b = static_cast<std::uint32_t>(e->detail);
        if (!x11::boton_xi2_cuenta(b, (e->flags & XIPointerEmulated) != 0)) break;
        const auto t = x11::boton(b);
        if (t.rueda) {
          if (c.evtype == XI_ButtonPress) ventana(out, win, W{W::MouseWheel{true, t.dx, t.dy}});
          break;
        }
        puntero(out, win, v, static_cast<int>(std::floor(e->event_x)), static_cast<int>(std::floor(e->event_y)));
        ventana(out, win, W{W::MouseInput{t.boton, c.evtype == XI_ButtonPress}});
        break;
      }
      default:
        break;
    }
    XFreeEventData(d_, &c);
  }

  // The scroll valuators an event moved, as one wheel event: their change since the last
  // value seen (none is seen while the pointer is outside: see EnterNotify).
  void desplazar(const XIDeviceEvent& e, Window win, std::vector<PlatformEvent>& out) {
    auto it = dispositivos_.find(e.sourceid);
    if (it == dispositivos_.end()) return;
    Dispositivo& d = it->second;
    double dx = 0, dy = 0;
    int k = 0;
    for (int i = 0; i < e.valuators.mask_len * 8; ++i) {
      if (!XIMaskIsSet(e.valuators.mask, i)) continue;
      const double valor = e.valuators.values[k++];
      for (const auto& eje : d.ejes) {
        if (eje.valuador != i) continue;
        auto previo = d.ultimo.find(i);
        if (previo != d.ultimo.end())
          if (auto r = x11::rueda_de_valuador(eje, valor - previo->second, d.touchpad)) {
            dx += r->dx;
            dy += r->dy;
          }
        d.ultimo[i] = valor;
      }
    }
    if (dx != 0 || dy != 0) ventana(out, win, WindowEvent{WindowEvent::MouseWheel{!d.touchpad, dx, dy}});
  }

  // ---- scale ----

  // The scale of the root's resource database now; 1 when it sets none.
  double escala_actual() const {
    Atom tipo = None;
    int formato = 0;
    unsigned long n = 0, resto = 0;
    unsigned char* datos = nullptr;
    double e = 1.0;
    if (XGetWindowProperty(d_, root_, atomos_[RESOURCE_MANAGER], 0, 0x1000000, False, AnyPropertyType, &tipo, &formato,
                           &n, &resto, &datos) == Success &&
        datos && formato == 8)
      e = x11::escala_de_recursos(std::string_view(reinterpret_cast<char*>(datos), n)).value_or(1.0);
    if (datos) XFree(datos);
    return e;
  }

  // The resources changed: every window is told a new scale.
  void recursos_cambiados(std::vector<PlatformEvent>& out) {
    const double e = escala_actual();
    if (e == escala_) return;
    escala_ = e;
    for (auto& [id, v] : ventanas_) ventana(out, static_cast<Window>(id), WindowEvent{WindowEvent::ScaleFactorChanged{e}});
  }

  // ---- drops (XDND, version 5, files only) ----

  // An XDND message to the drag's source: l[0] names our window, `datos` fill l[1]..l[4].
  void avisar_origen_dnd(int tipo, Window win, std::array<long, 4> datos) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = origen_dnd_;
    e.xclient.message_type = atomos_[tipo];
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(win);
    for (std::size_t i = 0; i < datos.size(); ++i) e.xclient.data.l[i + 1] = datos[i];
    XSendEvent(d_, origen_dnd_, False, NoEventMask, &e);
    XFlush(d_);
  }

  void xdnd(std::vector<PlatformEvent>& out, const XClientMessageEvent& m) {
    const auto win = m.window;
    const Atom tipo = m.message_type;
    if (tipo == atomos_[XdndEnter]) {
      origen_dnd_ = static_cast<Window>(m.data.l[0]);
    } else if (tipo == atomos_[XdndPosition]) {
      origen_dnd_ = static_cast<Window>(m.data.l[0]);
      // Accepted (l[1] = 1), as a copy (l[4]).
      avisar_origen_dnd(XdndStatus, win, {1, 0, 0, static_cast<long>(atomos_[XdndActionCopy])});
    } else if (tipo == atomos_[XdndDrop]) {
      origen_dnd_ = static_cast<Window>(m.data.l[0]);
      bool ok = false;
      if (auto lista = recibir_seleccion(atomos_[XdndSelection], atomos_[TEXT_URI_LIST],
                                         static_cast<Time>(m.data.l[2]))) {
        std::size_t i = 0;
        while (i < lista->size()) {
          auto j = lista->find('\n', i);
          if (j == std::string::npos) j = lista->size();
          std::string linea = lista->substr(i, j - i);
          i = j + 1;
          if (linea.empty() || linea[0] == '#') continue;
          auto ruta = ruta_de_uri(std::move(linea), maquina_);
          if (ruta.empty()) continue;
          ok = true;
          out.push_back(PlatformEvent{PlatformEvent::Window{win, WindowEvent{WindowEvent::DroppedFile{ruta}}}});
        }
      }
      avisar_origen_dnd(XdndFinished, win, {ok ? 1 : 0, ok ? static_cast<long>(atomos_[XdndActionCopy]) : 0, 0, 0});
      origen_dnd_ = None;
    } else if (tipo == atomos_[XdndLeave]) {
      origen_dnd_ = None;
    }
  }

  // ---- events ----

  // Translates every event already received (and those taken out of turn) into listos_.
  void drenar() {
    for (auto& ev : guardados_) entregar(ev);
    guardados_.clear();
    while (XPending(d_) > 0) {
      XEvent ev;
      XNextEvent(d_, &ev);
      entregar(ev);
    }
  }

  // An input method sees every event first: its protocol's traffic, and the keys it takes
  // (a key press it takes may come back, or come back as the text it composed).
  void entregar(XEvent& ev) {
    if (metodo_->pedido() && metodo_->filtrar(ev)) {
      if (ev.type == KeyPress && ev.xkey.keycode != 0) tomadas_.insert(ev.xkey.keycode);
      return;
    }
    traducir(ev, listos_);
  }

  void ventana(std::vector<PlatformEvent>& out, Window id, WindowEvent we) {
    out.push_back(PlatformEvent{PlatformEvent::Window{static_cast<WindowId>(id), std::move(we)}});
  }

  void traducir(XEvent& ev, std::vector<PlatformEvent>& out) {
    using W = WindowEvent;
    if (ev.type == GenericEvent && xi_opcode_ >= 0 && ev.xcookie.extension == xi_opcode_) {
      xi2(ev.xcookie, out);
      return;
    }
    switch (ev.type) {
      case MappingNotify:
        XRefreshKeyboardMapping(&ev.xmapping);
        return;
      case SelectionRequest:
        servir_seleccion(ev.xselectionrequest);
        return;
      case SelectionClear:
        if (ev.xselectionclear.selection == atomos_[CLIPBOARD]) propio_ = false;
        return;
      case PropertyNotify:
        if (ev.xproperty.window == root_) {
          if (ev.xproperty.atom == atomos_[RESOURCE_MANAGER]) recursos_cambiados(out);
          return;
        }
        if (!envios_.empty() && seguir_envio(ev)) return;
        break;
      case DestroyNotify:
        if (!envios_.empty() && seguir_envio(ev)) return;
        break;
      default:
        break;
    }
    const Window win = ev.xany.window;
    auto it = ventanas_.find(static_cast<WindowId>(win));
    if (it == ventanas_.end()) return;  // the helper's events, and those of windows gone
    Ventana& v = it->second;
    switch (ev.type) {
      case ClientMessage: {
        const auto& m = ev.xclient;
        if (m.message_type == atomos_[WM_PROTOCOLS] && m.format == 32) {
          const auto p = static_cast<Atom>(m.data.l[0]);
          if (p == atomos_[WM_DELETE_WINDOW]) {
            ventana(out, win, W{W::CloseRequested{}});
          } else if (p == atomos_[NET_WM_PING]) {
            XEvent r = ev;
            r.xclient.window = root_;
            XSendEvent(d_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &r);
            XFlush(d_);
          }
        } else {
          xdnd(out, m);
        }
        return;
      }
      case ConfigureNotify: {
        const auto& c = ev.xconfigure;
        if (static_cast<std::uint32_t>(c.width) != v.w || static_cast<std::uint32_t>(c.height) != v.h) {
          v.w = static_cast<std::uint32_t>(c.width);
          v.h = static_cast<std::uint32_t>(c.height);
          ventana(out, win, W{W::Resized{v.w, v.h}});
        }
        // A window manager's synthetic notice gives root coordinates; a real one gives the
        // position in the parent, which is the root while no frame is around the window.
        if ((c.send_event || !v.enmarcada) && (c.x != v.x || c.y != v.y)) {
          v.x = c.x;
          v.y = c.y;
          ventana(out, win, W{W::Moved{c.x, c.y}});
        }
        return;
      }
      case ReparentNotify:
        v.enmarcada = ev.xreparent.parent != root_;
        return;
      case MapNotify:
        ventana(out, win, W{W::Occluded{false}});
        return;
      case UnmapNotify:
        ventana(out, win, W{W::Occluded{true}});
        return;
      case Expose:
        if (ev.xexpose.count == 0) ventana(out, win, W{W::Occluded{false}});
        return;
      case FocusIn:
      case FocusOut: {
        const auto& f = ev.xfocus;
        // Grabs (global shortcuts) and focus moving inside the window change nothing.
        if (f.mode == NotifyGrab || f.mode == NotifyUngrab || f.detail == NotifyInferior) return;
        if (ev.type == FocusOut) {
          pulsadas_.clear();
          tomadas_.clear();
          componer_.cancelar();
        }
        metodo_->foco(win, ev.type == FocusIn);
        ventana(out, win, W{W::Focused{ev.type == FocusIn}});
        return;
      }
      case EnterNotify:
        // The scroll valuators moved for other windows meanwhile: scrolling here starts anew.
        for (auto& [id, d] : dispositivos_) d.ultimo.clear();
        ventana(out, win, W{W::CursorEntered{}});
        puntero(out, win, v, ev.xcrossing.x, ev.xcrossing.y);
        return;
      case LeaveNotify:
        if (ev.xcrossing.mode == NotifyGrab || ev.xcrossing.mode == NotifyUngrab ||
            ev.xcrossing.detail == NotifyInferior)
          return;
        v.puntero.reset();
        ventana(out, win, W{W::CursorLeft{}});
        return;
      case MotionNotify:
        hora_ = ev.xmotion.time;
        puntero(out, win, v, ev.xmotion.x, ev.xmotion.y);
        return;
      case ButtonPress:
      case ButtonRelease: {
        const auto& b = ev.xbutton;
        hora_ = b.time;
        const auto t = x11::boton(b.button);
        if (t.rueda) {
          if (ev.type == ButtonPress) ventana(out, win, W{W::MouseWheel{true, t.dx, t.dy}});
          return;
        }
        puntero(out, win, v, b.x, b.y);
        ventana(out, win, W{W::MouseInput{t.boton, ev.type == ButtonPress}});
        return;
      }
      case KeyPress:
      case KeyRelease:
        tecla(ev, out);
        return;
      default:
        return;
    }
  }

  void tecla(XEvent& ev, std::vector<PlatformEvent>& out) {
    using W = WindowEvent;
    XKeyEvent& k = ev.xkey;
    const bool pressed = k.type == KeyPress;
    if (metodo_->pedido()) {
      // A press of no key: the input method's text, typed as a key pressed and let go (its
      // state and time are none of the keyboard's).
      if (pressed && k.keycode == 0) {
        if (auto c = metodo_->confirmado(ev))
          for (auto& t : x11::teclas_de_confirmacion(c->texto, c->keysym))
            ventana(out, k.window, W{W::KeyboardInput{std::move(t)}});
        return;
      }
      // The release of a key whose press the method took: the program never saw it pressed.
      if (!pressed && !pulsadas_.count(k.keycode) && tomadas_.erase(k.keycode)) return;
      if (pressed) tomadas_.erase(k.keycode);
    }
    hora_ = k.time;
    // The logical key is the key's first level in the current group; the text, what the
    // full state (shift, lock, level three) typed.
    const unsigned grupo = (k.state >> 13) & 3;
    auto base = static_cast<std::uint32_t>(XkbKeycodeToKeysym(d_, static_cast<KeyCode>(k.keycode), grupo, 0));
    KeySym tecleado = NoSymbol;
    char buf[32];
    XLookupString(&k, buf, sizeof buf, &tecleado, nullptr);
    // A held key keeps the logical key of its press through its repeats and its release,
    // whatever the keymap or group became meanwhile (a layout switched, a key remapped), so
    // the release always matches the press it ends.
    bool repeat = false;
    if (auto it = pulsadas_.find(k.keycode); it != pulsadas_.end()) {
      base = it->second;
      repeat = pressed;
      if (!pressed) pulsadas_.erase(it);
    } else if (pressed) {
      pulsadas_.emplace(k.keycode, base);
    }
    const Modifiers now = x11::modificadores(k.state, base, pressed);
    if (now != mods_) {
      mods_ = now;
      ventana(out, k.window, W{W::ModifiersChanged{now}});
    }
    std::optional<std::string> texto;
    const bool ctrl = (k.state & ControlMask) != 0;
    if (pressed) {
      // Dead keys and compose sequences type on the key that ends them; shortcuts never compose.
      using P = x11::Componedor::Paso;
      const auto c = ctrl ? x11::Componedor::Resultado{} : componer_.pulsar(static_cast<std::uint32_t>(tecleado));
      if (c.paso == P::Pasa) texto = x11::texto_de_keysym(static_cast<std::uint32_t>(tecleado), ctrl);
      else if (c.paso == P::Compuesto && !c.texto.empty()) texto = c.texto;
    }
    ventana(out, k.window,
            W{W::KeyboardInput{ShellKeyEvent{x11::tecla_de_keysym(base), std::move(texto), pressed, repeat}}});
  }

  void instalar_senales() {
    g_wake_fd = wake_fd_;
    struct sigaction sa{};
    sa.sa_handler = al_recibir_senal;
    sigemptyset(&sa.sa_mask);
    for (std::size_t i = 0; i < senales_.size(); ++i) {
      struct sigaction actual{};
      ::sigaction(senales_[i], nullptr, &actual);
      // A signal the program or its parent chose to handle or ignore keeps its handling.
      if (actual.sa_handler != SIG_DFL) continue;
      instaladas_[i] = ::sigaction(senales_[i], &sa, nullptr) == 0;
    }
  }
  void restaurar_senales() {
    struct sigaction def{};
    def.sa_handler = SIG_DFL;
    sigemptyset(&def.sa_mask);
    for (std::size_t i = 0; i < senales_.size(); ++i)
      if (instaladas_[i]) ::sigaction(senales_[i], &def, nullptr);
  }

  Display* d_;
  int wake_fd_;
  int screen_ = 0;
  Window root_ = 0;
  Window ayudante_ = 0;
  std::array<Atom, N_ATOMOS> atomos_{};
  int (*previo_error_)(Display*, XErrorEvent*) = nullptr;
  std::map<WindowId, Ventana> ventanas_;
  std::array<Cursor, 19> cursores_{};
  Cursor (*cargar_cursor_)(Display*, const char*) = nullptr;  // XcursorLibraryLoadCursor, once loaded
  bool tema_intentado_ = false;
  std::vector<XEvent> guardados_;  // taken from the queue out of turn, delivered at the next pump
  std::vector<PlatformEvent> listos_;  // translated, for the next pump
  std::map<unsigned, std::uint32_t> pulsadas_;  // keycodes held down, with their press's first-level keysym
  std::set<unsigned> tomadas_;     // keycodes whose press the input method took
  std::optional<x11::MetodoX11> metodo_;  // input methods; reset before the display closes
  x11::Componedor componer_;       // dead keys and compose sequences
  Modifiers mods_;
  Time hora_ = CurrentTime;        // the latest input's server time
  std::string portapapeles_;
  bool propio_ = false;
  struct Envio {  // a clipboard transfer in pieces
    Window requestor;
    Atom propiedad, tipo;
    std::string datos;  // the clipboard as it was asked for
    std::size_t hecho;  // bytes sent
  };
  static constexpr std::size_t kTrozo = 256 * 1024;
  std::vector<Envio> envios_;
  Window origen_dnd_ = None;
  std::string maquina_;
  bool xi_intentado_ = false;
  int xi_opcode_ = -1;  // XInput 2's major opcode, once on
  decltype(&XISelectEvents) xi_seleccionar_ = nullptr;
  decltype(&XIQueryDevice) xi_consultar_ = nullptr;
  decltype(&XIFreeDeviceInfo) xi_liberar_ = nullptr;
  std::map<int, Dispositivo> dispositivos_;  // by device id
  double escala_ = 1.0;  // the scale last told (Xft.dpi / 96)  // this host's name, as file URIs and WM_CLIENT_MACHINE give it
  bool resumed_sent_ = false;
  bool keymap_leido_ = false;
  // SIGHUP too (the terminal or session gone): ended by its default action the program
  // would skip its orderly end, leaving a child it started (the folder chooser) behind.
  static constexpr std::array<int, 3> senales_{SIGINT, SIGTERM, SIGHUP};
  std::array<bool, 3> instaladas_{};
};

}  // namespace

// ---- factory ---------------------------------------------------------------------------------

std::expected<std::unique_ptr<Shell>, std::string> crear_shell_x11() {
  if (x11_shell_vivo.exchange(true)) return std::unexpected(std::string("ya existe un shell X11 en el proceso"));
  const char* nombre = std::getenv("DISPLAY");
  if (!nombre || !*nombre) {
    x11_shell_vivo = false;
    return std::unexpected(std::string("DISPLAY no está definido"));
  }
  // The GPU driver's window-system code may use the connection from threads of its own.
  static const bool hilos = XInitThreads() != 0;
  (void)hilos;
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    x11_shell_vivo = false;
    return std::unexpected("no se pudo abrir el display X11 " + std::string(nombre));
  }
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) {
    XCloseDisplay(d);
    x11_shell_vivo = false;
    return std::unexpected("eventfd: " + std::string(std::strerror(errno)));
  }
  return std::unique_ptr<Shell>(new ShellX11(d, fd));
}

}  // namespace pintra_entrada
