// Gestures on the fake shell with the manual clock and the scripted GPU backend: double tap
// (timing, distance, exclusive), delayed and pending taps, long press, the three drag kinds,
// drop before the drag's end, velocity at release, focus loss, pinch and rotation, Ctrl+wheel,
// right click, the pointer-move handler, ripples, text selection with its highlight and copy.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "banco_runtime.hpp"
#include "pintra_text/typesetter.hpp"
#include "pintra_ui/teclado.hpp"

namespace pe = pintra_entrada;
namespace pc = pintra_compositor;
using namespace std::chrono_literals;

// A named namespace: the test files share one unity translation unit.
namespace gestos_rt {

namespace {

using Msg = std::string;
using Vw = pc::View<Msg>;
using H = pc::Handlers<Msg>;

// The log keeps messages and key presses in the order of delivery, so one comparison checks both
// what arrived and its order.
struct GModel {
  std::vector<std::string> log;
};

// The scene is given by the test; every message and every key press is logged.
struct GApp {
  using Model = GModel;
  using Msg = std::string;
  // Called whenever the view is rebuilt, so it has to return the same tree each time for a given
  // test; anything it captures must live as long as the bench.
  std::function<Vw()> escena;
  std::string title() const { return "gestos"; }
  Model init(pintra_ui::Handle<Msg>&) const { return {}; }
  Model update(Model m, Msg msg, pintra_ui::Handle<Msg>&) const {
    m.log.push_back(std::move(msg));
    return m;
  }
  Vw view(const Model&) const { return escena(); }
  // Only state 0 becomes a message, so a press and release pair logs one entry. Character keys log
  // their text, while other keys log the numeric value of their name.
  std::optional<Msg> on_key(const Model&, const pe::KeyEvent& k) const {
    if (k.state != 0) return std::nullopt;
    return "key:" + (k.key.kind == pe::Key::Kind::Character ? k.key.text : std::to_string(int(k.key.named)));
  }
};

// All five values are passed whatever the format uses, since printf functions ignore surplus
// arguments. They are doubles, so whole numbers such as phases need %.0f, never %d. Output longer
// than 159 characters is cut.
std::string fmt(const char* f, double a, double b = 0, double c = 0, double d = 0, double e = 0) {
  char buf[160];
  std::snprintf(buf, sizeof buf, f, a, b, c, d, e);
  return buf;
}

// Builds the child list by forwarding, so temporaries are moved into the vector; a braced
// initializer list would copy them.
template <class... V>
std::vector<Vw> vec(V&&... v) {
  std::vector<Vw> out;
  (out.push_back(std::forward<V>(v)), ...);
  return out;
}

Vw caja(float w = 100, float h = 100) { return Vw{}.width(Vw::px(w)).height(Vw::px(h)); }
Vw con_largo(Vw v, Msg m) {
  v.rare_mut().on_long_press = std::move(m);
  return v;
}

// The views side by side from x = 0 (each 100 px wide unless sized otherwise), top aligned,
// in a root that logs the wheel.
Vw fila(std::vector<Vw> hijos) {
  // In the mounted tree the root is index 0 and simple children count from 1, which the drop
  // target and click diagnostic checks rely on. The scroll handler logs only the vertical amount.
  return Vw{}.width(Vw::pct(100)).height(Vw::pct(100)).align_items(pintra_layout::AlignItems::FlexStart)
      .on_scroll([](float, float dy) -> std::optional<Msg> { return fmt("scroll %.0f", dy); })
      .children(std::move(hijos));
}

// Shortcuts for driving the runtime by hand. The base constructor has already run the loop, so a
// test starts with a first frame drawn and a tree to hit.
struct Banco : pintra_ui::prueba::BancoRuntime<GApp> {
  explicit Banco(std::function<Vw()> escena, std::function<void(BancoRuntime&)> eventos = {})
      : BancoRuntime(GApp{std::move(escena)}, std::move(eventos)) {}
  // Press and release happen at the same clock time and with no frame between them, so the gap
  // between two clicks is exactly what the test advances.
  void click(double x, double y) {
    mover(x, y);
    pulsar();
    soltar();
  }
  // The modifiers stay in force until the next call, because the key events themselves carry none;
  // tests pass {} to let go of them.
  void mods(pe::Modifiers m) { ev(pe::WindowEvent::ModifiersChanged{m}); }
  // Sends the press and then the release, both with the text and without repeat.
  void tecla(const std::string& t) {
    for (bool down : {true, false}) ev(pe::WindowEvent::KeyboardInput{pe::ShellKeyEvent{pe::ShellKey::caracter(t), t, down, false}});
  }
  // Moves the clock and nothing else: a deadline that has passed is not noticed until idle() or
  // another event reaches the runtime.
  void avanzar(std::chrono::nanoseconds d) { clock.advance(d); }
  // Runs the step the loop takes before sleeping, where due timers such as a delayed click or a
  // long press are delivered.
  void idle() { rt.about_to_wait(loop); }
  std::vector<std::string> log() { return rt.model()->log; }
};

using Log = std::vector<std::string>;

// ---- double tap -----------------------------------------------------------------------------

Vw doble_tap(bool exclusivo) {
  // Both variants carry a click and a double tap, so the log shows whether the first tap was
  // delivered at once or held back.
  auto v = caja().on_click("click").on_double_tap("doble");
  if (exclusivo) v = std::move(v).double_tap_exclusive();
  return fila(vec(std::move(v)));
}

}  // namespace

TEST(DoubleTapRuntime, TimingAndDistanceDecideAndANonExclusiveTapAlsoClicks) {
  // The gap is measured from press to press and the distance along x. Both limits are inclusive:
  // 400 ms and 16 px still pair, while 401 ms or 17 px do not.
  struct Caso { std::chrono::milliseconds gap; double dx; bool doble; };
  const Caso casos[] = {{399ms, 15, true}, {400ms, 16, true}, {401ms, 0, false}, {10ms, 17, false}};
  for (const auto& c : casos) {
    // A new bench for each case, so the last tap of one case cannot pair with the first tap of the
    // next.
    Banco b([] { return doble_tap(false); });
    b.click(40, 50);
    b.avanzar(c.gap);
    // The clock stands still during click(), so this is also the time of the second press.
    const auto t2 = b.clock.now();
    b.click(40 + c.dx, 50);
    // When the taps pair, the double tap is delivered before the click of that same second press.
    EXPECT_EQ(b.log(), c.doble ? Log({"click", "doble", "click"}) : Log({"click", "click"})) << c.gap.count();
    // A double tap clears the last tap; a tap that does not qualify becomes the new one.
    if (c.doble) {
      // With no last tap stored, a third press cannot pair with the second one and counts as a
      // first tap again.
      EXPECT_FALSE(b.st().last_tap.time.has_value());
    } else {
      EXPECT_EQ(b.st().last_tap.time, t2);
      EXPECT_EQ(b.st().last_tap.x, 40 + c.dx);
    }
  }
}

TEST(DoubleTapRuntime, ExclusiveDelaysTheClickUntilTheWindowClosesAndTheRelease) {
  Banco b([] { return doble_tap(true); });
  b.click(40, 50);
  EXPECT_EQ(b.log(), Log{});
  // One millisecond short of the window, the click is still held although the button went up long
  // ago; the next millisecond reaches 400 ms and releases it.
  b.avanzar(399ms);
  b.idle();
  EXPECT_EQ(b.log(), Log{});
  b.avanzar(1ms);
  b.idle();
  EXPECT_EQ(b.log(), Log({"click"}));
  // Held past the window: delivered at the release, not before.
  b.frame();
  // A second later the earlier tap is too old to pair, so the next press opens a window of its
  // own.
  b.avanzar(1s);
  b.mover(40, 50);
  b.pulsar();
  // The window closes at 400 ms, but the button is still down at 500 ms, so the idle step must
  // leave the click pending.
  b.avanzar(500ms);
  b.idle();
  EXPECT_EQ(b.log(), Log({"click"}));
  b.soltar();
  EXPECT_EQ(b.log(), Log({"click", "click"}));
}

TEST(DoubleTapRuntime, ExclusiveSecondPressDeliversOnlyTheDoubleTap) {
  Banco b([] { return doble_tap(true); });
  b.click(40, 50);
  b.avanzar(200ms);
  // The second press comes 200 ms later and about 5.4 px away (5 across, 2 down), well inside both
  // limits.
  b.click(45, 52);
  EXPECT_EQ(b.log(), Log({"doble"}));
  // The pending tap must be gone, otherwise the idle step a second later would deliver a late
  // click after the double tap.
  EXPECT_FALSE(b.st().tap.has_value());
  b.avanzar(1s);
  b.idle();
  EXPECT_EQ(b.log(), Log({"doble"}));
}

TEST(DoubleTapRuntime, HandlerGetsThePressRelativeToTheViewAndItsSize) {
  Banco b([] {
    // The view starts at x = 100, after a plain box, so a handler given window coordinates would
    // log 132 instead of 32.
    auto v = caja(100, 60);
    v.rare_mut().on_double_tap_at = pc::share<H::At>(
        [](float x, float y, float w, float h) -> std::optional<Msg> { return fmt("doble %.0f %.0f %.0f %.0f", x, y, w, h); });
    return fila(vec(caja(), std::move(v)));
  });
  b.click(130, 20);
  b.avanzar(100ms);
  // The position reported is that of the second press: 132 - 100 = 32 and 21, not the 30 and 20 of
  // the first.
  b.click(132, 21);
  EXPECT_EQ(b.log(), Log({"doble 32 21 100 60"}));
}

// ---- taps held for the release ------------------------------------------------------------------

TEST(PendingTap, APayloadViewClicksAtTheReleaseUnlessThePointerMovedAway) {
  // A view with a drag payload cannot click at the press, since the press may begin a drag. Up to
  // 6 px of movement the release still clicks; 7 px cancels it.
  struct Caso { double dx; bool click; };
  for (const auto& c : {Caso{0, true}, Caso{6, true}, Caso{7, false}}) {
    Banco b([] { return fila(vec(caja().drag_payload(7).on_click("click"))); });
    b.mover(40, 50);
    b.pulsar();
    EXPECT_EQ(b.log(), Log{});
    b.mover(40 + c.dx, 50);
    b.soltar();
    EXPECT_EQ(b.log(), c.click ? Log({"click"}) : Log{}) << c.dx;
  }
}

// ---- long press -------------------------------------------------------------------------------

TEST(LongPress, HoldingStillFiresAt500MsAndMovingMoreThan8PxCancels) {
  // Both limits are inclusive: 8 px of movement is tolerated and 500 ms is enough, while 9 px or
  // 499 ms gives no long press. The view has no payload, so its click is logged at the press in
  // all four cases.
  struct Caso { double dx; std::chrono::milliseconds hold; bool fires; };
  const Caso casos[] = {{0, 500ms, true}, {8, 500ms, true}, {9, 500ms, false}, {0, 499ms, false}};
  for (const auto& c : casos) {
    Banco b([] { return fila(vec(con_largo(caja().on_click("click"), "largo"))); });
    b.mover(40, 50);
    b.pulsar();
    b.mover(40 + c.dx, 50);
    b.avanzar(c.hold);
    b.idle();
    EXPECT_EQ(b.log(), c.fires ? Log({"click", "largo"}) : Log({"click"})) << c.dx << " " << c.hold.count();
  }
}

TEST(LongPress, TheReleaseCancelsAndTheHandlerGetsThePressPosition) {
  Banco b([] {
    auto v = caja();
    v.rare_mut().on_long_press_at = pc::share<H::At>(
        [](float x, float y, float w, float h) -> std::optional<Msg> { return fmt("largo %.0f %.0f %.0f %.0f", x, y, w, h); });
    return fila(vec(con_largo(caja(), "otro"), std::move(v)));
  });
  // The button is already up when the 600 ms pass, so the idle step finds no long press to fire
  // and "otro" is never logged.
  b.click(40, 50);
  b.avanzar(600ms);
  b.idle();
  EXPECT_EQ(b.log(), Log{});
  b.mover(130, 40);
  b.pulsar();
  b.avanzar(500ms);
  b.idle();
  // The press at x = 130 falls in the second view, which starts at 100, hence 30 40 and the view's
  // own size.
  EXPECT_EQ(b.log(), Log({"largo 30 40 100 100"}));
}

// ---- drags ------------------------------------------------------------------------------------

namespace {
// The source has a payload, a click and a plain drag handler; the target logs the payload it
// receives. Phase 0 is a movement with its deltas and phase 1 the end, with zero deltas.
Vw arrastrable_y_destino() {
  auto origen = caja().drag_payload(7).on_click("click").draggable([](std::uint8_t ph, float dx, float dy) -> std::optional<Msg> {
    return fmt("drag %.0f %.0f %.0f", ph, dx, dy);
  });
  auto destino = caja().on_drop([](std::uint64_t p) -> std::optional<Msg> { return fmt("drop %.0f", double(p)); });
  return fila(vec(std::move(origen), std::move(destino)));
}
}  // namespace

TEST(Drag, NoThresholdNoClickAndTheDropComesBeforeTheEnd) {
  Banco b(arrastrable_y_destino);
  b.mover(50, 50);
  b.pulsar();
  b.mover(51, 50);  // one pixel already drags
  EXPECT_EQ(b.log(), Log({"drag 0 1 0"}));
  // The drag's messages keep the hit cache: the drop target under the pointer is tracked.
  ASSERT_TRUE(b.marco().render_cache.has_value());
  // Deltas are counted from the previous pointer event, not from the press: 51 to 150 gives 99,
  // and 50 to 60 gives 10.
  b.mover(150, 60);
  ASSERT_TRUE(b.marco().render_cache.has_value());
  // Index 2 is the target: the root is 0 and the source 1.
  EXPECT_EQ(b.marco().render_cache->drop_target, std::optional<std::size_t>(2));
  b.frame();
  EXPECT_TRUE(b.marco().drag_payload);
  b.soltar();
  // The payload is dropped before phase 1 is sent, so an application may clear its drag state at
  // the end without losing the drop. The held click never appears, because the pointer moved away.
  EXPECT_EQ(b.log(), Log({"drag 0 1 0", "drag 0 99 10", "drop 7", "drag 1 0 0"}));
  EXPECT_FALSE(b.st().drag.has_value());
}

TEST(Drag, ReleasedOutsideATargetOrAfterLosingFocusDropsNothing) {
  {
    Banco b(arrastrable_y_destino);
    b.mover(50, 50);
    b.pulsar();
    // No view lies under this point, yet the source still gets its movement and its end.
    b.mover(500, 500);
    b.soltar();
    EXPECT_EQ(b.log(), Log({"drag 0 450 450", "drag 1 0 0"}));
  }
  {
    Banco b(arrastrable_y_destino);
    b.mover(50, 50);
    b.pulsar();
    b.mover(150, 50);
    // Losing focus ends the drag at once, and without a drop even though the pointer is over the
    // target. The later release finds no drag and must not send a second end.
    b.ev(pe::WindowEvent::Focused{false});
    EXPECT_EQ(b.log(), Log({"drag 0 100 0", "drag 1 0 0"}));
    b.soltar();
    EXPECT_EQ(b.log(), Log({"drag 0 100 0", "drag 1 0 0"}));
  }
}

TEST(Drag, OneTouchFingerDragsAndDropsLikeTheMouseASecondOneIsIgnored) {
  Banco b(arrastrable_y_destino);
  using T = pe::WindowEvent::Touch;
  using F = pe::Fase;
  // Finger 4 starts first and owns the drag. The events of finger 5 are interleaved with it,
  // including an end outside the target, and must neither add deltas nor finish the drag early.
  const T toques[] = {{4, F::Started, 50, 50}, {5, F::Started, 300, 300}, {4, F::Moved, 150, 50},
                      {5, F::Moved, 400, 400}, {5, F::Ended, 400, 400},  {4, F::Ended, 150, 50}};
  for (const auto& t : toques) b.ev(t);
  EXPECT_EQ(b.log(), Log({"drag 0 100 0", "drop 7", "drag 1 0 0"}));
}

TEST(Drag, AtKindCarriesThePressPositionAndItsPositionClick) {
  Banco b([] {
    auto v = caja();
    // This handler also gets the press position inside the view: 130 - 100 = 30 and 40. It stays
    // the same in later messages, so the end still reports 30 40.
    v.rare_mut().draggable_at = pc::share<H::DragAt>([](std::uint8_t ph, float dx, float dy, float x, float y) -> std::optional<Msg> {
      return fmt("at %.0f %.0f %.0f %.0f %.0f", ph, dx, dy, x, y);
    });
    // Without a payload the position click is delivered at the press, which is why "pos" comes
    // before the first drag message.
    v = std::move(v).on_click_at([](float x, float y, float w, float) -> std::optional<Msg> { return fmt("pos %.0f %.0f %.0f", x, y, w); });
    return fila(vec(caja(), std::move(v)));
  });
  b.mover(130, 40);
  b.pulsar();
  b.mover(135, 38);
  b.soltar();
  EXPECT_EQ(b.log(), Log({"pos 30 40 100", "at 0 5 -2 30 40", "at 1 0 0 30 40"}));
}

TEST(Drag, VelocityKindGetsTheVelocityOfTheLast100MsAtTheEnd) {
  struct Caso { std::chrono::milliseconds espera; std::string fin; };
  // Eight moves of (10, 0) every 5 ms; the release 15 ms after the last one puts the oldest
  // sample 50 ms before it: 80 px / 0.05 s. Released 200 ms later: no recent sample.
  const Caso casos[] = {{15ms, "vel 1 0 0 1600 0"}, {200ms, "vel 1 0 0 0 0"}};
  for (const auto& c : casos) {
    Banco b([] {
      auto v = caja(300, 100);
      v.rare_mut().draggable_velocity = pc::share<H::DragVelocity>(
          [](std::uint8_t ph, float dx, float dy, float vx, float vy) -> std::optional<Msg> {
            // Movements are left out of the log, so it holds just the end with its velocity.
            if (ph == 0) return std::nullopt;
            return fmt("vel %.0f %.0f %.0f %.0f %.0f", ph, dx, dy, vx, vy);
          });
      return fila(vec(std::move(v)));
    });
    b.mover(10, 50);
    b.pulsar();
    for (int i = 1; i <= 8; ++i) {
      // The first move shares the time of the press, so eight moves take seven steps, 35 ms; the
      // 15 ms wait then makes up the 50 ms.
      if (i > 1) b.avanzar(5ms);
      b.mover(10 + 10 * i, 50);
    }
    b.avanzar(c.espera);
    b.soltar();
    EXPECT_EQ(b.log(), Log({c.fin})) << c.espera.count();
  }
}

// ---- pinch, rotation, Ctrl+wheel --------------------------------------------------------------

namespace {
// The gesture view is the second one, from x = 100, so a pointer at 120, 30 is reported as 20 30.
// The rotation handler ignores the position.
Vw gestos() {
  auto v = caja();
  v.rare_mut().on_scale = pc::share<H::Gesture>([](std::uint8_t ph, float f, float x, float y) -> std::optional<Msg> {
    return fmt("scale %.0f %.4f %.0f %.0f", ph, f, x, y);
  });
  v.rare_mut().on_rotate = pc::share<H::Gesture>([](std::uint8_t ph, float a, float, float) -> std::optional<Msg> {
    return fmt("rot %.0f %.4f", ph, a);
  });
  return fila(vec(caja(), std::move(v)));
}
}  // namespace

TEST(Gestures, PinchAndRotationPhasesAndValues) {
  Banco b(gestos);
  b.mover(120, 30);
  using F = pe::Fase;
  using P = pe::WindowEvent::PinchGesture;
  using R = pe::WindowEvent::RotationGesture;
  struct Caso { std::variant<P, R> e; std::string msg; };
  // Phases 0, 1 and 2 are start, change and end, and cancelling counts as an end. A change of 0.25
  // gives the factor 1 + 0.25; starts and ends give the neutral 1 or 0 whatever value they carry.
  // Degrees become radians, so 90 gives 1.5708. Values that are not finite become neutral too.
  const Caso casos[] = {
      {P{0.5, F::Started}, "scale 0 1.0000 20 30"}, {P{0.25, F::Moved}, "scale 1 1.2500 20 30"},
      {P{NAN, F::Moved}, "scale 1 1.0000 20 30"},   {P{0.3, F::Ended}, "scale 2 1.0000 20 30"},
      {P{0.3, F::Cancelled}, "scale 2 1.0000 20 30"}, {R{45, F::Started}, "rot 0 0.0000"},
      {R{90, F::Moved}, "rot 1 1.5708"},            {R{INFINITY, F::Moved}, "rot 1 0.0000"},
      {R{10, F::Cancelled}, "rot 2 0.0000"},
  };
  for (const auto& c : casos) {
    b.frame();  // each message drops the hit cache
    std::visit([&](auto e) { b.ev(e); }, c.e);
    EXPECT_EQ(b.log().back(), c.msg);
  }
  // Checking only the last entry would miss an event that sent two messages; the count rules that
  // out.
  EXPECT_EQ(b.log().size(), std::size(casos));
}

TEST(Gestures, CtrlWheelScalesBy1Point1PerNotchOtherwiseScrolls) {
  Banco b(gestos);
  b.mover(120, 30);
  struct Caso { bool ctrl; double ly; std::string msg; };
  // The factor is 1.1 raised to the wheel amount: -1 gives 1 / 1.1 = 0.9091 and 2 gives 1.21, both
  // as phase 1. Without Ctrl the amount reaches the scroll handler with its sign reversed.
  const Caso casos[] = {{true, -1, "scale 1 0.9091 20 30"}, {true, 2, "scale 1 1.2100 20 30"}, {false, 1, "scroll -1"}};
  for (const auto& c : casos) {
    b.frame();
    b.mods(pe::Modifiers{false, c.ctrl, false, false});
    b.ev(pe::WindowEvent::MouseWheel{true, 0, c.ly});
    EXPECT_EQ(b.log().back(), c.msg);
  }
}

// ---- right click and the pointer-move handler ---------------------------------------------------

TEST(PointerMisc, RightScreenHandlerWinsAndHoverAtFollowsThePointer) {
  Banco b([] {
    // Both right click handlers are set on the same view; only the screen one may appear in the
    // log.
    auto v = caja().on_right_click("derecho");
    v = std::move(v).on_right_click_screen([](float x, float y, float w, float h) -> std::optional<Msg> {
      return fmt("pantalla %.0f %.0f %.0f %.0f", x, y, w, h);
    });
    auto h = caja();
    h.rare_mut().on_hover_at = pc::share<H::At>(
        [](float x, float y, float w, float hh) -> std::optional<Msg> { return fmt("sobre %.0f %.0f %.0f %.0f", x, y, w, hh); });
    // Enter and leave without a hover fill never arrive.
    auto sin_fill = caja().on_pointer_enter("entra").on_pointer_leave("sale");
    return fila(vec(std::move(v), std::move(h), std::move(sin_fill)));
  });
  b.mover(30, 40);
  b.pulsar(pe::BotonRaton::Right);
  // The right click sent a message, so a frame is drawn to have a current tree before the pointer
  // moves on.
  b.frame();
  b.mover(150, 20);
  b.frame();
  b.mover(250, 20);
  b.mover(500, 20);
  EXPECT_EQ(b.log(), Log({"pantalla 30 40 100 100", "sobre 50 20 100 100"}));
}

TEST(PointerMisc, AFocusChangeOnPressStillClicksThroughATemporaryTree) {
  Banco b([] {
    auto v = caja().on_click("click");
    // With a focus key the press also moves the focus, which happens before the click is looked
    // up.
    v.rare_mut().focus_key = 3;
    return fila(vec(std::move(v)));
  });
  b.click(40, 40);
  EXPECT_EQ(b.st().focused, std::optional<std::uint64_t>(3));
  EXPECT_EQ(b.log(), Log({"click"}));
  // No frame has run since the click, so a tree built just to find the handler must not have been
  // left behind as the cache.
  EXPECT_FALSE(b.marco().render_cache.has_value());
}

// ---- ripples ----------------------------------------------------------------------------------

TEST(Ripple, APressStartsItAndFramesKeepRedrawingUntilItEnds) {
  Banco b([] {
    auto v = caja().on_click("click");
    v.rare_mut().ripple = pc::RippleSpec{pc::Color{1, 1, 1, 0.5f}, 5, 300ms};
    return fila(vec(caja(), std::move(v)));
  });
  b.mover(130, 40);
  b.pulsar();
  ASSERT_EQ(b.marco().ripples.live.size(), 1u);
  // A reference into the live list: read it before the later frames, the last of which empties
  // that list.
  const auto& sp = b.marco().ripples.live[0];
  EXPECT_EQ(sp.key, 5u);
  // The origin is relative to the view, 130 - 100 = 30, while the pixels checked later use window
  // coordinates.
  EXPECT_EQ(sp.x, 30.f);
  EXPECT_EQ(sp.y, 40.f);
  EXPECT_EQ(sp.start, b.clock.now());
  EXPECT_EQ(b.log(), Log({"click"}));  // clicked through a temporary tree
  b.soltar();
  b.avanzar(100ms);
  b.frame();
  ASSERT_TRUE(b.marco().retained_frame.has_value());
  // This flag marks a frame that still needs successors while a ripple runs.
  EXPECT_TRUE(b.marco().retained_frame->ripples_live);
  // The ripple is drawn over the view: a white tint on the black clear colour.
  const auto px = b.marco().grafico->pixmap().at(130, 40);
  EXPECT_GT((px >> 16) & 0xff, 0x20u);
  // Together with the earlier 100 ms this reaches exactly the 300 ms of the spec, at which the
  // ripple is already over and the pixel is black again.
  b.avanzar(200ms);
  b.frame();
  EXPECT_TRUE(b.marco().ripples.live.empty());
  EXPECT_FALSE(b.marco().retained_frame->ripples_live);
  EXPECT_EQ(b.marco().grafico->pixmap().at(130, 40) & 0xffffff, 0u);
}

// ---- text selection and copy ------------------------------------------------------------------

namespace {
const char* kTexto = "hola mundo";
// The text box is 400 px wide, so the clickable box beside it begins at x = 400; the test that
// clears a selection clicks there.
Vw seleccionable() {
  auto t = caja(400, 40).text_aligned(kTexto, 20, pc::Color{1, 1, 1, 1}, 0);
  t.rare_mut().selectable = 9;
  return fila(vec(std::move(t), caja().on_click("otro")));
}
// x of the caret before byte `i` of the text as the selection lays it out.
float caret_x(Banco& b, std::size_t i) {
  // Text, size, alignment and the width of 400 must match seleccionable(), or the caret positions
  // would not be those of the text on screen. The frame's own typesetter is used for the same
  // reason.
  pc::TextSpec spec;
  spec.content = kTexto;
  spec.size = 20;
  spec.align = 0;
  auto l = pintra_ui::eventloop::helpers::build_selectable_layout(b.marco().typesetter, spec, 400);
  return l.caret(pintra_text::Cursor{i, false}).x;
}
// Drags across the text from x0 to x1, with frames in between so that the move and the release act
// on a current tree. The last frame paints the final highlight.
void seleccionar(Banco& b, float x0, float x1) {
  b.mover(x0, 20);
  b.pulsar();
  b.frame();
  b.mover(x1, 20);
  b.frame();
  b.soltar();
  b.frame();
}
}  // namespace

TEST(Selection, DraggingSelectsAndCtrlCCopiesInsteadOfReachingTheApplication) {
  Banco b(seleccionable);
  // The caret before byte 4 stands right after "hola". Going 1 px past it makes the drag end at
  // that boundary.
  const float x4 = caret_x(b, 4);
  seleccionar(b, 1, x4 + 1);
  ASSERT_TRUE(b.marco().seleccion.has_value());
  EXPECT_FALSE(b.marco().seleccion->dragging);
  EXPECT_EQ(b.marco().seleccion->sel.text_range(), std::make_pair(std::size_t(0), std::size_t(4)));
  // The highlight covers the selected glyphs, not the rest of the line.
  const auto& px = b.marco().grafico->pixmap();
  EXPECT_GT(px.at(std::uint32_t(x4 / 2), 2) & 0xff, 0x30u);
  EXPECT_EQ(px.at(std::uint32_t(x4 + 60), 2) & 0xffffff, 0u);
  for (auto m : {pe::Modifiers{false, true, false, false}, pe::Modifiers{true, true, false, false},
                 pe::Modifiers{false, false, false, true}}) {
    (void)b.shell.set_clipboard("");
    // The clipboard was just emptied, so text copied in the previous round cannot make this one
    // pass.
    b.mods(m);
    b.tecla("c");
    EXPECT_EQ(b.shell.clipboard(), std::optional<std::string>("hola"));
  }
  // The copy shortcut is consumed: none of the three presses of c reached the application.
  EXPECT_EQ(b.log(), Log{});
  // Plain c is a key for the application.
  b.mods({});
  b.tecla("c");
  EXPECT_EQ(b.log(), Log({"key:c"}));
}

// Ctrl+C that comes before the frame after a delivered message (the Ctrl press is often
// one, and a loaded machine draws no frame between the two keys) still copies.
TEST(Selection, CtrlCRightAfterAMessageStillCopies) {
  Banco b(seleccionable);
  seleccionar(b, 1, caret_x(b, 4) + 1);
  ASSERT_TRUE(b.marco().seleccion.has_value());
  (void)b.shell.set_clipboard("");
  b.rt.deliver(b.loop, "otro mensaje");
  // Confirms the condition under test: the message has dropped the cached tree and no frame has
  // rebuilt it, so the copy has to manage without it.
  ASSERT_FALSE(b.marco().render_cache.has_value());
  b.mods(pe::Modifiers{false, true, false, false});
  b.tecla("c");
  EXPECT_EQ(b.shell.clipboard(), std::optional<std::string>("hola"));
  EXPECT_EQ(b.log(), Log({"otro mensaje"}));
}

TEST(Selection, EmptyClearedOrMissingSelectionLetsCtrlCThrough) {
  Banco b(seleccionable);
  const pe::Modifiers ctrl{false, true, false, false};
  b.mods(ctrl);
  b.tecla("c");  // no selection
  b.mods({});
  // Press and release at the same x leave a selection with no text, which must not swallow the
  // shortcut or touch the clipboard.
  seleccionar(b, 30, 30);  // collapsed
  b.mods(ctrl);
  b.tecla("c");
  b.mods({});
  // 390 lies past the end of the text but inside its box, so the selection stops at the text's
  // last byte.
  seleccionar(b, 1, 390);
  EXPECT_EQ(b.marco().seleccion->sel.text_range(), std::make_pair(std::size_t(0), std::strlen(kTexto)));
  b.click(450, 20);  // a press elsewhere clears it
  EXPECT_FALSE(b.marco().seleccion.has_value());
  b.frame();
  b.mods(ctrl);
  b.tecla("c");
  EXPECT_EQ(b.log(), Log({"key:c", "key:c", "otro", "key:c"}));
  EXPECT_EQ(b.shell.clipboard(), std::nullopt);
}

TEST(Selection, SelectedTextNeedsCharacterBoundaries) {
  using pintra_text::Cursor;
  using pintra_text::Selection;
  // The literal is split because a hex escape takes as many hex digits as follow, and b is one.
  // Bytes: a at 0, the n-tilde at 1 and 2, b at 3, length 4.
  const std::string t = "a\xc3\xb1" "b";  // a, n-tilde (two bytes), b
  // Anchor and focus may come in either order: 3 to 0 gives the same text as 0 to 3. Offset 2
  // falls inside the two-byte character and 9 is past the end, so both give no value, while 1 to 1
  // gives an empty string, which is a value.
  struct Caso { std::size_t a, f; std::optional<std::string> out; };
  const Caso casos[] = {
      {1, 3, "\xc3\xb1"}, {3, 0, "a\xc3\xb1"}, {2, 3, std::nullopt}, {0, 9, std::nullopt}, {1, 1, ""}, {0, 4, t},
  };
  for (const auto& c : casos)
    EXPECT_EQ(pintra_ui::eventloop::helpers::texto_seleccionado(Selection(Cursor{c.a}, Cursor{c.f}), t), c.out)
        << c.a << " " << c.f;
}

// ---- through the event loop ---------------------------------------------------------------------

TEST(LoopScripted, TimersFireFromTheIdleStepAndGesturesReachTheirHandlers) {
  using W = pe::WindowEvent;
  using F = pe::Fase;
  const auto pulsa = W{W::MouseInput{pe::BotonRaton::Left, true}};
  const auto suelta = W{W::MouseInput{pe::BotonRaton::Left, false}};
  struct Caso {
    std::string nombre;
    std::function<Vw()> escena;
    std::vector<std::pair<std::chrono::milliseconds, W>> eventos;
    Log log;
    std::chrono::milliseconds reloj;  // where the manual clock ends
  };
  // The final clock shows which deadline ended the run. The lone tap is pressed at 1 ms and
  // delivered at 401; the long press fires at 1 + 500 = 501. The double tap and the pinch leave no
  // timer, so the clock stops at their last event, 310 and 4 ms.
  const std::vector<Caso> casos = {
      {"exclusive tap", [] { return doble_tap(true); },
       {{1ms, W{W::CursorMoved{40, 50}}}, {1ms, pulsa}, {10ms, suelta}}, {"click"}, 401ms},
      {"double tap", [] { return doble_tap(true); },
       {{1ms, W{W::CursorMoved{40, 50}}}, {1ms, pulsa}, {10ms, suelta}, {300ms, pulsa}, {310ms, suelta}}, {"doble"}, 310ms},
      {"long press", [] { return fila(vec(con_largo(caja(), "largo"))); },
       {{1ms, W{W::CursorMoved{40, 50}}}, {1ms, pulsa}}, {"largo"}, 501ms},
      {"pinch", gestos,
       {{1ms, W{W::CursorMoved{120, 30}}}, {2ms, W{W::PinchGesture{0.1, F::Started}}}, {3ms, W{W::PinchGesture{0.5, F::Moved}}},
        {4ms, W{W::PinchGesture{0, F::Ended}}}},
       {"scale 0 1.0000 20 30", "scale 1 1.5000 20 30", "scale 2 1.0000 20 30"}, 4ms},
  };
  for (const auto& c : casos) {
    // The events are queued from inside the constructor, before the loop runs. By then t0 is set,
    // so their times count from the start of the clock.
    Banco b(c.escena, [&](auto& bb) {
      for (const auto& [t, e] : c.eventos) bb.en(t, e);
    });
    EXPECT_EQ(b.log(), c.log) << c.nombre;
    // An exact match also shows that the loop did not sleep on for a timer that should have been
    // cancelled.
    EXPECT_EQ(b.clock.now() - b.t0, std::chrono::nanoseconds(c.reloj)) << c.nombre;
  }
}

TEST(ClickDiag, LinesNameTheCacheTheWinnerAndTheOverLayersUnderThePointer) {
  Banco b([] {
    // The layer is 200 px wide, so the first point falls inside it and the second does not. The
    // other box has no handler and cannot win a click.
    auto capa = caja(200, 100).on_click("capa").over();
    return fila(vec(std::move(capa), caja()));
  });
  // The reference stays valid because nothing here sends a message or draws a frame, which could
  // replace the cache.
  const auto& rc = *b.marco().render_cache;
  testing::internal::CaptureStderr();
  pintra_ui::eventloop::input::detail::diagnostico_click(rc, 50.4f, 20.6f, false);
  pintra_ui::eventloop::input::detail::diagnostico_click(rc, 250, 20, true);
  const std::string err = testing::internal::GetCapturedStderr();
  // Cursor positions are rounded, 50.4 and 20.6 to 50 and 21. The last argument selects the cache
  // wording, and the second call has no "over" line since no such layer is under its point.
  EXPECT_EQ(err,
            "[click-diag] handle_left_press cursor=(50,21) cache=vigente\n"
            "[click-diag] cursor=(50,21) GANA idx=1 rect=Some(LayoutRect { x: 0.000000, y: 0.000000, width: "
            "200.000000, height: 100.000000 }) on_click=true on_click_screen=false over_layer=true\n"
            "[click-diag]   over idx=1 subtree_end=2 rect=(0,0,200,100) \xe2\x86\x92 contiene el cursor\n"
            "[click-diag] handle_left_press cursor=(250,20) cache=fr\xc3\xado\xe2\x86\x92reconstruido\n"
            "[click-diag] cursor=(250,20) sin hit\n");
}

TEST(KeyProbe, LineCarriesStateKeyTextAndModifiers) {
  namespace h = pintra_ui::eventloop::helpers;
  // The second flag is Ctrl, as the expected line shows.
  const pe::Modifiers ctrl{false, true, false, false};
  EXPECT_EQ(h::linea_tecla(17, pe::ShellKeyEvent{pe::ShellKey::caracter("a"), "a", true, false}, ctrl),
            "pintra-key: t=17 state=Pressed repeat=false logical=Character(\"a\") text=Some(\"a\") text_all_mods=None "
            "mods=Some(Modifiers { shift: false, ctrl: true, alt: false, meta: false })");
  // The opposite case: a repeated release of a named key, printed by name without quotes, with its
  // missing text shown as None.
  EXPECT_EQ(h::linea_tecla(0, pe::ShellKeyEvent{pe::ShellKey::nombrada(pe::ShellNamed::ArrowDown), std::nullopt, false, true}, {}),
            "pintra-key: t=0 state=Released repeat=true logical=Named(ArrowDown) text=None text_all_mods=None "
            "mods=Some(Modifiers { shift: false, ctrl: false, alt: false, meta: false })");
}

}  // namespace gestos_rt
