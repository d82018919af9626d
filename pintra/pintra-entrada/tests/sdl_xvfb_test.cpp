// The SDL shell on a private Xvfb that the test starts (hard timeout) and ends by PID:
// window size and X11 handles, clipboard round trip, a wake from another thread ending an
// untimed wait, and a timed wait that returns by itself.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "pintra_entrada/sdl.hpp"
#include "xvfb_propio.hpp"

TEST_F(XvfbPropio, WindowsClipboardAndWake) {
  auto s = pintra_entrada::crear_shell_sdl();
  ASSERT_TRUE(s.has_value()) << s.error();
  auto& shell = **s;
  // A second shell in the same process is refused.
  EXPECT_FALSE(pintra_entrada::crear_shell_sdl().has_value());

  auto w = shell.create_window({"sonda", 640, 480, false});
  ASSERT_TRUE(w.has_value()) << w.error();
  EXPECT_EQ(shell.inner_size(*w), std::make_pair(640u, 480u));
  auto x = shell.x11_handles(*w);
  ASSERT_TRUE(x.has_value());
  EXPECT_NE(x->display, nullptr);
  EXPECT_NE(x->window, 0u);
  shell.show_window(*w);
  shell.set_cursor(*w, pintra_entrada::CursorIcon::Pointer);

  ASSERT_TRUE(shell.set_clipboard("texto copiado · ñ"));
  EXPECT_EQ(shell.clipboard(), std::optional<std::string>("texto copiado · ñ"));

  std::vector<pintra_entrada::PlatformEvent> evs;
  shell.pump(evs);
  ASSERT_FALSE(evs.empty());
  EXPECT_TRUE(std::holds_alternative<pintra_entrada::PlatformEvent::Resumed>(evs[0].v));

  // A wake posted before the wait is not lost: the untimed wait returns.
  shell.wake();
  shell.wait(std::nullopt);
  // A wake from another thread ends an untimed wait.
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    shell.wake();
  });
  shell.wait(std::nullopt);
  t.join();
  shell.wait(std::chrono::milliseconds(5));
  shell.destroy_window(*w);
  EXPECT_EQ(shell.inner_size(*w), std::make_pair(0u, 0u));
}

// Whether `evs` holds a Quit.
static bool hay_quit(const std::vector<pintra_entrada::PlatformEvent>& evs) {
  for (const auto& e : evs)
    if (std::holds_alternative<pintra_entrada::PlatformEvent::Quit>(e.v)) return true;
  return false;
}

// SIGTERM, SIGINT and SIGHUP ask the program to end: the untimed wait returns and the next
// pump reports a Quit. Closing a window is its close request only, never a Quit.
TEST_F(XvfbPropio, SignalsBecomeQuitAndAWindowsCloseDoesNot) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    auto s = pintra_entrada::crear_shell_sdl();
    ASSERT_TRUE(s.has_value()) << s.error();
    auto& shell = **s;
    auto w = shell.create_window({"sonda", 320, 200, false});
    ASSERT_TRUE(w.has_value()) << w.error();
    shell.show_window(*w);
    std::vector<pintra_entrada::PlatformEvent> evs;
    shell.pump(evs);
    EXPECT_FALSE(hay_quit(evs));
    // The only window goes away: no Quit.
    shell.destroy_window(*w);
    evs.clear();
    shell.wait(std::chrono::milliseconds(50));
    shell.pump(evs);
    EXPECT_FALSE(hay_quit(evs));

    ASSERT_EQ(::raise(sig), 0);
    bool visto = false;
    // Generous: the first wait already returns with the signal's event pending.
    for (int i = 0; i < 100 && !visto; ++i) {
      shell.wait(std::chrono::milliseconds(100));
      evs.clear();
      shell.pump(evs);
      visto = hay_quit(evs);
    }
    EXPECT_TRUE(visto) << "signal " << sig;
  }
  // The shell gone, the signals' default action is back.
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction sa{};
    ::sigaction(sig, nullptr, &sa);
    EXPECT_EQ(sa.sa_handler, SIG_DFL) << "signal " << sig;
  }
}

// A HUP the parent set to be ignored (nohup) stays ignored while the shell lives and after.
TEST_F(XvfbPropio, AnIgnoredHupStaysIgnored) {
  struct sigaction ign{}, antes{};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  ASSERT_EQ(::sigaction(SIGHUP, &ign, &antes), 0);
  {
    auto s = pintra_entrada::crear_shell_sdl();
    ASSERT_TRUE(s.has_value()) << s.error();
    struct sigaction sa{};
    ::sigaction(SIGHUP, nullptr, &sa);
    EXPECT_EQ(sa.sa_handler, SIG_IGN);
    ASSERT_EQ(::raise(SIGHUP), 0);
    std::vector<pintra_entrada::PlatformEvent> evs;
    (*s)->wait(std::chrono::milliseconds(50));
    (*s)->pump(evs);
    EXPECT_FALSE(hay_quit(evs));
  }
  struct sigaction sa{};
  ::sigaction(SIGHUP, nullptr, &sa);
  EXPECT_EQ(sa.sa_handler, SIG_IGN);
  ::sigaction(SIGHUP, &antes, nullptr);
}
