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

class XvfbPropio : public ::testing::Test {
 protected:
  void SetUp() override {
    // A server that was started but does not answer (it died, or lost its socket) is
    // replaced by a new one, so the test never runs against a half-started display.
    for (int attempt = 0; attempt < 3; ++attempt) {
      std::string num = start_xvfb();
      if (num.empty()) GTEST_SKIP() << "Xvfb no disponible";
      if (answers(num)) {
        const char* old = std::getenv("DISPLAY");
        if (old) saved_ = old;
        ::setenv("DISPLAY", (":" + num).c_str(), 1);
        return;
      }
      stop_xvfb();
    }
    FAIL() << "Xvfb no responde";
  }
  // Starts Xvfb on a free display (-noreset: no reset, which refuses connections for a
  // moment, whenever the last client leaves); returns its number, empty when none started.
  std::string start_xvfb() {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    pid_ = ::fork();
    if (pid_ < 0) return {};
    if (pid_ == 0) {
      ::close(fds[0]);
      ::dup2(fds[1], 5);
      int nul = ::open("/dev/null", O_WRONLY);
      ::dup2(nul, 2);
      ::execlp("timeout", "timeout", "60", "Xvfb", "-displayfd", "5", "-noreset", "-screen", "0", "1600x1000x24",
               "-nolisten", "tcp", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string num;
    char buf[32];
    ssize_t n = 0;
    // The number and its newline may come in separate writes.
    while (num.find('\n') == std::string::npos && (n = ::read(fds[0], buf, sizeof buf)) > 0) {
      num.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    while (!num.empty() && (num.back() == '\n' || num.back() == ' ')) num.pop_back();
    return num;
  }
  static bool answers(const std::string& num) {
    const std::string cmd = "xdpyinfo -display :" + num + " >/dev/null 2>&1";
    for (int i = 0; i < 50; ++i) {
      if (std::system(cmd.c_str()) == 0) return true;
      ::usleep(100 * 1000);
    }
    return false;
  }
  void stop_xvfb() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  void TearDown() override {
    if (saved_) ::setenv("DISPLAY", saved_->c_str(), 1);
    else ::unsetenv("DISPLAY");
    stop_xvfb();
  }
  pid_t pid_ = -1;
  std::optional<std::string> saved_;
};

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

// SIGTERM and SIGINT ask the program to end: the untimed wait returns and the next pump
// reports a Quit. Closing a window is its close request only, never a Quit.
TEST_F(XvfbPropio, SignalsBecomeQuitAndAWindowsCloseDoesNot) {
  for (int sig : {SIGTERM, SIGINT}) {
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
}
