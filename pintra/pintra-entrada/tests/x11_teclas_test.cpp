// The X11 shell's tables: keysyms to logical keys and text, core state to modifiers, core
// buttons to mouse buttons and wheel lines, cursor icons to cursor-font glyphs.
#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <limits>
#include <set>

#include "pintra_entrada/x11_teclas.hpp"

namespace pe = pintra_entrada;
namespace x11 = pintra_entrada::x11;

TEST(X11Teclas, NamedKeysByKeysym) {
  struct Caso { std::uint32_t keysym; pe::ShellNamed named; };
  const Caso casos[] = {
      {XKB_KEY_Return, pe::ShellNamed::Enter},       {XKB_KEY_KP_Enter, pe::ShellNamed::Enter},
      {XKB_KEY_Escape, pe::ShellNamed::Escape},      {XKB_KEY_BackSpace, pe::ShellNamed::Backspace},
      {XKB_KEY_Tab, pe::ShellNamed::Tab},            {XKB_KEY_ISO_Left_Tab, pe::ShellNamed::Tab},
      {XKB_KEY_space, pe::ShellNamed::Space},        {XKB_KEY_Delete, pe::ShellNamed::Delete},
      {XKB_KEY_Insert, pe::ShellNamed::Insert},      {XKB_KEY_Home, pe::ShellNamed::Home},
      {XKB_KEY_End, pe::ShellNamed::End},            {XKB_KEY_Prior, pe::ShellNamed::PageUp},
      {XKB_KEY_Next, pe::ShellNamed::PageDown},      {XKB_KEY_Up, pe::ShellNamed::ArrowUp},
      {XKB_KEY_Down, pe::ShellNamed::ArrowDown},     {XKB_KEY_Left, pe::ShellNamed::ArrowLeft},
      {XKB_KEY_Right, pe::ShellNamed::ArrowRight},   {XKB_KEY_Shift_L, pe::ShellNamed::Shift},
      {XKB_KEY_Shift_R, pe::ShellNamed::Shift},      {XKB_KEY_Control_R, pe::ShellNamed::Control},
      {XKB_KEY_Alt_L, pe::ShellNamed::Alt},          {XKB_KEY_ISO_Level3_Shift, pe::ShellNamed::Alt},
      {XKB_KEY_Super_L, pe::ShellNamed::Super},      {XKB_KEY_Meta_R, pe::ShellNamed::Super},
      {XKB_KEY_Caps_Lock, pe::ShellNamed::CapsLock}, {XKB_KEY_F1, pe::ShellNamed::F1},
      {XKB_KEY_F7, pe::ShellNamed::F7},              {XKB_KEY_F12, pe::ShellNamed::F12},
      {XKB_KEY_F13, pe::ShellNamed::Other},          {XKB_KEY_Print, pe::ShellNamed::Other},
      {XKB_KEY_KP_7, pe::ShellNamed::Other},         {XKB_KEY_KP_Home, pe::ShellNamed::Other},
      {XKB_KEY_XF86AudioMute, pe::ShellNamed::Other},
  };
  for (const auto& c : casos)
    EXPECT_EQ(x11::tecla_de_keysym(c.keysym), pe::ShellKey::nombrada(c.named)) << std::hex << c.keysym;
}

TEST(X11Teclas, CharacterDeadAndUnidentifiedKeys) {
  struct Caso { std::uint32_t keysym; const char* text; };
  const Caso casos[] = {
      {XKB_KEY_a, "a"}, {XKB_KEY_A, "A"}, {XKB_KEY_1, "1"}, {XKB_KEY_slash, "/"}, {XKB_KEY_ntilde, "ñ"},
      {XKB_KEY_Cyrillic_zhe, "ж"}, {0x1000000 + 0x1F600, "\xF0\x9F\x98\x80"},  // a Unicode keysym
  };
  for (const auto& c : casos)
    EXPECT_EQ(x11::tecla_de_keysym(c.keysym), pe::ShellKey::caracter(c.text)) << std::hex << c.keysym;
  EXPECT_EQ(x11::tecla_de_keysym(XKB_KEY_dead_acute).kind, pe::ShellKey::Kind::Dead);
  auto u = x11::tecla_de_keysym(XKB_KEY_VoidSymbol);
  EXPECT_EQ(u.kind, pe::ShellKey::Kind::Unidentified);
  EXPECT_EQ(u.native, std::uint32_t{XKB_KEY_VoidSymbol});
}

TEST(X11Teclas, TextTypedAndWhatCtrlSwallows) {
  struct Caso { std::uint32_t keysym; bool ctrl; std::optional<std::string> text; };
  const Caso casos[] = {
      {XKB_KEY_a, false, "a"},        {XKB_KEY_A, false, "A"},          {XKB_KEY_space, false, " "},
      {XKB_KEY_eacute, false, "é"},   {XKB_KEY_EuroSign, false, "€"},   {XKB_KEY_KP_1, false, "1"},
      {XKB_KEY_a, true, std::nullopt}, {XKB_KEY_space, true, std::nullopt}, {XKB_KEY_5, true, std::nullopt},
      {XKB_KEY_slash, true, std::nullopt}, {XKB_KEY_1, true, "1"},      {XKB_KEY_eacute, true, "é"},
      {XKB_KEY_Return, false, std::nullopt}, {XKB_KEY_BackSpace, false, std::nullopt},
      {XKB_KEY_Tab, false, std::nullopt}, {XKB_KEY_Escape, false, std::nullopt},
      {XKB_KEY_Delete, false, std::nullopt}, {XKB_KEY_Left, false, std::nullopt},
      {XKB_KEY_Shift_L, false, std::nullopt},
  };
  for (const auto& c : casos)
    EXPECT_EQ(x11::texto_de_keysym(c.keysym, c.ctrl), c.text) << std::hex << c.keysym << " ctrl=" << c.ctrl;
}

TEST(X11Teclas, ModifiersAfterTheEvent) {
  constexpr std::uint32_t Shift = 0x01, Lock = 0x02, Control = 0x04, Mod1 = 0x08, Mod2 = 0x10, Mod4 = 0x40;
  struct Caso { std::uint32_t state; std::uint32_t keysym; bool pressed; pe::Modifiers m; };
  const Caso casos[] = {
      {0, XKB_KEY_a, true, {false, false, false, false}},
      {Lock | Mod2, XKB_KEY_a, true, {false, false, false, false}},  // locks are no modifiers
      {Shift | Control | Mod1 | Mod4, XKB_KEY_a, true, {true, true, true, true}},
      {0, XKB_KEY_Shift_L, true, {true, false, false, false}},       // the key itself counts
      {Shift, XKB_KEY_Shift_R, false, {false, false, false, false}},
      {0, XKB_KEY_Control_R, true, {false, true, false, false}},
      {Control, XKB_KEY_Control_L, false, {false, false, false, false}},
      {0, XKB_KEY_Alt_L, true, {false, false, true, false}},
      {Mod1 | Shift, XKB_KEY_Alt_R, false, {true, false, false, false}},
      {0, XKB_KEY_Super_L, true, {false, false, false, true}},
      {Mod4, XKB_KEY_Meta_L, false, {false, false, false, false}},
  };
  for (const auto& c : casos)
    EXPECT_EQ(x11::modificadores(c.state, c.keysym, c.pressed), c.m)
        << std::hex << c.state << " " << c.keysym << " " << c.pressed;
}

TEST(X11Teclas, ButtonsAndWheelLines) {
  struct Caso { std::uint32_t button; bool rueda; pe::BotonRaton b; double dx, dy; };
  const Caso casos[] = {
      {1, false, pe::BotonRaton::Left, 0, 0},  {2, false, pe::BotonRaton::Middle, 0, 0},
      {3, false, pe::BotonRaton::Right, 0, 0}, {4, true, pe::BotonRaton::Other, 0, 1},
      {5, true, pe::BotonRaton::Other, 0, -1}, {6, true, pe::BotonRaton::Other, -1, 0},
      {7, true, pe::BotonRaton::Other, 1, 0},  {8, false, pe::BotonRaton::Other, 0, 0},
      {9, false, pe::BotonRaton::Other, 0, 0},
  };
  for (const auto& c : casos) {
    auto t = x11::boton(c.button);
    EXPECT_EQ(t.rueda, c.rueda) << c.button;
    if (c.rueda) {
      EXPECT_EQ(t.dx, c.dx) << c.button;
      EXPECT_EQ(t.dy, c.dy) << c.button;
    } else {
      EXPECT_EQ(t.boton, c.b) << c.button;
    }
  }
}

TEST(X11Teclas, CursorGlyphs) {
  // Glyphs of the core cursor font (X11/cursorfont.h): even indices below 154.
  struct Caso { pe::CursorIcon c; std::uint32_t glyph; };
  const Caso casos[] = {
      {pe::CursorIcon::Default, 68},   {pe::CursorIcon::Pointer, 60},     {pe::CursorIcon::Text, 152},
      {pe::CursorIcon::Crosshair, 34}, {pe::CursorIcon::Move, 52},        {pe::CursorIcon::NotAllowed, 0},
      {pe::CursorIcon::Wait, 150},     {pe::CursorIcon::Help, 92},        {pe::CursorIcon::ColResize, 108},
      {pe::CursorIcon::NsResize, 116}, {pe::CursorIcon::NeswResize, 12},  {pe::CursorIcon::NwseResize, 14},
  };
  for (const auto& c : casos) EXPECT_EQ(x11::glifo_cursor(c.c), c.glyph) << static_cast<int>(c.c);
}

// A theme is asked first for the icon's CSS keyword, then for the older X names: every icon
// has its keyword first and no name twice; the ones the core font also names end with it.
TEST(X11Teclas, CursorThemeNames) {
  for (std::uint8_t i = 0; i < 19; ++i) {
    const auto c = pe::cursor_de_codigo(i);
    const auto nombres = x11::nombres_cursor(c);
    ASSERT_FALSE(nombres.empty()) << int(i);
    EXPECT_EQ(std::string_view(nombres[0]), pe::nombre_css(c)) << int(i);
    for (std::size_t a = 0; a < nombres.size(); ++a)
      for (std::size_t b = a + 1; b < nombres.size(); ++b)
        EXPECT_NE(std::string_view(nombres[a]), std::string_view(nombres[b])) << int(i);
  }
  struct Caso { pe::CursorIcon c; std::vector<std::string_view> nombres; };
  const Caso casos[] = {
      {pe::CursorIcon::Default, {"default", "left_ptr"}},
      {pe::CursorIcon::Text, {"text", "xterm"}},
      {pe::CursorIcon::Progress, {"progress", "left_ptr_watch"}},
      {pe::CursorIcon::NwseResize, {"nwse-resize", "bd_double_arrow", "bottom_right_corner"}},
      {pe::CursorIcon::ZoomOut, {"zoom-out"}},
  };
  for (const auto& c : casos) {
    const auto n = x11::nombres_cursor(c.c);
    EXPECT_EQ(std::vector<std::string_view>(n.begin(), n.end()), c.nombres);
  }
}

// Xft.dpi of the root's resources over 96 is the scale; other resources, malformed or
// non-positive values set none; the last setting wins.
TEST(X11Teclas, ScaleFromTheResources) {
  struct Caso { std::string_view recursos; std::optional<double> escala; };
  const Caso casos[] = {
      {"Xft.dpi:\t144\n", 1.5},
      {"Xft.antialias:\t1\nXft.dpi:\t192\nXft.hinting:\t1\n", 2.0},
      {"Xft.dpi: 96", 1.0},
      {"Xft.dpi :  120.0 \r\n", 1.25},
      {"Xft.dpi:\t144\nXft.dpi:\t72\n", 0.75},
      {"Xft.dpi:\t144\nXft.dpi:\tmucho\n", 1.5},
      {"", std::nullopt},
      {"Xft.antialias:\t1\n", std::nullopt},
      {"Xft.dpi:\t0\n", std::nullopt},
      {"Xft.dpi:\t-96\n", std::nullopt},
      {"Xft.dpi:\t96x\n", std::nullopt},
      {"Xft.dpiX:\t96\n", std::nullopt},
      {"!Xft.dpi:\t144\n", std::nullopt},
  };
  for (const auto& c : casos) EXPECT_EQ(x11::escala_de_recursos(c.recursos), c.escala) << c.recursos;
}

// A logical side at a scale is its physical side, rounded to the nearest; never below one
// pixel nor past the X protocol's range, whatever the desktop's resources say.
TEST(X11Teclas, LogicalSidesAtTheScale) {
  struct Caso { std::uint32_t logico; double escala; std::uint32_t fisico; };
  const Caso casos[] = {
      {1280, 1.0, 1280}, {1280, 2.0, 2560}, {800, 1.5, 1200}, {800, 1.25, 1000}, {801, 1.25, 1001},
      {803, 1.25, 1004}, {1280, 0.75, 960}, {1, 0.25, 1}, {0, 2.0, 1}, {1280, 1000.0, 32767},
      {1280, std::numeric_limits<double>::quiet_NaN(), 1}, {1280, std::numeric_limits<double>::infinity(), 32767},
  };
  for (const auto& c : casos) EXPECT_EQ(x11::lado_fisico(c.logico, c.escala), c.fisico) << c.logico << " a " << c.escala;
}

// A scroll valuator's change in wheel notches (its increment): lines from a mouse, 20 pixels
// a notch from a touchpad, signed as the wheel buttons are (down and left negative).
TEST(X11Teclas, SmoothScrollValuators) {
  struct Caso { x11::EjeRueda eje; double delta; bool touchpad; std::optional<pe::WindowEvent::MouseWheel> w; };
  const x11::EjeRueda v{2, true, 120.0}, h{3, false, 120.0}, v1{3, true, 1.0}, hneg{2, false, -15.0};
  const Caso casos[] = {
      {v, 120.0, false, pe::WindowEvent::MouseWheel{true, 0, -1}},     // one notch down
      {v, -240.0, false, pe::WindowEvent::MouseWheel{true, 0, 2}},     // two up
      {v, 30.0, false, pe::WindowEvent::MouseWheel{true, 0, -0.25}},   // a quarter
      {h, 60.0, false, pe::WindowEvent::MouseWheel{true, 0.5, 0}},     // right
      {h, -120.0, false, pe::WindowEvent::MouseWheel{true, -1, 0}},    // left
      {v1, 0.375, true, pe::WindowEvent::MouseWheel{false, 0, -7.5}},  // a touchpad: pixels
      {hneg, 15.0, true, pe::WindowEvent::MouseWheel{false, 20, 0}},   // the increment's size counts
      {v, 0.0, false, std::nullopt},
      {x11::EjeRueda{2, true, 0.0}, 5.0, false, std::nullopt},
  };
  for (const auto& c : casos) {
    auto r = x11::rueda_de_valuador(c.eje, c.delta, c.touchpad);
    ASSERT_EQ(r.has_value(), c.w.has_value()) << c.delta;
    if (!r) continue;
    EXPECT_EQ(r->lines, c.w->lines) << c.delta;
    EXPECT_EQ(r->dx, c.w->dx) << c.delta;
    EXPECT_EQ(r->dy, c.w->dy) << c.delta;
  }
  EXPECT_TRUE(x11::es_touchpad("SynPS/2 Synaptics TouchPad"));
  EXPECT_TRUE(x11::es_touchpad("Apple Inc. Magic Trackpad 2"));
  EXPECT_FALSE(x11::es_touchpad("Logitech USB Optical Mouse"));
  EXPECT_FALSE(x11::es_touchpad("Virtual core XTEST pointer"));
}

// The wheel's button events the server emulates for a smooth-scrolling device are not told
// (its valuators tell that scroll): no scroll twice. Real wheel buttons (a device without
// scroll valuators) and every other button are.
TEST(X11Teclas, EmulatedWheelButtonsAreNotTold) {
  for (std::uint32_t b = 1; b <= 9; ++b) {
    EXPECT_TRUE(x11::boton_xi2_cuenta(b, false)) << b;
    EXPECT_EQ(x11::boton_xi2_cuenta(b, true), b < 4 || b > 7) << b;
  }
}
