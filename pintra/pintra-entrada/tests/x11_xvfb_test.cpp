// The X11 shell on a private Xvfb (started by the test, ended by PID), driven as a user
// would by xdotool, xclip and a second client: window properties the tools find it by, keys
// with their text, modifiers and repeat flag, buttons and wheel lines, the window's close
// request, the clipboard served to and read from another client, wakes, and signals.
#include <X11/Xcursor/Xcursor.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>
#include <X11/extensions/Xfixes.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "pintra_entrada/x11.hpp"
#include "xvfb_propio.hpp"

namespace pe = pintra_entrada;
using W = pe::WindowEvent;

class X11Xvfb : public XvfbPropio {};

namespace pintra_entrada {
// Readable failures: "Character a text=A down" and the like.
void PrintTo(const ShellKey& k, std::ostream* os) {
  static const char* const kinds[] = {"Named", "Character", "Unidentified", "Dead"};
  *os << kinds[static_cast<int>(k.kind)] << " " << static_cast<int>(k.named) << " '" << k.text << "'";
}
void PrintTo(const ShellKeyEvent& e, std::ostream* os) {
  PrintTo(e.logical, os);
  *os << " text=" << e.text.value_or("-") << (e.pressed ? " down" : " up") << (e.repeat ? " repeat" : "");
}
}  // namespace pintra_entrada

namespace {


// Runs `cmd` on a helper thread while the shell's loop keeps serving (pump and wait), and
// returns its output.
std::string mientras_sirve(pe::Shell& shell, std::vector<pe::PlatformEvent>& evs, const std::string& cmd) {
  auto f = std::async(std::launch::async, [cmd] { return salida(cmd); });
  while (f.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    shell.wait(std::chrono::milliseconds(20));
    shell.pump(evs);
  }
  return f.get();
}

// The window events of `id` pumped until `pred` holds for the collected list (or 5 s).
template <class P>
std::vector<W> hasta(pe::Shell& shell, pe::WindowId id, P pred) {
  std::vector<W> got;
  const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!pred(got) && std::chrono::steady_clock::now() < fin) {
    std::vector<pe::PlatformEvent> evs;
    shell.wait(std::chrono::milliseconds(50));
    shell.pump(evs);
    for (auto& e : evs)
      if (auto* w = std::get_if<pe::PlatformEvent::Window>(&e.v); w && w->id == id) got.push_back(std::move(w->event));
  }
  return got;
}

template <class T>
std::vector<T> de_tipo(const std::vector<W>& evs) {
  std::vector<T> out;
  for (const auto& e : evs)
    if (auto* t = std::get_if<T>(&e.v)) out.push_back(*t);
  return out;
}

std::string wid(pe::WindowId id) { return std::to_string(id); }

}  // namespace

TEST_F(X11Xvfb, WindowIsFoundByNameAndPidAndSizes) {
  auto s = pe::crear_shell_x11();
  ASSERT_TRUE(s.has_value()) << s.error();
  auto& shell = **s;
  EXPECT_FALSE(pe::crear_shell_x11().has_value());  // one per process
  auto w = shell.create_window({"sonda · x11", 640, 480, false, 200, 100});
  ASSERT_TRUE(w.has_value()) << w.error();
  EXPECT_EQ(shell.inner_size(*w), std::make_pair(640u, 480u));
  auto x = shell.x11_handles(*w);
  ASSERT_TRUE(x.has_value());
  EXPECT_NE(x->display, nullptr);
  EXPECT_EQ(x->window, *w);
  shell.show_window(*w);
  std::vector<pe::PlatformEvent> evs;
  shell.pump(evs);
  ASSERT_FALSE(evs.empty());
  EXPECT_TRUE(std::holds_alternative<pe::PlatformEvent::Resumed>(evs[0].v));
  EXPECT_EQ(salida("xdotool search --onlyvisible --name '^sonda · x11$'"), wid(*w) + "\n");
  EXPECT_EQ(salida("xdotool search --onlyvisible --pid " + std::to_string(::getpid())), wid(*w) + "\n");
  EXPECT_NE(salida("xprop -id " + wid(*w) + " WM_NORMAL_HINTS").find("minimum size: 200 by 100"), std::string::npos);
  shell.set_cursor(*w, pe::CursorIcon::Text);

  (void)salida("xdotool windowsize " + wid(*w) + " 700 500");
  auto r = hasta(shell, *w, [](const std::vector<W>& g) { return !de_tipo<W::Resized>(g).empty(); });
  auto tam = de_tipo<W::Resized>(r);
  ASSERT_EQ(tam.size(), 1u);
  EXPECT_EQ(tam[0].width, 700u);
  EXPECT_EQ(tam[0].height, 500u);
  EXPECT_EQ(shell.inner_size(*w), std::make_pair(700u, 500u));
  shell.destroy_window(*w);
  EXPECT_EQ(shell.inner_size(*w), std::make_pair(0u, 0u));
}

TEST_F(X11Xvfb, KeysCarryTextModifiersAndRepeat) {
  auto s = pe::crear_shell_x11();
  ASSERT_TRUE(s.has_value()) << s.error();
  auto& shell = **s;
  auto w = shell.create_window({"teclas", 320, 200, false});
  ASSERT_TRUE(w.has_value());
  shell.show_window(*w);
  (void)salida("xdotool key --window " + wid(*w) + " shift+a ctrl+c Return");
  // Held twice without a release in between: the second press is a repeat.
  (void)salida("xdotool keydown --window " + wid(*w) + " x keydown --window " + wid(*w) + " x keyup --window " +
               wid(*w) + " x");
  auto got = hasta(shell, *w, [](const std::vector<W>& g) { return de_tipo<W::KeyboardInput>(g).size() >= 13; });
  std::vector<pe::ShellKeyEvent> keys;
  for (auto& k : de_tipo<W::KeyboardInput>(got)) keys.push_back(k.event);
  auto n = [](pe::ShellNamed x) { return pe::ShellKey::nombrada(x); };
  auto c = [](const char* t) { return pe::ShellKey::caracter(t); };
  const std::vector<pe::ShellKeyEvent> esperado = {
      {n(pe::ShellNamed::Shift), std::nullopt, true, false},
      {c("a"), "A", true, false},
      {n(pe::ShellNamed::Shift), std::nullopt, false, false},  // xdotool lets go of modifiers first
      {c("a"), std::nullopt, false, false},
      {n(pe::ShellNamed::Control), std::nullopt, true, false},
      {c("c"), std::nullopt, true, false},  // Ctrl+C types nothing
      {n(pe::ShellNamed::Control), std::nullopt, false, false},
      {c("c"), std::nullopt, false, false},
      {n(pe::ShellNamed::Enter), std::nullopt, true, false},
      {n(pe::ShellNamed::Enter), std::nullopt, false, false},
      {c("x"), "x", true, false},
      {c("x"), "x", true, true},
      {c("x"), std::nullopt, false, false},
  };
  EXPECT_EQ(keys, esperado);
  std::vector<pe::Modifiers> mods;
  for (auto& m : de_tipo<W::ModifiersChanged>(got)) mods.push_back(m.modifiers);
  const std::vector<pe::Modifiers> mods_esperados = {
      {true, false, false, false}, {false, false, false, false}, {false, true, false, false},
      {false, false, false, false}};
  EXPECT_EQ(mods, mods_esperados);
}

// A second client that types characters the keymap lacks, as xdotool does: it maps a spare
// keycode to each one, presses it, and takes the mapping back. It waits for the shell to
// have read the press before taking the mapping back (a client that reads the key after
// the mapping is gone cannot know what it typed: X sends keycodes, not symbols), and lets
// go of the key only then, as a layout switched while a key is held would.
class TecladoRemapeado {
 public:
  TecladoRemapeado() : d_(XOpenDisplay(nullptr)) {
    if (!d_) return;
    int min = 0, max = 0, por = 0;
    XDisplayKeycodes(d_, &min, &max);
    KeySym* m = XGetKeyboardMapping(d_, static_cast<KeyCode>(min), max - min + 1, &por);
    for (int k = max; k >= min && !libre_; --k) {
      bool vacia = true;
      for (int j = 0; j < por; ++j) vacia = vacia && m[(k - min) * por + j] == NoSymbol;
      if (vacia) libre_ = static_cast<KeyCode>(k);
    }
    XFree(m);
  }
  ~TecladoRemapeado() {
    if (d_) XCloseDisplay(d_);
  }
  bool listo() const { return d_ && libre_; }
  void mapear(KeySym s) {
    XChangeKeyboardMapping(d_, libre_, 1, &s, 1);
    XSync(d_, False);
  }
  void tecla(Window w, bool press) {
    XEvent e{};
    e.xkey.type = press ? KeyPress : KeyRelease;
    e.xkey.display = d_;
    e.xkey.window = w;
    e.xkey.root = DefaultRootWindow(d_);
    e.xkey.time = CurrentTime;
    e.xkey.keycode = libre_;
    e.xkey.same_screen = True;
    XSendEvent(d_, w, True, press ? KeyPressMask : KeyReleaseMask, &e);
    XSync(d_, False);
  }

 private:
  Display* d_;
  KeyCode libre_ = 0;
};

// Characters the keymap lacks, typed through a spare key mapped to each in turn: the shell
// reads each changed mapping, and a key's release names the key its press named even when
// the mapping changed in between (a release that did not would never end the press).
TEST_F(X11Xvfb, CharactersTypedThroughAChangedKeymap) {
  auto s = pe::crear_shell_x11();
  ASSERT_TRUE(s.has_value()) << s.error();
  auto& shell = **s;
  auto w = shell.create_window({"teclado", 320, 200, false});
  ASSERT_TRUE(w.has_value());
  shell.show_window(*w);
  TecladoRemapeado otro;
  ASSERT_TRUE(otro.listo());
  const auto teclas = [](const std::vector<W>& g) { return de_tipo<W::KeyboardInput>(g); };
  std::vector<std::pair<pe::ShellKeyEvent, pe::ShellKeyEvent>> pares;  // (press, release)
  for (KeySym sym : {KeySym(0xf1) /* ñ */, KeySym(0x20ac) /* € */, KeySym(0x6d6) /* ж */}) {
    otro.mapear(sym);
    otro.tecla(static_cast<Window>(*w), true);
    auto p = teclas(hasta(shell, *w, [&](const std::vector<W>& g) { return !teclas(g).empty(); }));
    otro.mapear(NoSymbol);
    otro.tecla(static_cast<Window>(*w), false);
    auto r = teclas(hasta(shell, *w, [&](const std::vector<W>& g) { return !teclas(g).empty(); }));
    ASSERT_EQ(p.size(), 1u);
    ASSERT_EQ(r.size(), 1u);
    pares.emplace_back(p[0].event, r[0].event);
  }
  std::string texto;
  for (auto& [p, r] : pares) {
    EXPECT_TRUE(p.pressed);
    EXPECT_FALSE(r.pressed);
    EXPECT_EQ(r.logical, p.logical);
    texto += p.text.value_or("-");
  }
  EXPECT_EQ(texto, "ñ€ж");
}

// A Spanish keyboard's dead keys: the accent types nothing, the vowel after it types the
// accented vowel (and the key that ends a sequence carries its text, as the input methods'
// composing gave it).
TEST_F(X11Xvfb, DeadKeysComposeWithTheNextKey) {
  if (salida("setxkbmap -layout es && echo ok") != "ok\n") GTEST_SKIP() << "setxkbmap no disponible";
  const char* lc = std::getenv("LC_ALL");
  const std::optional<std::string> lc_previo = lc ? std::optional<std::string>(lc) : std::nullopt;
  ::setenv("LC_ALL", "es_ES.UTF-8", 1);
  auto s = pe::crear_shell_x11();
  ASSERT_TRUE(s.has_value()) << s.error();
  auto& shell = **s;
  auto w = shell.create_window({"acentos", 320, 200, false});
  ASSERT_TRUE(w.has_value());
  shell.show_window(*w);
  std::vector<pe::PlatformEvent> evs;
  (void)mientras_sirve(shell, evs, "xdotool key --window " + wid(*w) + " dead_acute a dead_diaeresis u e");
  if (lc_previo) ::setenv("LC_ALL", lc_previo->c_str(), 1);
  else ::unsetenv("LC_ALL");
  std::vector<W> got;
  for (auto& e : evs)
    if (auto* v = std::get_if<pe::PlatformEvent::Window>(&e.v); v && v->id == *w) got.push_back(v->event);
  const auto presses = [](const std::vector<W>& g) {
    std::size_t n = 0;
    for (auto& k : de_tipo<W::KeyboardInput>(g)) n += k.event.pressed;
    return n;
  };
  const std::size_t ya = presses(got);
  for (auto& e : hasta(shell, *w, [&](const std::vector<W>& g) { return ya + presses(g) >= 5; })) got.push_back(e);
  std::vector<std::string> pulsadas;  // key presses: logical key (or Dead) and text
  for (auto& k : de_tipo<W::KeyboardInput>(got))
    if (k.event.pressed)
      pulsadas.push_back((k.event.logical.kind == pe::ShellKey::Kind::Dead ? "Dead:" : k.event.logical.text + ":") +
                         k.event.text.value_or("-"));
  const std::vector<std::string> esperado = {"Dead:-", "a:á", "Dead:-", "u:ü", "e:e"};
  EXPECT_EQ(pulsadas, esperado);
}

TEST_F(X11Xvfb, ButtonsWheelAndCloseRequest) {
  auto s = pe::crear_shell_x11();
  ASSERT_TRUE(s.has_value()) << s.error();
  auto& shell = **s;
  auto w = shell.create_window({"raton", 320, 200, false});
  ASSERT_TRUE(w.has_value());
  shell.show_window(*w);
  (void)salida("xdotool mousemove --window " + wid(*w) + " 30 40 click 1 click 4 click 5 click 6 click 7 click 3");
  auto got = hasta(shell, *w, [](const std::vector<W>& g) { return de_tipo<W::MouseInput>(g).size() >= 4; });
  auto botones = de_tipo<W::MouseInput>(got);
  ASSERT_EQ(botones.size(), 4u);
  EXPECT_EQ(botones[0].button, pe::BotonRaton::Left);
  EXPECT_TRUE(botones[0].pressed);
  EXPECT_FALSE(botones[1].pressed);
  EXPECT_EQ(botones[2].button, pe::BotonRaton::Right);
  auto ruedas = de_tipo<W::MouseWheel>(got);
  ASSERT_EQ(ruedas.size(), 4u);  // presses only
  const double esperado[4][2] = {{0, 1}, {0, -1}, {-1, 0}, {1, 0}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(ruedas[i].lines);
    EXPECT_EQ(ruedas[i].dx, esperado[i][0]) << i;
    EXPECT_EQ(ruedas[i].dy, esperado[i][1]) << i;
  }
  auto pos = de_tipo<W::CursorMoved>(got);
  ASSERT_FALSE(pos.empty());
  EXPECT_EQ(pos.back().x, 30.0);
  EXPECT_EQ(pos.back().y, 40.0);

  // A window manager's close button: WM_DELETE_WINDOW from another client.
  Display* otro = XOpenDisplay(nullptr);
  ASSERT_NE(otro, nullptr);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = static_cast<Window>(*w);
  e.xclient.message_type = XInternAtom(otro, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(otro, "WM_DELETE_WINDOW", False));
  XSendEvent(otro, static_cast<Window>(*w), False, NoEventMask, &e);
  XCloseDisplay(otro);
  auto cierre = hasta(shell, *w, [](const std::vector<W>& g) { return !de_tipo<W::CloseRequested>(g).empty(); });
  EXPECT_EQ(de_tipo<W::CloseRequested>(cierre).size(), 1u);
}

// Once the shell has waited idle, the pointer comes through XInput 2: buttons, wheel steps of a device without scroll valuators (xdotool's) and
// positions are told as the core events told them, each once.
TEST_F(X11Xvfb, PointerThroughXInput2AfterTheFirstIdleWait) {
  auto s = pe::crear_shell_x11();
  ASSERT_TRUE(s.has_value()) << s.error();
  auto& shell = **s;
  auto w = shell.create_window({"xi2", 320, 200, false});
  ASSERT_TRUE(w.has_value());
  shell.show_window(*w);
  // Idle once: XInput 2 is turned on (the loading test sees its library come then).
  std::vector<pe::PlatformEvent> evs;
  shell.pump(evs);
  shell.wait(std::chrono::milliseconds(10));
  // The middle button last: anything told twice would come before its release.
  (void)salida("xdotool mousemove --window " + wid(*w) + " 30 40 click 1 click 4 click 5 click 7 click 3 click 2");
  auto got = hasta(shell, *w, [](const std::vector<W>& g) {
    auto b = de_tipo<W::MouseInput>(g);
    return !b.empty() && b.back().button == pe::BotonRaton::Middle && !b.back().pressed;
  });
  std::vector<std::pair<pe::BotonRaton, bool>> botones;
  for (auto& b : de_tipo<W::MouseInput>(got)) botones.emplace_back(b.button, b.pressed);
  const std::vector<std::pair<pe::BotonRaton, bool>> botones_esperados = {
      {pe::BotonRaton::Left, true},  {pe::BotonRaton::Left, false},  {pe::BotonRaton::Right, true},
      {pe::BotonRaton::Right, false}, {pe::BotonRaton::Middle, true}, {pe::BotonRaton::Middle, false}};
  EXPECT_EQ(botones, botones_esperados);
  std::vector<std::tuple<bool, double, double>> ruedas;
  for (auto& r : de_tipo<W::MouseWheel>(got)) ruedas.emplace_back(r.lines, r.dx, r.dy);
  const std::vector<std::tuple<bool, double, double>> ruedas_esperadas = {{true, 0, 1}, {true, 0, -1}, {true, 1, 0}};
  EXPECT_EQ(ruedas, ruedas_esperadas);
  std::vector<std::pair<double, double>> pos;
  for (auto& p : de_tipo<W::CursorMoved>(got)) pos.emplace_back(p.x, p.y);
  ASSERT_FALSE(pos.empty());
  EXPECT_EQ(pos.back(), std::make_pair(30.0, 40.0));
  EXPECT_EQ(std::count(pos.begin(), pos.end(), pos.back()), 1);
}

// Entering, moving and pressing at one spot are separate X events: the position is told
// once, and again only when it changes (each repeat would be one more pass of the loop).
TEST_F(X11Xvfb, PointerPositionToldOncePerSpot) {
  auto s = pe::crear_shell_x11();
  ASSERT_TRUE(s.has_value()) << s.error();
  auto& shell = **s;
  auto w = shell.create_window({"puntero", 320, 200, false});
  ASSERT_TRUE(w.has_value());
  (void)salida("xdotool mousemove 0 0");  // outside the window (which is centred)
  shell.show_window(*w);
  (void)salida("xdotool mousemove --window " + wid(*w) + " 30 40 click 1 mousemove --window " +
               wid(*w) + " 30 40 mousemove --window " + wid(*w) + " 31 40");
  auto got = hasta(shell, *w, [](const std::vector<W>& g) {
    auto p = de_tipo<W::CursorMoved>(g);
    return !p.empty() && p.back().x == 31.0;
  });
  std::vector<std::pair<double, double>> pos;
  for (auto& p : de_tipo<W::CursorMoved>(got)) pos.emplace_back(p.x, p.y);
  const std::vector<std::pair<double, double>> esperado = {{30, 40}, {31, 40}};
  EXPECT_EQ(pos, esperado);
  EXPECT_EQ(de_tipo<W::MouseInput>(got).size(), 2u);
}

TEST_F(X11Xvfb, ClipboardServedToOthersAndReadFromThem) {
  auto s = pe::crear_shell_x11();
  ASSERT_TRUE(s.has_value()) << s.error();
  auto& shell = **s;
  auto w = shell.create_window({"portapapeles", 320, 200, false});
  ASSERT_TRUE(w.has_value());
  std::vector<pe::PlatformEvent> evs;
  ASSERT_TRUE(shell.set_clipboard("texto copiado · ñ"));
  EXPECT_EQ(shell.clipboard(), std::optional<std::string>("texto copiado · ñ"));
  EXPECT_EQ(mientras_sirve(shell, evs, "timeout 10 xclip -o -selection clipboard"), "texto copiado · ñ");
  EXPECT_EQ(mientras_sirve(shell, evs, "timeout 10 xclip -o -selection clipboard -t TARGETS"),
            "TARGETS\nUTF8_STRING\nSTRING\nTEXT\n");
  // Another client takes the clipboard (xclip serves it from the background until it loses
  // it again, or the server ends).
  (void)salida("printf 'de otro · €' | xclip -selection clipboard -i >/dev/null 2>&1 &");
  std::optional<std::string> leido;
  for (int i = 0; i < 100 && leido != std::optional<std::string>("de otro · €"); ++i) {
    leido = shell.clipboard();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(leido, std::optional<std::string>("de otro · €"));
  ASSERT_TRUE(shell.set_clipboard("otra vez propio"));  // xclip ends
  EXPECT_EQ(shell.clipboard(), std::optional<std::string>("otra vez propio"));
}

// A text of `n` bytes, no two of its lines alike, with characters of one to three bytes.
std::string texto_grande(std::size_t n) {
  std::string t;
  t.reserve(n + 64);
  for (std::size_t i = 0; t.size() < n; ++i) t += "línea " + std::to_string(i) + " · €\n";
  t.resize(n);
  return t;
}

// Larger than one request carries: another client's clipboard read in pieces (xclip offers
// pieces above a quarter of the request limit), and ours served in pieces to it.
TEST_F(X11Xvfb, LargeClipboardsTravelInPieces) {
  auto s = pe::crear_shell_x11();
  ASSERT_TRUE(s.has_value()) << s.error();
  auto& shell = **s;
  auto w = shell.create_window({"portapapeles grande", 320, 200, false});
  ASSERT_TRUE(w.has_value());
  Display* otro = XOpenDisplay(nullptr);
  ASSERT_NE(otro, nullptr);
  const std::size_t tope = static_cast<std::size_t>(XExtendedMaxRequestSize(otro)) * 4;
  XCloseDisplay(otro);
  ASSERT_GT(tope, 0u);

  const std::string suyo = texto_grande(tope / 2 + 17);
  const std::string archivo = ::testing::TempDir() + "portapapeles_grande_" + std::to_string(::getpid());
  {
    FILE* f = std::fopen(archivo.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(suyo.data(), 1, suyo.size(), f), suyo.size());
    std::fclose(f);
  }
  (void)salida("xclip -selection clipboard -i '" + archivo + "' >/dev/null 2>&1 &");
  std::optional<std::string> leido;
  const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!(leido && leido->size() == suyo.size()) && std::chrono::steady_clock::now() < fin) {
    leido = shell.clipboard();
    if (!(leido && leido->size() == suyo.size())) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::remove(archivo.c_str());
  ASSERT_TRUE(leido.has_value());
  EXPECT_EQ(leido->size(), suyo.size());
  EXPECT_TRUE(*leido == suyo);  // byte for byte (not printed: megabytes)

  const std::string nuestro = texto_grande(tope + 12345);
  ASSERT_TRUE(shell.set_clipboard(nuestro));  // xclip ends
  std::vector<pe::PlatformEvent> evs;
  const std::string servido = mientras_sirve(shell, evs, "timeout 20 xclip -o -selection clipboard");
  EXPECT_EQ(servido.size(), nuestro.size());
  EXPECT_TRUE(servido == nuestro);
  // The transfer over, the next request is served too.
  EXPECT_EQ(mientras_sirve(shell, evs, "timeout 10 xclip -o -selection clipboard -t TARGETS"),
            "TARGETS\nUTF8_STRING\nSTRING\nTEXT\n");
}

// A drag source of our own, on its own connection and thread: it drags a URI list over
// `destino` and drops it (XDND version 5), serves the list when asked, and keeps what the
// window answered.
struct OrigenXdnd {
  int aceptado = -1;     // XdndStatus l[1] bit 0; -1 before it came
  int terminado = -1;    // XdndFinished l[1] bit 0; -1 before it came
  Atom accion = None;    // XdndFinished l[2]
  std::string accion_nombre;
  bool lista_pedida = false;

  void arrastrar(Window destino, const std::string& lista) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return;
    auto at = [&](const char* n) { return XInternAtom(d, n, False); };
    const Window src = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(d, at("XdndSelection"), src, CurrentTime);
    auto enviar = [&](const char* tipo, long l1, long l2, long l3, long l4) {
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = destino;
      e.xclient.message_type = at(tipo);
      e.xclient.format = 32;
      e.xclient.data.l[0] = static_cast<long>(src);
      e.xclient.data.l[1] = l1;
      e.xclient.data.l[2] = l2;
      e.xclient.data.l[3] = l3;
      e.xclient.data.l[4] = l4;
      XSendEvent(d, destino, False, NoEventMask, &e);
      XFlush(d);
    };
    enviar("XdndEnter", 5L << 24, static_cast<long>(at("text/uri-list")), 0, 0);
    enviar("XdndPosition", 0, (20L << 16) | 20L, CurrentTime, static_cast<long>(at("XdndActionCopy")));
    const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool soltado = false;
    while (terminado < 0 && std::chrono::steady_clock::now() < fin) {
      if (XPending(d) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == ClientMessage && e.xclient.message_type == at("XdndStatus")) {
        aceptado = static_cast<int>(e.xclient.data.l[1] & 1);
        if (!soltado) enviar("XdndDrop", 0, CurrentTime, 0, 0);
        soltado = true;
      } else if (e.type == ClientMessage && e.xclient.message_type == at("XdndFinished")) {
        terminado = static_cast<int>(e.xclient.data.l[1] & 1);
        accion = static_cast<Atom>(e.xclient.data.l[2]);
        if (accion != None) {
          char* n = XGetAtomName(d, accion);
          accion_nombre = n;
          XFree(n);
        }
      } else if (e.type == SelectionRequest) {
        const auto& r = e.xselectionrequest;
        XEvent resp{};
        resp.xselection.type = SelectionNotify;
        resp.xselection.requestor = r.requestor;
        resp.xselection.selection = r.selection;
        resp.xselection.target = r.target;
        resp.xselection.time = r.time;
        resp.xselection.property = None;
        if (r.target == at("text/uri-list")) {
          lista_pedida = true;
          XChangeProperty(d, r.requestor, r.property, r.target, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(lista.data()), static_cast<int>(lista.size()));
          resp.xselection.property = r.property;
        }
        XSendEvent(d, r.requestor, False, NoEventMask, &resp);
        XFlush(d);
      }
    }
    XDestroyWindow(d, src);
    XCloseDisplay(d);
  }
};

// Files dropped by another client arrive as their local paths, one event each, in order:
// URIs decoded (spaces, UTF-8, a percent sign), this host's name or localhost dropped,
// comments, URIs of other schemes, another host's files and a NUL in a path skipped, lines
// ended by CRLF or by nothing; the source is told the drop was taken as a copy.
TEST_F(X11Xvfb, DroppedFilesArriveAsTheirPaths) {
  auto s = pe::crear_shell_x11();
  ASSERT_TRUE(s.has_value()) << s.error();
  auto& shell = **s;
  auto w = shell.create_window({"soltar", 320, 200, false});
  ASSERT_TRUE(w.has_value());
  shell.show_window(*w);
  EXPECT_NE(salida("xprop -id " + wid(*w) + " XdndAware").find("XdndAware(ATOM) = "), std::string::npos);
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  const std::string lista =
      "file:///tmp/con%20espacios/un%20archivo.txt\r\n"
      "file://otra-maquina.invalid/tmp/de%20otra\r\n"
      "file:///tmp/con%00nulo\r\n"
      "file://" + std::string(host) + "/tmp/de%20esta\r\n"
      "# un comentario\r\n"
      "file:///tmp/%C3%B1and%C3%BA/%E2%82%AC%20y%20%D0%B6.md\r\n"
      "https://ejemplo.invalid/no-es-local\r\n"
      "file://localhost/tmp/100%25%2Blleno\r\n"
      "file:///tmp/sin%20fin%20de%20l%C3%ADnea";
  OrigenXdnd origen;
  std::thread t([&] { origen.arrastrar(static_cast<Window>(*w), lista); });
  auto got = hasta(shell, *w, [](const std::vector<W>& g) { return de_tipo<W::DroppedFile>(g).size() >= 5; });
  t.join();
  std::vector<std::string> rutas;
  for (auto& d : de_tipo<W::DroppedFile>(got)) rutas.push_back(d.path.string());
  const std::vector<std::string> esperado = {"/tmp/con espacios/un archivo.txt", "/tmp/de esta", "/tmp/ñandú/€ y ж.md",
                                             "/tmp/100%+lleno", "/tmp/sin fin de línea"};
  EXPECT_EQ(rutas, esperado);
  EXPECT_TRUE(origen.lista_pedida);
  EXPECT_EQ(origen.aceptado, 1);
  EXPECT_EQ(origen.terminado, 1);
  EXPECT_EQ(origen.accion_nombre, "XdndActionCopy");
}

// The pointer's image as the server shows it (XFixes): size, hot spot and ARGB pixels.
struct ImagenCursor {
  int w = 0, h = 0, xhot = 0, yhot = 0;
  std::vector<std::uint32_t> px;
  bool operator==(const ImagenCursor&) const = default;
};
std::optional<ImagenCursor> cursor_en_pantalla(Display* d) {
  XFixesCursorImage* i = XFixesGetCursorImage(d);
  if (!i) return std::nullopt;
  ImagenCursor r{i->width, i->height, i->xhot, i->yhot, {}};
  for (int k = 0; k < i->width * i->height; ++k) r.px.push_back(static_cast<std::uint32_t>(i->pixels[k]));
  XFree(i);
  return r;
}

// Waits, serving the shell, until the pointer shows `esperada` (or 5 s); returns what it showed last.
std::optional<ImagenCursor> hasta_cursor(pe::Shell& shell, Display* d, const ImagenCursor& esperada) {
  std::optional<ImagenCursor> vista;
  const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while ((vista = cursor_en_pantalla(d)) != esperada && std::chrono::steady_clock::now() < fin) {
    std::vector<pe::PlatformEvent> evs;
    shell.wait(std::chrono::milliseconds(20));
    shell.pump(evs);
  }
  return vista;
}

// What a window of the shell shows when another client gives it the core font's `glifo`.
ImagenCursor cursor_de_fuente(Display* d, Window w, unsigned glifo) {
  const Cursor c = XCreateFontCursor(d, glifo);
  XDefineCursor(d, w, c);
  XSync(d, False);
  auto r = cursor_en_pantalla(d);
  XFreeCursor(d, c);
  return r.value_or(ImagenCursor{});
}

// A shell's window, shown, with the pointer over it, and a second client that reads the
// pointer's image.
struct VentanaConCursor {
  std::unique_ptr<pe::Shell> shell;
  pe::WindowId w = 0;
  Display* otro = nullptr;
  bool abrir() {
    auto s = pe::crear_shell_x11();
    if (!s) return false;
    shell = std::move(*s);
    auto v = shell->create_window({"cursores", 320, 200, false});
    if (!v) return false;
    w = *v;
    shell->show_window(w);
    (void)salida("xdotool mousemove --window " + wid(w) + " 50 50");
    otro = XOpenDisplay(nullptr);
    int ev = 0, err = 0;
    return otro && XFixesQueryExtension(otro, &ev, &err);
  }
  ~VentanaConCursor() {
    if (otro) XCloseDisplay(otro);
  }
};

// With a cursor theme (the system's default one) the window shows the theme's image of the
// icon's own name, not the one of the nearest core glyph (which Xlib takes from the theme
// too): zoom-in is not the theme's plus, not-allowed not its X.
TEST_F(X11Xvfb, CursorsComeFromTheThemeByTheirOwnNames) {
  VentanaConCursor v;
  ASSERT_TRUE(v.abrir());
  struct Caso {
    pe::CursorIcon icono;
    const char* nombre;
    unsigned glifo;
  };
  for (const Caso& c : {Caso{pe::CursorIcon::ZoomIn, "zoom-in", XC_plus},
                        Caso{pe::CursorIcon::NotAllowed, "not-allowed", XC_X_cursor}}) {
    XcursorImages* tema = XcursorLibraryLoadImages(c.nombre, XcursorGetTheme(v.otro), XcursorGetDefaultSize(v.otro));
    if (!tema) GTEST_SKIP() << "no hay tema de cursores con " << c.nombre;
    const XcursorImage* t = tema->images[0];
    ImagenCursor esperada{static_cast<int>(t->width), static_cast<int>(t->height), static_cast<int>(t->xhot),
                          static_cast<int>(t->yhot),
                          std::vector<std::uint32_t>(t->pixels, t->pixels + t->width * t->height)};
    XcursorImagesDestroy(tema);
    EXPECT_NE(cursor_de_fuente(v.otro, static_cast<Window>(v.w), c.glifo), esperada) << c.nombre;
    v.shell->set_cursor(v.w, c.icono);
    EXPECT_EQ(hasta_cursor(*v.shell, v.otro, esperada), esperada) << c.nombre;
  }
}

// Without a cursor theme (XCURSOR_PATH on an empty folder, read once per process by the
// theme's library: so in a process of its own) the core cursor font's glyphs are shown,
// also for an icon no core name stands for (zoom-in).
TEST_F(X11Xvfb, CursorsWithoutAThemeComeFromTheCoreFont) {
  if (!std::getenv("PINTRA_PRUEBA_SIN_TEMA")) {
    const std::string vacia = ::testing::TempDir() + "sin_cursores_" + std::to_string(::getpid());
    ASSERT_EQ(::mkdir(vacia.c_str(), 0700), 0);
    const std::string cmd = "PINTRA_PRUEBA_SIN_TEMA=1 XCURSOR_PATH='" + vacia +
                            "' /proc/" + std::to_string(::getpid()) +
                            "/exe --gtest_filter=X11Xvfb.CursorsWithoutAThemeComeFromTheCoreFont >&2";
    const int r = std::system(cmd.c_str());
    ::rmdir(vacia.c_str());
    EXPECT_EQ(r, 0);
    return;
  }
  VentanaConCursor v;
  ASSERT_TRUE(v.abrir());
  const auto mas = cursor_de_fuente(v.otro, static_cast<Window>(v.w), XC_plus);
  const auto texto = cursor_de_fuente(v.otro, static_cast<Window>(v.w), XC_xterm);
  ASSERT_NE(mas, texto);
  v.shell->set_cursor(v.w, pe::CursorIcon::ZoomIn);
  EXPECT_EQ(hasta_cursor(*v.shell, v.otro, mas), mas);
  v.shell->set_cursor(v.w, pe::CursorIcon::Text);
  EXPECT_EQ(hasta_cursor(*v.shell, v.otro, texto), texto);
}

// The desktop's scale (Xft.dpi in the root's resources, as xrdb writes them) is read at start
// and followed: each change of the value is told to every window, once; a change of other
// resources, or to the same value, is not.
TEST_F(X11Xvfb, ScaleFollowsTheDesktopsResources) {
  Display* otro = XOpenDisplay(nullptr);
  ASSERT_NE(otro, nullptr);
  const Atom rm = XInternAtom(otro, "RESOURCE_MANAGER", False);
  auto recursos = [&](const std::string& t) {
    XChangeProperty(otro, DefaultRootWindow(otro), rm, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(t.data()), static_cast<int>(t.size()));
    XSync(otro, False);
  };
  recursos("Xft.dpi:\t144\n");  // before the shell: its starting scale, not a change
  auto s = pe::crear_shell_x11();
  ASSERT_TRUE(s.has_value()) << s.error();
  auto& shell = **s;
  auto a = shell.create_window({"escala a", 320, 200, false});
  auto b = shell.create_window({"escala b", 320, 200, false});
  ASSERT_TRUE(a && b);
  shell.show_window(*a);
  shell.show_window(*b);
  std::vector<std::pair<pe::WindowId, double>> escalas;
  // Served until `n` scale events came (or 5 s): a change that should tell nothing is
  // followed by one that does, and shows up in the list ahead of it if it told something.
  auto servir = [&](std::size_t n) {
    const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (escalas.size() < n && std::chrono::steady_clock::now() < fin) {
      std::vector<pe::PlatformEvent> evs;
      shell.wait(std::chrono::milliseconds(20));
      shell.pump(evs);
      for (auto& e : evs)
        if (auto* v = std::get_if<pe::PlatformEvent::Window>(&e.v))
          if (auto* f = std::get_if<W::ScaleFactorChanged>(&v->event.v)) escalas.emplace_back(v->id, f->scale);
    }
  };
  recursos("Xft.antialias:\t1\nXft.dpi:\t144\n");  // the same scale
  recursos("Xft.antialias:\t1\nXft.dpi:\t192\n");
  servir(2);
  recursos("Xft.antialias:\t1\n");  // none set: 1
  servir(4);
  XCloseDisplay(otro);
  const std::vector<std::pair<pe::WindowId, double>> esperado = {{*a, 2.0}, {*b, 2.0}, {*a, 1.0}, {*b, 1.0}};
  EXPECT_EQ(escalas, esperado);
}

// A window's size is asked in logical pixels: the shell makes it at the desktop's scale as the
// shell found it, on the server as in the size it tells, centred on the screen; a window made
// after the scale changed has the new one.
TEST_F(X11Xvfb, WindowsAreMadeAtTheDesktopsScale) {
  Display* otro = XOpenDisplay(nullptr);
  ASSERT_NE(otro, nullptr);
  const Atom rm = XInternAtom(otro, "RESOURCE_MANAGER", False);
  auto recursos = [&](const std::string& t) {
    if (t.empty()) XDeleteProperty(otro, DefaultRootWindow(otro), rm);
    else
      XChangeProperty(otro, DefaultRootWindow(otro), rm, XA_STRING, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(t.data()), static_cast<int>(t.size()));
    XSync(otro, False);
  };
  // The geometry the server holds for `id`: x, y, width, height.
  auto geometria = [&](pe::WindowId id) {
    Window raiz = 0;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, borde = 0, prof = 0;
    XGetGeometry(otro, static_cast<Window>(id), &raiz, &x, &y, &w, &h, &borde, &prof);
    return std::array<long, 4>{x, y, w, h};
  };
  // Asked logical size, physical size made.
  struct Caso { std::string recursos; std::uint32_t lw, lh, w, h; };
  const Caso casos[] = {
      {"", 320, 200, 320, 200},
      {"Xft.dpi:\t96\n", 320, 200, 320, 200},
      {"Xft.dpi:\t192\n", 320, 200, 640, 400},
      {"Xft.antialias:\t1\nXft.dpi:\t144\n", 320, 200, 480, 300},
      {"Xft.dpi:\t120\n", 320, 200, 400, 250},
      // Larger than the screen: at its top-left corner.
      {"Xft.dpi:\t192\n", 1000, 600, 2000, 1200},
      {"", 1700, 900, 1700, 900},
  };
  const int ancho = DisplayWidth(otro, DefaultScreen(otro)), alto = DisplayHeight(otro, DefaultScreen(otro));
  for (const auto& c : casos) {
    recursos(c.recursos);
    auto s = pe::crear_shell_x11();
    ASSERT_TRUE(s.has_value()) << s.error();
    auto w = (*s)->create_window({"escala", c.lw, c.lh, false});
    ASSERT_TRUE(w.has_value()) << w.error();
    EXPECT_EQ((*s)->inner_size(*w), std::make_pair(c.w, c.h)) << c.recursos << c.lw;
    (*s)->show_window(*w);
    const std::array<long, 4> esperado{std::max(0L, (ancho - long(c.w)) / 2), std::max(0L, (alto - long(c.h)) / 2),
                                       c.w, c.h};
    EXPECT_EQ(geometria(*w), esperado) << c.recursos << c.lw;
  }
  // A scale told while the shell runs applies to the windows made afterwards.
  recursos("");
  auto s = pe::crear_shell_x11();
  ASSERT_TRUE(s.has_value()) << s.error();
  auto& shell = **s;
  auto a = shell.create_window({"antes", 320, 200, false});
  ASSERT_TRUE(a.has_value());
  shell.show_window(*a);
  recursos("Xft.dpi:\t192\n");
  auto r = hasta(shell, *a, [](const std::vector<W>& g) { return !de_tipo<W::ScaleFactorChanged>(g).empty(); });
  ASSERT_EQ(de_tipo<W::ScaleFactorChanged>(r).size(), 1u);
  auto b = shell.create_window({"después", 320, 200, false});
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(shell.inner_size(*a), std::make_pair(320u, 200u));
  EXPECT_EQ(shell.inner_size(*b), std::make_pair(640u, 400u));
  shell.show_window(*b);  // the server has the window once it is mapped
  EXPECT_EQ(geometria(*b)[2], 640);
  XCloseDisplay(otro);
}

// An X event that becomes no window event (here a wheel button's release) is handled inside
// the wait, which goes on sleeping: the loop is not woken for an empty pass.
TEST_F(X11Xvfb, EventsThatTranslateToNothingDoNotEndAWait) {
  auto s = pe::crear_shell_x11();
  ASSERT_TRUE(s.has_value()) << s.error();
  auto& shell = **s;
  auto w = shell.create_window({"quieta", 320, 200, false});
  ASSERT_TRUE(w.has_value());
  shell.show_window(*w);
  (void)salida("xdotool mousemove --window " + wid(*w) + " 50 50 mousedown 5");
  (void)hasta(shell, *w, [](const std::vector<W>& g) { return !de_tipo<W::MouseWheel>(g).empty(); });
  std::vector<pe::PlatformEvent> evs;
  shell.pump(evs);
  (void)salida("xdotool mouseup 5");
  const auto t0 = std::chrono::steady_clock::now();
  shell.wait(std::chrono::milliseconds(300));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
  evs.clear();
  shell.pump(evs);
  EXPECT_TRUE(evs.empty());
}

TEST_F(X11Xvfb, WakesAreNeverLost) {
  auto s = pe::crear_shell_x11();
  ASSERT_TRUE(s.has_value()) << s.error();
  auto& shell = **s;
  shell.wake();
  shell.wait(std::nullopt);  // returns at once
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    shell.wake();
  });
  shell.wait(std::nullopt);
  t.join();
  const auto t0 = std::chrono::steady_clock::now();
  shell.wait(std::chrono::milliseconds(30));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(30));
}

// A key typed by another client while the shell's own wait talks to the server (its first
// idle wait sets up smooth scrolling, asking the server a few things) is read into Xlib's
// queue along with a reply, where a poll on the connection no longer sees it: that wait
// must end for it all the same, or the key waits for the next event, maybe for ever.
// The other client types it from Xlib's after-function on the shell's connection, which
// runs right after each request the wait makes there.
namespace {
struct TecleoEnMedio {
  Display* otro = nullptr;
  Window destino = 0;
  KeyCode tecla = 0;
  bool pendiente = false;
};
TecleoEnMedio g_en_medio;
int teclear_en_medio(Display*) {
  auto& t = g_en_medio;
  if (!t.pendiente) return 0;
  t.pendiente = false;
  for (bool press : {true, false}) {
    XEvent e{};
    e.xkey.type = press ? KeyPress : KeyRelease;
    e.xkey.display = t.otro;
    e.xkey.window = t.destino;
    e.xkey.root = DefaultRootWindow(t.otro);
    e.xkey.time = CurrentTime;
    e.xkey.keycode = t.tecla;
    e.xkey.same_screen = True;
    XSendEvent(t.otro, t.destino, True, press ? KeyPressMask : KeyReleaseMask, &e);
  }
  // Once the other client has its reply, the server has written the key to the shell.
  XSync(t.otro, False);
  return 0;
}
}  // namespace

TEST_F(X11Xvfb, AKeyReadAlongWithTheWaitsOwnRepliesEndsThatWait) {
  auto s = pe::crear_shell_x11();
  ASSERT_TRUE(s.has_value()) << s.error();
  auto& shell = **s;
  auto w = shell.create_window({"en medio", 320, 200, false});
  ASSERT_TRUE(w.has_value());
  shell.show_window(*w);
  std::vector<pe::PlatformEvent> evs;
  shell.pump(evs);
  Display* propio = static_cast<Display*>(shell.x11_handles(*w)->display);
  std::unique_ptr<Display, int (*)(Display*)> otro(XOpenDisplay(nullptr), XCloseDisplay);
  ASSERT_TRUE(otro);
  g_en_medio = {otro.get(), static_cast<Window>(*w), XKeysymToKeycode(otro.get(), XK_o), true};
  ASSERT_NE(g_en_medio.tecla, 0);
  auto previa = XSetAfterFunction(propio, teclear_en_medio);
  auto espera = std::async(std::launch::async, [&] { shell.wait(std::nullopt); });
  // A generous bound on a wait that must end at once: a shell that missed the key sleeps on.
  const bool termino = espera.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  if (!termino) shell.wake();
  espera.get();
  XSetAfterFunction(propio, previa);
  EXPECT_FALSE(g_en_medio.pendiente) << "the wait made no request on its connection";
  EXPECT_TRUE(termino) << "the key read along with a reply did not end the wait";
  evs.clear();
  shell.pump(evs);
  std::vector<pe::ShellKeyEvent> keys;
  for (auto& e : evs)
    if (auto* v = std::get_if<pe::PlatformEvent::Window>(&e.v); v && v->id == *w)
      if (auto* k = std::get_if<W::KeyboardInput>(&v->event.v)) keys.push_back(k->event);
  const std::vector<pe::ShellKeyEvent> esperado = {{pe::ShellKey::caracter("o"), "o", true, false},
                                                    {pe::ShellKey::caracter("o"), std::nullopt, false, false}};
  EXPECT_EQ(keys, esperado);
}

TEST_F(X11Xvfb, SignalsBecomeQuitAndAWindowsCloseDoesNot) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    auto s = pe::crear_shell_x11();
    ASSERT_TRUE(s.has_value()) << s.error();
    auto& shell = **s;
    auto w = shell.create_window({"sonda", 320, 200, false});
    ASSERT_TRUE(w.has_value());
    shell.show_window(*w);
    shell.destroy_window(*w);
    std::vector<pe::PlatformEvent> evs;
    shell.wait(std::chrono::milliseconds(50));
    shell.pump(evs);
    for (auto& e : evs) EXPECT_FALSE(std::holds_alternative<pe::PlatformEvent::Quit>(e.v));
    ASSERT_EQ(::raise(sig), 0);
    shell.wait(std::nullopt);  // the signal ends an untimed wait
    evs.clear();
    shell.pump(evs);
    ASSERT_FALSE(evs.empty()) << "signal " << sig;
    EXPECT_TRUE(std::holds_alternative<pe::PlatformEvent::Quit>(evs.back().v)) << "signal " << sig;
  }
  // The shell gone, the signals' default action is back.
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction sa{};
    ::sigaction(sig, nullptr, &sa);
    EXPECT_EQ(sa.sa_handler, SIG_DFL) << "signal " << sig;
  }
}
