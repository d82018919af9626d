// The X11 shell with a real input method server (uim's XIM bridge, with its X-SAMPA table:
// '&' types "ɶ", '{' "æ", 'S' "ʃ") on a private Xvfb, typed into by xdotool as a user
// would: the text the method commits reaches the window as keys, and the shell follows the
// server when it starts after the window, stops and starts again.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "pintra_entrada/x11.hpp"
#include "xvfb_propio.hpp"

namespace pe = pintra_entrada;
namespace fs = std::filesystem;
using W = pe::WindowEvent;

namespace {

std::string wid(pe::WindowId id) { return std::to_string(id); }

// Key events one a line ("Character 33 'ɶ' 0 text='ɶ' down"), compared as
// such so that a failure shows them: every field, nothing left out.
std::vector<std::string> lineas(const std::vector<pe::ShellKeyEvent>& teclas) {
  static const char* const kTipos[] = {"Named", "Character", "Unidentified", "Dead"};
  std::vector<std::string> out;
  for (const auto& t : teclas)
    out.push_back(std::string(kTipos[static_cast<int>(t.logical.kind)]) + " " +
                  std::to_string(static_cast<int>(t.logical.named)) + " '" + t.logical.text + "' " +
                  std::to_string(t.logical.native) + " text=" + (t.text ? "'" + *t.text + "'" : "-") +
                  (t.pressed ? " down" : " up") + (t.repeat ? " repeat" : ""));
  return out;
}

// Until `cond` holds, or 20 s went by (the server takes seconds to start on a busy machine).
template <class F>
bool hasta_que(F cond) {
  const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > fin) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The environment the tests and the server share: a UTF-8 locale compiled into a folder of
// their own (the server serves only locales the system has), and uim's list of methods with
// its X-SAMPA table. Made once for the program, removed at its end.
struct Entorno {
  fs::path dir;
  bool listo = false;
  std::string motivo;
  Entorno() {
    if (salida("for c in uim-xim uim-module-manager localedef; do command -v $c; done | wc -l") != "3\n") {
      motivo = "uim-xim, uim-module-manager o localedef no están";
      return;
    }
    std::string plantilla = (fs::temp_directory_path() / "pintra-metodo-XXXXXX").string();
    if (!::mkdtemp(plantilla.data())) return;
    dir = plantilla;
    fs::create_directories(dir / "locales");
    fs::create_directories(dir / "uim");
    fs::create_directories(dir / "home");
    fs::create_directories(dir / "run");
    fs::permissions(dir / "run", fs::perms::owner_all);
    const std::string d = dir.string();
    if (std::system(("localedef -i en_US -f UTF-8 " + d + "/locales/en_US.UTF-8 >/dev/null 2>&1").c_str()) != 0) {
      motivo = "localedef falló";
      return;
    }
    if (std::system(("uim-module-manager --register ipa-x-sampa --path " + d + "/uim >/dev/null 2>&1").c_str()) != 0) {
      motivo = "uim-module-manager falló";
      return;
    }
    listo = true;
  }
  ~Entorno() {
    if (!dir.empty()) fs::remove_all(dir);
  }
};

Entorno& entorno() {
  static Entorno e;
  return e;
}

class X11MetodoXvfb : public XvfbPropio {
 protected:
  void SetUp() override {
    if (!entorno().listo) GTEST_SKIP() << entorno().motivo;
    XvfbPropio::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string d = entorno().dir.string();
    cambiar("XMODIFIERS", "@im=uim");
    cambiar("LANG", "en_US.UTF-8");
    cambiar("LOCPATH", d + "/locales");
    cambiar("LC_ALL", std::nullopt);
    cambiar("LC_CTYPE", std::nullopt);
    otro_ = XOpenDisplay(nullptr);
    ASSERT_NE(otro_, nullptr);
  }
  void TearDown() override {
    parar_servidor();
    if (otro_) XCloseDisplay(otro_);
    for (auto& [k, v] : previos_)
      if (v) ::setenv(k.c_str(), v->c_str(), 1);
      else ::unsetenv(k.c_str());
    XvfbPropio::TearDown();
  }
  void cambiar(const std::string& k, const std::optional<std::string>& v) {
    if (!previos_.count(k)) {
      const char* p = std::getenv(k.c_str());
      previos_[k] = p ? std::optional<std::string>(p) : std::nullopt;
    }
    if (v) ::setenv(k.c_str(), v->c_str(), 1);
    else ::unsetenv(k.c_str());
  }

  // Whether the server is up as clients find it: its selection owned and its name on the
  // root's list of servers.
  bool servidor_listo() {
    const Atom sel = XInternAtom(otro_, "@server=uim", False);
    if (XGetSelectionOwner(otro_, sel) == None) return false;
    Atom tipo = None;
    int formato = 0;
    unsigned long n = 0, resto = 0;
    unsigned char* datos = nullptr;
    bool esta = false;
    if (XGetWindowProperty(otro_, DefaultRootWindow(otro_), XInternAtom(otro_, "XIM_SERVERS", False), 0, 1024, False,
                           XA_ATOM, &tipo, &formato, &n, &resto, &datos) == Success &&
        datos && formato == 32)
      for (unsigned long i = 0; i < n; ++i) esta = esta || reinterpret_cast<Atom*>(datos)[i] == sel;
    if (datos) XFree(datos);
    return esta;
  }
  bool servidor_ido() { return XGetSelectionOwner(otro_, XInternAtom(otro_, "@server=uim", False)) == None; }

  void arrancar_servidor() {
    const std::string d = entorno().dir.string();
    servidor_ = ::fork();
    ASSERT_GE(servidor_, 0);
    if (servidor_ == 0) {
      const int nul = ::open("/dev/null", O_WRONLY);
      ::dup2(nul, 1);
      ::dup2(nul, 2);
      // Its files in the test's folder: the methods it knows, its sockets, its settings.
      ::setenv("LIBUIM_SCM_FILES", (d + "/uim:/usr/share/uim").c_str(), 1);
      ::setenv("XDG_RUNTIME_DIR", (d + "/run").c_str(), 1);
      ::setenv("HOME", (d + "/home").c_str(), 1);
      ::execlp("timeout", "timeout", "60", "uim-xim", "--engine=ipa-x-sampa", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_TRUE(hasta_que([&] { return servidor_listo(); })) << "uim-xim no arrancó";
  }
  void parar_servidor() {
    if (servidor_ <= 0) return;
    ::kill(servidor_, SIGTERM);
    ::waitpid(servidor_, nullptr, 0);
    servidor_ = -1;
    EXPECT_TRUE(hasta_que([&] { return servidor_ido(); }));
  }

  // Opens a window titled `titulo`, shows it, gives it the focus and serves the shell until
  // idle; the key events met meanwhile go to `teclas`.
  static pe::WindowId ventana_enfocada(pe::Shell& shell, const char* titulo, std::vector<pe::ShellKeyEvent>& teclas) {
    auto w = shell.create_window({titulo, 320, 200, false});
    if (!w) ADD_FAILURE() << "create_window: " << titulo;
    if (!w) return {};
    shell.show_window(*w);
    (void)salida("xdotool windowfocus --sync " + wid(*w));
    asentar(shell, *w, teclas);
    return *w;
  }
  // Serves the shell until it is idle: everything the X server sent it before now handled,
  // and a wait gone through its idle path (where the method is opened).
  static void asentar(pe::Shell& shell, pe::WindowId w, std::vector<pe::ShellKeyEvent>& teclas) {
    XSync(static_cast<Display*>(shell.x11_handles(w)->display), False);
    for (int i = 0; i < 100; ++i) {
      std::vector<pe::PlatformEvent> evs;
      shell.wait(std::chrono::milliseconds(0));
      shell.pump(evs);
      recoger(evs, w, teclas);
      if (evs.empty()) return;
    }
  }
  static void recoger(std::vector<pe::PlatformEvent>& evs, pe::WindowId w, std::vector<pe::ShellKeyEvent>& teclas) {
    for (auto& e : evs)
      if (auto* v = std::get_if<pe::PlatformEvent::Window>(&e.v); v && v->id == w)
        if (auto* k = std::get_if<W::KeyboardInput>(&v->event.v)) teclas.push_back(k->event);
  }
  // Types with xdotool (as a keyboard does, into the focused window) and collects the key
  // events until there are `n`, then what follows them until idle.
  static std::vector<pe::ShellKeyEvent> teclear(pe::Shell& shell, pe::WindowId w, const std::string& xdotool,
                                                std::size_t n) {
    (void)salida("xdotool " + xdotool);
    std::vector<pe::ShellKeyEvent> teclas;
    const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (teclas.size() < n && std::chrono::steady_clock::now() < fin) {
      std::vector<pe::PlatformEvent> evs;
      shell.wait(std::chrono::milliseconds(50));
      shell.pump(evs);
      recoger(evs, w, teclas);
    }
    asentar(shell, w, teclas);
    return teclas;
  }

  Display* otro_ = nullptr;
  pid_t servidor_ = -1;
  std::map<std::string, std::optional<std::string>> previos_;
};

pe::ShellKeyEvent ev(pe::ShellKey k, std::optional<std::string> t, bool down) {
  return {std::move(k), std::move(t), down, false};
}
const auto kShift = pe::ShellKey::nombrada(pe::ShellNamed::Shift);
pe::ShellKey car(const char* t) { return pe::ShellKey::caracter(t); }

// shift+space turns the table on (uim's methods start off); its space is the method's.
const std::vector<pe::ShellKeyEvent> kEncender = {ev(kShift, std::nullopt, true), ev(kShift, std::nullopt, false)};
// One character typed with shift: the shift comes through, the key's press and release
// are the method's, and its text comes as a key of its own.
std::vector<pe::ShellKeyEvent> con_shift(const char* texto) {
  return {ev(kShift, std::nullopt, true), ev(car(texto), texto, true), ev(car(texto), std::nullopt, false),
          ev(kShift, std::nullopt, false)};
}
std::vector<pe::ShellKeyEvent> unir(std::initializer_list<std::vector<pe::ShellKeyEvent>> partes) {
  std::vector<pe::ShellKeyEvent> out;
  for (const auto& p : partes) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// A key typed without a method: its own text, as the shell types it by itself.
const std::vector<pe::ShellKeyEvent> kA = {ev(car("a"), "a", true), ev(car("a"), std::nullopt, false)};

}  // namespace

TEST_F(X11MetodoXvfb, CommittedTextReachesTheWindow) {
  arrancar_servidor();
  auto s = pe::crear_shell_x11();
  ASSERT_TRUE(s.has_value()) << s.error();
  auto& shell = **s;
  std::vector<pe::ShellKeyEvent> antes;
  const pe::WindowId w = ventana_enfocada(shell, "metodo", antes);
  EXPECT_TRUE(antes.empty());
  const auto esperado = unir({kEncender, con_shift("ɶ"), con_shift("æ"), con_shift("ʃ")});
  EXPECT_EQ(lineas(teclear(shell, w, "key shift+space type '&{S'", esperado.size())), lineas(esperado));
}

TEST_F(X11MetodoXvfb, FollowsTheServerStartingStoppingAndStartingAgain) {
  auto s = pe::crear_shell_x11();
  ASSERT_TRUE(s.has_value()) << s.error();
  auto& shell = **s;
  std::vector<pe::ShellKeyEvent> nada;
  const pe::WindowId w = ventana_enfocada(shell, "metodo", nada);
  // Named but not running: the shell types by itself.
  EXPECT_EQ(lineas(teclear(shell, w, "key a", kA.size())), lineas(kA));

  arrancar_servidor();
  asentar(shell, w, nada);
  const auto con_metodo = unir({kEncender, con_shift("ɶ")});
  EXPECT_EQ(lineas(teclear(shell, w, "key shift+space type '&'", con_metodo.size())), lineas(con_metodo));

  parar_servidor();
  asentar(shell, w, nada);
  EXPECT_EQ(lineas(teclear(shell, w, "key a", kA.size())), lineas(kA));

  arrancar_servidor();
  asentar(shell, w, nada);
  EXPECT_EQ(lineas(teclear(shell, w, "key shift+space type '&'", con_metodo.size())), lineas(con_metodo));
  EXPECT_TRUE(nada.empty());
}

// Keys typed faster than the method answers (xdotool without delays): each still reaches
// the window once, in order, and none is left held.
TEST_F(X11MetodoXvfb, KeysFasterThanTheMethodKeepTheirOrder) {
  arrancar_servidor();
  auto s = pe::crear_shell_x11();
  ASSERT_TRUE(s.has_value()) << s.error();
  auto& shell = **s;
  std::vector<pe::ShellKeyEvent> nada;
  const pe::WindowId w = ventana_enfocada(shell, "metodo", nada);
  std::vector<pe::ShellKeyEvent> esperado = kEncender;
  for (int i = 0; i < 4; ++i)
    for (const char* t : {"ɶ", "æ", "ʃ"}) esperado = unir({esperado, con_shift(t)});
  EXPECT_EQ(lineas(teclear(shell, w, "key shift+space type --delay 0 '&{S&{S&{S&{S'", esperado.size())),
            lineas(esperado));
}

// A window created once the method is open gets a context of its own, and the text goes to
// the window that has the focus.
TEST_F(X11MetodoXvfb, AWindowCreatedLaterTypesThroughTheMethodToo) {
  arrancar_servidor();
  auto s = pe::crear_shell_x11();
  ASSERT_TRUE(s.has_value()) << s.error();
  auto& shell = **s;
  std::vector<pe::ShellKeyEvent> en_w1;
  (void)ventana_enfocada(shell, "primera", en_w1);
  std::vector<pe::ShellKeyEvent> nada;
  const pe::WindowId w2 = ventana_enfocada(shell, "segunda", nada);
  const auto esperado = unir({kEncender, con_shift("æ")});
  EXPECT_EQ(lineas(teclear(shell, w2, "key shift+space type '{'", esperado.size())), lineas(esperado));
  EXPECT_TRUE(en_w1.empty());
}
