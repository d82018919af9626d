// The runtime on the fake shell with the injected clock: lifecycle (Exit before resumed,
// one window per resume, suspend keeps the model), messages through the proxy, software
// key repeat and its control flow, timers of the idle step, touch emulation.
#include <gtest/gtest.h>

#include <thread>

#include "pintra_entrada/falso.hpp"
#include "pintra_hal/guion.hpp"
#include "pintra_ui/runtime.hpp"

namespace pe = pintra_entrada;
using namespace std::chrono_literals;

namespace {

// A non-empty key is logged as it stands and hides add; with an empty key the log gets "add:" plus
// the number, so RtMsg{5, ""} becomes "add:5".
struct RtMsg {
  int add = 0;
  std::string key;
};

// The model is a plain log of strings, so a test can check which messages reached update, and in
// what order, with a single comparison.
struct RtApp {
  using Model = std::vector<std::string>;
  using Msg = RtMsg;
  // Shared through a pointer because init is const and because copies of the app then count into
  // the same integer, which the tests read through Banco::app.
  std::shared_ptr<int> inits = std::make_shared<int>(0);
  std::string title() const { return "prueba runtime"; }
  Model init(pintra_ui::Handle<RtMsg>&) const {
    ++*inits;
    return {};
  }
  Model update(Model m, RtMsg msg, pintra_ui::Handle<RtMsg>&) const {
    m.push_back(msg.key.empty() ? "add:" + std::to_string(msg.add) : msg.key);
    return m;
  }
  pintra_compositor::View<RtMsg> view(const Model&) const { return {}; }
  // Turns key events into log entries: any state other than 0 gives "up", a press gives "key:" and
  // a repeat "rep:", followed by the character or the named key's number.
  std::optional<RtMsg> on_key(const Model&, const pe::KeyEvent& k) const {
    if (k.state != 0) return RtMsg{0, "up"};
    // The number is the enum's value: ArrowDown reads "n12" in the expectations below, so
    // renumbering the named keys changes those strings.
    std::string name = k.key.kind == pe::Key::Kind::Character ? k.key.text : "n" + std::to_string(int(k.key.named));
    return RtMsg{0, (k.repeat ? "rep:" : "key:") + name};
  }
};

using Ev = pintra_ui::UserEvent<RtMsg>;

// A loop, a fake shell and a runtime wired together on a manual clock.
struct Banco {
  pintra_hal::gpu::guion::Instalado guion;  // the window's GPU stack runs on the scripted backend
  // Members are built in declaration order, and that order matters: the shell takes the clock, the
  // loop takes both, and the runtime's proxy takes the loop's sender and waker.
  pintra_base::ManualClock clock;
  pe::FakeShell shell{&clock};
  pe::EventLoop<Ev> loop{shell, clock};
  RtApp app;
  pintra_ui::Runtime<RtApp> rt{app, clock,
                               pintra_ui::Handle<RtMsg>::proxy(pintra_ui::EventLoopProxy<RtMsg>(loop.sender(), loop.waker()))};
  // Start of the script: the times given to resumed_at and key_at are offsets from here, not from
  // the moment of the call.
  pintra_base::Instant t0 = clock.now();
  void resumed_at(std::chrono::nanoseconds d) { shell.push_at(t0 + d, pe::PlatformEvent{pe::PlatformEvent::Resumed{}}); }
  // Targets window 1, the id of the first window created; after a suspend and resume the live
  // window is 2.
  void key_at(std::chrono::nanoseconds d, pe::ShellKeyEvent k) {
    shell.push_window_at(t0 + d, 1, pe::WindowEvent{pe::WindowEvent::KeyboardInput{std::move(k)}});
  }
  // Aborts when there is no live state, as before the first resume or while suspended, so a test
  // stops there instead of dereferencing null.
  pintra_ui::Runtime<RtApp>::State& st() {
    auto* s = rt.state();
    if (!s) std::abort();
    return *s;
  }
  // Reads the live model or, when suspended, the saved one; with neither it gives an empty log.
  std::vector<std::string> model() {
    if (rt.state()) return *rt.model();
    return rt.saved_model().value_or(std::vector<std::string>{});
  }
};

pe::ShellKeyEvent flecha_abajo(bool pressed, bool repeat = false) {
  return pe::ShellKeyEvent{pe::ShellKey::nombrada(pe::ShellNamed::ArrowDown), std::nullopt, pressed, repeat};
}

}  // namespace

TEST(Runtime, ExitBeforeResumedEndsWithoutWindowOrInit) {
  Banco b;
  b.loop.post(Ev{Ev::Exit{}});
  // Exit is already queued when the loop starts, so this resume, due 1 ms later, must never create
  // a window.
  b.resumed_at(1ms);
  b.loop.run(b.rt);
  EXPECT_TRUE(b.shell.ventanas().empty());
  EXPECT_EQ(*b.app.inits, 0);
  EXPECT_EQ(b.rt.state(), nullptr);
}

TEST(Runtime, ResumedCreatesOneShownWindowAndRedrawsOnce) {
  Banco b;
  b.resumed_at(0ns);
  // A second Resumed while the window is live must change nothing: still one window, one init and
  // one frame.
  b.resumed_at(1ms);
  b.loop.run(b.rt);
  ASSERT_EQ(b.shell.ventanas().size(), 1u);
  const auto* v = b.shell.ventana(b.shell.ventanas()[0]);
  EXPECT_EQ(v->attrs.title, "prueba runtime");
  EXPECT_EQ(v->attrs.width, 1280u);
  EXPECT_EQ(v->attrs.height, 800u);
  EXPECT_TRUE(v->visible);
  EXPECT_EQ(*b.app.inits, 1);
  EXPECT_EQ(b.st().frames, 1u);
}

TEST(Runtime, SuspendKeepsTheModelAndResumeDoesNotInitAgain) {
  Banco b;
  b.resumed_at(0ns);
  b.shell.push_at(b.t0 + 1ms, pe::PlatformEvent{pe::PlatformEvent::Suspended{}});
  b.resumed_at(2ms);
  b.loop.post(Ev{Ev::Message{RtMsg{5, ""}}});
  b.loop.run(b.rt);
  // One init across two resumes means the second window took over the saved model, which is why
  // "add:5" is still in it.
  EXPECT_EQ(*b.app.inits, 1);
  EXPECT_EQ(b.shell.ventanas().size(), 2u);
  EXPECT_TRUE(b.shell.ventana(1)->destroyed);
  EXPECT_FALSE(b.shell.ventana(2)->destroyed);
  EXPECT_EQ(b.model(), (std::vector<std::string>{"add:5"}));
}

TEST(Runtime, MessagesWhileSuspendedAreDropped) {
  Banco b;
  b.resumed_at(0ns);
  b.shell.push_at(b.t0 + 1ms, pe::PlatformEvent{pe::PlatformEvent::Suspended{}});
  // Addressed to the window that the suspend at 1 ms took down; handling it must neither bring the
  // state back nor lose the saved model.
  b.shell.push_window_at(b.t0 + 2ms, 1, pe::WindowEvent{pe::WindowEvent::CursorMoved{3, 3}});
  b.loop.run(b.rt);
  EXPECT_EQ(b.rt.state(), nullptr);
  EXPECT_TRUE(b.rt.saved_model().has_value());
}

TEST(Runtime, ProxyMessageFromAnotherThreadReachesUpdate) {
  Banco b;
  // Otherwise the loop could end once the fake shell has nothing left, before the thread has sent
  // anything. The thread's own Exit ends the run.
  b.shell.quit_when_idle = false;
  b.resumed_at(0ns);
  pintra_ui::Handle<RtMsg> h = pintra_ui::Handle<RtMsg>::proxy(pintra_ui::EventLoopProxy<RtMsg>(b.loop.sender(), b.loop.waker()));
  std::thread t([p = pintra_ui::EventLoopProxy<RtMsg>(b.loop.sender(), b.loop.waker())] {
    // A real sleep, not manual clock time, so the loop is likely to be already waiting when the
    // message arrives and has to be woken.
    std::this_thread::sleep_for(5ms);
    p.send_event(Ev{Ev::Message{RtMsg{7, ""}}});
    p.send_event(Ev{Ev::Exit{}});
  });
  b.loop.run(b.rt);
  t.join();
  EXPECT_EQ(b.model(), (std::vector<std::string>{"add:7"}));
}

TEST(Runtime, SoftwareRepeatAfter600ThenEvery40WithOnePollEach) {
  Banco b;
  b.resumed_at(0ns);
  b.key_at(10ms, flecha_abajo(true));
  b.key_at(700ms, flecha_abajo(false));
  b.loop.run(b.rt);
  // Press at 10 ms: repeats at 610, 650, 690; the release at 700 stops them.
  EXPECT_EQ(b.model(), (std::vector<std::string>{"key:n12", "rep:n12", "rep:n12", "rep:n12", "up"}));
  auto waits = b.shell.waits();
  // The sleep after the press ends exactly at the repeat deadline, rounded to whole ms.
  ASSERT_GE(waits.size(), 2u);
  EXPECT_EQ(waits[1], std::optional(600ms));
  // The release clears the deadline; left armed, the next repeat would come at 730 ms.
  EXPECT_EQ(b.st().key_repeat.deadline, std::nullopt);
}

TEST(Runtime, CtrlLetterDoesNotRepeatShiftLetterDoes) {
  for (bool ctrl : {true, false}) {
    Banco b;
    b.resumed_at(0ns);
    pe::Modifiers m;
    (ctrl ? m.ctrl : m.shift) = true;
    // Sent before the press at 10 ms so that the modifier is already held when the key goes down.
    b.shell.push_window_at(b.t0 + 5ms, 1, pe::WindowEvent{pe::WindowEvent::ModifiersChanged{m}});
    b.key_at(10ms, pe::ShellKeyEvent{pe::ShellKey::caracter("a"), std::string("a"), true, false});
    // Held from 10 to 660 ms: with shift the repeats fall at 610 and 650, hence 2; with ctrl there
    // are none.
    b.key_at(660ms, pe::ShellKeyEvent{pe::ShellKey::caracter("a"), std::nullopt, false, false});
    b.loop.run(b.rt);
    auto modelo = b.model();
    auto reps = std::count(modelo.begin(), modelo.end(), std::string("rep:a"));
    EXPECT_EQ(reps, ctrl ? 0 : 2) << ctrl;
  }
}

TEST(Runtime, PlatformRepeatStopsSoftwareRepeatForGood) {
  Banco b;
  b.resumed_at(0ns);
  b.key_at(10ms, flecha_abajo(true));
  // One repeat from the platform, well before the 600 ms delay is over, is enough to turn the
  // software repeat off.
  b.key_at(20ms, flecha_abajo(true, true));
  b.key_at(30ms, flecha_abajo(false));
  b.key_at(40ms, flecha_abajo(true));
  // This second press is held for 1960 ms, far past the 600 ms delay, yet adds no "rep:" entry:
  // the switch outlasts the release of the first key.
  b.key_at(2s, flecha_abajo(false));
  b.loop.run(b.rt);
  EXPECT_EQ(b.model(), (std::vector<std::string>{"key:n12", "rep:n12", "up", "key:n12", "up"}));
  EXPECT_TRUE(b.st().platform_repeats);
}

TEST(Runtime, IdleStepFiresTimersAndWaitsForTheEarliest) {
  Banco b;
  b.resumed_at(0ns);
  b.shell.push_window_at(b.t0 + 1ms, 1, pe::WindowEvent{pe::WindowEvent::Focused{true}});
  b.loop.run(b.rt);
  auto& s = b.st();
  // With nothing armed the loop waits without a deadline.
  EXPECT_EQ(b.loop.control_flow(), pe::ControlFlow::wait());
  auto now = b.clock.now();
  // Timers are armed by hand and about_to_wait is called directly, so each step can be checked
  // without running the loop again.
  s.long_press = pintra_ui::PendingLongPress{0, 0, {pintra_ui::Mensaje(RtMsg{0, "largo"})}, now + 500ms};
  // An unreleased tap neither fires nor bounds the wait.
  s.tap = pintra_ui::PendingTap{now + 400ms, pintra_ui::Mensaje(RtMsg{0, "tap"}), 0, 0, false};
  b.rt.about_to_wait(b.loop);
  EXPECT_EQ(b.loop.control_flow(), pe::ControlFlow::wait_until(now + 500ms));
  // Once released, the tap counts, and its 400 ms deadline comes before the long press's 500 ms.
  s.tap->released = true;
  b.rt.about_to_wait(b.loop);
  EXPECT_EQ(b.loop.control_flow(), pe::ControlFlow::wait_until(now + 400ms));
  // Lands exactly on the long press deadline, so a deadline equal to now counts as due. Both fire
  // in one step, the long press first although the tap was due earlier.
  b.clock.advance(500ms);
  b.rt.about_to_wait(b.loop);
  EXPECT_EQ(*b.rt.model(), (std::vector<std::string>{"largo", "tap"}));
  EXPECT_EQ(b.loop.control_flow(), pe::ControlFlow::wait());
}

TEST(Runtime, PointerMovesCancelTimersBeyondTheirRadius) {
  Banco b;
  b.resumed_at(0ns);
  b.loop.run(b.rt);
  auto& s = b.st();
  auto now = b.clock.now();
  s.long_press = pintra_ui::PendingLongPress{100, 100, {pintra_ui::Mensaje(RtMsg{0, "largo"})}, now + 500ms};
  // No deadline here, so nothing but movement can remove this tap during the test.
  s.tap = pintra_ui::PendingTap{std::nullopt, pintra_ui::Mensaje(RtMsg{0, "tap"}), 100, 100, false};
  auto mover = [&](double x) {
    b.rt.window_event(b.loop, 1, pe::WindowEvent{pe::WindowEvent::CursorMoved{x, 100}});
  };
  // Distances are from (100, 100): the tap survives 6 and is dropped at 6.5, the long press
  // survives 8 and is dropped at 9. The moves go outwards because a cancelled timer does not come
  // back.
  mover(106);
  EXPECT_TRUE(s.tap.has_value());
  mover(106.5);
  EXPECT_FALSE(s.tap.has_value());
  mover(108);
  EXPECT_TRUE(s.long_press.has_value());
  mover(109);
  EXPECT_FALSE(s.long_press.has_value());
}

TEST(Runtime, TouchEmulationTracksTheFirstFingerOnly) {
  Banco b;
  b.resumed_at(0ns);
  b.loop.run(b.rt);
  using T = pe::WindowEvent::Touch;
  // Feeds the runtime directly, with y fixed at 10, so the cursor's x shows which touches were
  // followed.
  auto tocar = [&](std::uint64_t f, pe::Fase p, double x) {
    b.rt.window_event(b.loop, 1, pe::WindowEvent{T{f, p, x, 10}});
  };
  tocar(4, pe::Fase::Moved, 5);  // not started: ignored
  EXPECT_EQ(b.rt.touch_finger(), std::nullopt);
  tocar(4, pe::Fase::Started, 20);
  EXPECT_EQ(b.rt.touch_finger(), std::optional<std::uint64_t>(4));
  EXPECT_EQ(b.st().cursor_x, 20);
  tocar(9, pe::Fase::Started, 70);  // a second finger changes nothing
  EXPECT_EQ(b.st().cursor_x, 20);
  tocar(4, pe::Fase::Moved, 30);
  EXPECT_EQ(b.st().cursor_x, 30);
  // Lifting the tracked finger still moves the cursor to its last position, 31, and frees the slot
  // for another finger.
  tocar(4, pe::Fase::Ended, 31);
  EXPECT_EQ(b.rt.touch_finger(), std::nullopt);
  EXPECT_EQ(b.st().cursor_x, 31);
}

TEST(Runtime, WheelWithoutHitCacheIsSummedAndRedraws) {
  Banco b;
  b.resumed_at(0ns);
  b.loop.run(b.rt);
  // Without a render there is nothing to hit-test the wheel against, so the movement has to wait
  // for the next frame.
  pintra_ui::invalidar_render(*b.st().marco);  // as after a delivered message
  b.rt.window_event(b.loop, 1, pe::WindowEvent{pe::WindowEvent::MouseWheel{false, 0, 40}});
  b.rt.window_event(b.loop, 1, pe::WindowEvent{pe::WindowEvent::MouseWheel{true, 0, 1}});
  // Both kinds of wheel event are brought to one unit, with the sign of y reversed, before they
  // are added; the raw values 40 and 1 would not give -3.
  EXPECT_EQ(b.st().wheel_pending, std::optional(std::make_pair(0.f, -3.f)));
  b.rt.window_event(b.loop, 1, pe::WindowEvent{pe::WindowEvent::RedrawRequested{}});
  EXPECT_EQ(b.st().wheel_pending, std::nullopt);  // applied after the frame
  // The first frame came from the resume, the second from the redraw above.
  EXPECT_EQ(b.st().frames, 2u);
}

TEST(Runtime, MinimizeFullscreenAndCloseRequest) {
  Banco b;
  // With idle quitting off, the close request at 1 ms is what lets run return.
  b.shell.quit_when_idle = false;
  b.resumed_at(0ns);
  b.loop.post(Ev{Ev::Minimize{true}});
  b.loop.post(Ev{Ev::Fullscreen{true}});
  b.loop.post(Ev{Ev::Wake{}});
  b.shell.push_window_at(b.t0 + 1ms, 1, pe::WindowEvent{pe::WindowEvent::CloseRequested{}});
  b.loop.run(b.rt);
  const auto* v = b.shell.ventana(1);
  ASSERT_NE(v, nullptr);
  EXPECT_TRUE(v->minimized);
  EXPECT_TRUE(v->fullscreen);
  EXPECT_TRUE(b.loop.exiting());
}
