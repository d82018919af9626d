// The event loop over the fake shell: pass order, coalesced redraws, control flow and
// rounding, exit before resumed, suspend/resume, and proxy wake-ups racing the sleep.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "pintra_entrada/bucle.hpp"
#include "pintra_entrada/falso.hpp"

namespace pe = pintra_entrada;
using namespace std::chrono_literals;

namespace {

enum class U { Exit, Redraw, Poll, Nada };

// Records every call as a short word; reacts to user events as scripted.
struct Grabadora : pe::Handler<U> {
  std::vector<std::string> log;
  std::function<void(pe::EventLoop<U>&)> idle;
  int users = 0;
  int exit_after_users = -1;
  void resumed(pe::EventLoop<U>&) override { log.push_back("resumed"); }
  void suspended(pe::EventLoop<U>&) override { log.push_back("suspended"); }
  void window_event(pe::EventLoop<U>& l, pe::WindowId id, pe::WindowEvent ev) override {
    if (std::holds_alternative<pe::WindowEvent::RedrawRequested>(ev.v)) log.push_back("redraw:" + std::to_string(id));
    else if (std::holds_alternative<pe::WindowEvent::CloseRequested>(ev.v)) { log.push_back("close"); l.exit(); }
    else log.push_back("window:" + std::to_string(id));
  }
  void user_event(pe::EventLoop<U>& l, U u) override {
    ++users;
    switch (u) {
      case U::Exit: log.push_back("user:exit"); l.exit(); break;
      case U::Redraw: log.push_back("user:redraw"); l.request_redraw(1); l.request_redraw(1); l.request_redraw(2); break;
      case U::Poll: log.push_back("user:poll"); l.set_control_flow(pe::ControlFlow::poll()); break;
      case U::Nada: log.push_back("user"); break;
    }
    if (exit_after_users >= 0 && users >= exit_after_users) l.exit();
  }
  void about_to_wait(pe::EventLoop<U>& l) override {
    log.push_back("idle");
    if (idle) idle(l);
  }
};

pe::WindowEvent movido() { return pe::WindowEvent{pe::WindowEvent::CursorMoved{1, 2}}; }

}  // namespace

TEST(Bucle, OnePassDrainsWindowEventsThenUserEventsThenRedrawsThenIdle) {
  pintra_base::ManualClock clock;
  pe::FakeShell shell(&clock);
  pe::EventLoop<U> loop(shell, clock);
  shell.push(pe::PlatformEvent{pe::PlatformEvent::Resumed{}});
  shell.push_window(1, movido());
  loop.post(U::Redraw);
  Grabadora g;
  loop.run(g);
  // Three requests for two windows give one redraw each; the loop ends when the fake is idle.
  EXPECT_EQ(g.log, (std::vector<std::string>{"resumed", "window:1", "user:redraw", "redraw:1", "redraw:2", "idle"}));
}

// Every pass is announced before the shell is drained (a rest mark's instant is taken
// there), and the idle step can tell whether a redraw is still owed (then it will not rest).
TEST(Bucle, PassesAreAnnouncedBeforeDrainingAndIdleSeesOwedRedraws) {
  struct Anunciada : Grabadora {
    void new_events(pe::EventLoop<U>&) override { log.push_back("new"); }
  };
  pintra_base::ManualClock clock;
  pe::FakeShell shell(&clock);
  pe::EventLoop<U> loop(shell, clock);
  shell.push(pe::PlatformEvent{pe::PlatformEvent::Resumed{}});
  shell.push_window(1, movido());
  Anunciada g;
  int idles = 0;
  g.idle = [&](pe::EventLoop<U>& l) {
    // The first idle step asks for a redraw: it is owed, so the loop runs another pass.
    if (idles++ == 0) l.request_redraw(1);
    g.log.push_back(l.redraw_pending() ? "owed" : "rest");
  };
  loop.run(g);
  EXPECT_EQ(g.log, (std::vector<std::string>{"new", "resumed", "window:1", "idle", "owed", "new", "redraw:1", "idle",
                                             "rest", "new"}));
}

TEST(Bucle, ExitBeforeResumedEndsTheLoop) {
  pintra_base::ManualClock clock;
  pe::FakeShell shell(&clock);
  shell.quit_when_idle = false;
  pe::EventLoop<U> loop(shell, clock);
  loop.post(U::Exit);
  shell.push_at(clock.now() + 1s, pe::PlatformEvent{pe::PlatformEvent::Resumed{}});
  Grabadora g;
  loop.run(g);
  EXPECT_EQ(g.log, (std::vector<std::string>{"user:exit"}));
}

TEST(Bucle, SuspendAndResumeReachTheHandlerInOrder) {
  pintra_base::ManualClock clock;
  pe::FakeShell shell(&clock);
  pe::EventLoop<U> loop(shell, clock);
  auto t0 = clock.now();
  shell.push(pe::PlatformEvent{pe::PlatformEvent::Resumed{}});
  shell.push_at(t0 + 5ms, pe::PlatformEvent{pe::PlatformEvent::Suspended{}});
  shell.push_at(t0 + 9ms, pe::PlatformEvent{pe::PlatformEvent::Resumed{}});
  shell.push_window_at(t0 + 12ms, 1, pe::WindowEvent{pe::WindowEvent::CloseRequested{}});
  Grabadora g;
  loop.run(g);
  EXPECT_EQ(g.log, (std::vector<std::string>{"resumed", "idle", "suspended", "idle", "resumed", "idle", "close"}));
}

TEST(Bucle, WaitUntilRoundsUpToWholeMilliseconds) {
  EXPECT_EQ(pe::ms_hasta(pintra_base::Instant{} + 10ms, pintra_base::Instant{} + 10ms), 0ms);
  EXPECT_EQ(pe::ms_hasta(pintra_base::Instant{} + 10ms, pintra_base::Instant{} + 5ms), 0ms);
  EXPECT_EQ(pe::ms_hasta(pintra_base::Instant{}, pintra_base::Instant{} + 10ms + 1ns), 11ms);
  EXPECT_EQ(pe::ms_hasta(pintra_base::Instant{}, pintra_base::Instant{} + 10ms), 10ms);

  pintra_base::ManualClock clock;
  pe::FakeShell shell(&clock);
  pe::EventLoop<U> loop(shell, clock);
  shell.push(pe::PlatformEvent{pe::PlatformEvent::Resumed{}});
  Grabadora g;
  auto deadline = clock.now() + 2500us;
  int passes = 0;
  g.idle = [&](pe::EventLoop<U>& l) {
    ++passes;
    if (clock.now() >= deadline) { l.exit(); return; }
    l.set_control_flow(pe::ControlFlow::wait_until(deadline));
  };
  loop.run(g);
  ASSERT_EQ(shell.waits().size(), 1u);
  EXPECT_EQ(shell.waits()[0], std::optional(3ms));
  EXPECT_EQ(passes, 2);
}

TEST(Bucle, PollAndPendingRedrawsDoNotSleepWaitDoes) {
  pintra_base::ManualClock clock;
  pe::FakeShell shell(&clock);
  pe::EventLoop<U> loop(shell, clock);
  shell.push(pe::PlatformEvent{pe::PlatformEvent::Resumed{}});
  Grabadora g;
  int passes = 0;
  g.idle = [&](pe::EventLoop<U>& l) {
    ++passes;
    if (passes == 1) l.set_control_flow(pe::ControlFlow::poll());
    if (passes == 2) { l.set_control_flow(pe::ControlFlow::wait()); l.request_redraw(4); }
    if (passes == 4) l.exit();
  };
  loop.run(g);
  // Pass 1 polls, pass 2 asked for a redraw (re-checked before sleeping), pass 3 waits.
  ASSERT_EQ(shell.waits().size(), 1u);
  EXPECT_EQ(shell.waits()[0], std::nullopt);
  EXPECT_EQ(std::count(g.log.begin(), g.log.end(), "redraw:4"), 1);
}

TEST(Bucle, ProxyPostsFromOtherThreadsAreNeverLost) {
  // The loop sleeps without a deadline between posts; a post that races the loop going to
  // sleep must still wake it, or this test hangs.
  pintra_base::ManualClock clock;
  pe::FakeShell shell(&clock);
  shell.quit_when_idle = false;
  pe::EventLoop<U> loop(shell, clock);
  constexpr int kPorHilo = 400;
  constexpr int kHilos = 3;
  Grabadora g;
  g.exit_after_users = kPorHilo * kHilos;
  std::vector<std::thread> hilos;
  for (int h = 0; h < kHilos; ++h) {
    hilos.emplace_back([tx = loop.sender(), wake = loop.waker(), h] {
      for (int i = 0; i < kPorHilo; ++i) {
        (void)tx.send(U::Nada);
        (*wake)();
        if ((i + h) % 7 == 0) std::this_thread::yield();
      }
    });
  }
  loop.run(g);
  for (auto& t : hilos) t.join();
  EXPECT_EQ(g.users, kPorHilo * kHilos);
}

TEST(Bucle, WakerOutlivingTheLoopDoesNothing) {
  pintra_base::ManualClock clock;
  std::shared_ptr<const std::function<void()>> wake;
  {
    pe::FakeShell shell(&clock);
    pe::EventLoop<U> loop(shell, clock);
    wake = loop.waker();
    (*wake)();
    EXPECT_EQ(shell.wakes(), 1);
  }
  (*wake)();  // the shell is gone: must not touch it
  SUCCEED();
}
