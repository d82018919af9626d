#pragma once
// A private Xvfb for a test: started on a free display under a hard timeout, DISPLAY pointed
// at it for the test's length, ended by PID at the end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

// The standard output of a shell command (its exit status ignored).
inline std::string salida(const std::string& cmd) {
  std::string out;
  if (FILE* f = ::popen(cmd.c_str(), "r")) {
    char buf[256];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    ::pclose(f);
  }
  return out;
}

class XvfbPropio : public ::testing::Test {
 protected:
  void SetUp() override {
    // A server that was started but does not answer (it died, or lost its socket) is
    // replaced by a new one, so the test never runs against a half-started display.
    for (int attempt = 0; attempt < 3;) {
      std::string num = start_xvfb();
      if (num.empty() && siguiente_ < rango_.size()) continue;  // that number is taken: the next one
      if (num.empty()) GTEST_SKIP() << "Xvfb no disponible";
      if (answers(num)) {
        const char* old = std::getenv("DISPLAY");
        if (old) saved_ = old;
        ::setenv("DISPLAY", (":" + num).c_str(), 1);
        return;
      }
      stop_xvfb();
      ++attempt;
    }
    FAIL() << "Xvfb no responde";
  }
  // Starts Xvfb on a free display (-noreset: no reset, which refuses connections for a
  // moment, whenever the last client leaves); returns its number, empty when none started.
  // PINTRA_XVFB_PANTALLAS="150-159" keeps the servers to that range of numbers (a machine
  // shared with other users of Xvfb); otherwise the server picks the first free one.
  std::string start_xvfb() {
    if (rango_.empty())
      if (const char* r = std::getenv("PINTRA_XVFB_PANTALLAS")) {
        int a = 0, b = 0;
        if (std::sscanf(r, "%d-%d", &a, &b) == 2)
          for (int i = a; i <= b; ++i) rango_.push_back(i);
      }
    std::string pantalla;
    if (!rango_.empty()) {
      if (siguiente_ >= rango_.size()) return {};
      pantalla = std::to_string(rango_[siguiente_++]);
      pantalla.insert(pantalla.begin(), ':');
    }
    int fds[2];
    if (::pipe(fds) != 0) return {};
    pid_ = ::fork();
    if (pid_ < 0) return {};
    if (pid_ == 0) {
      ::close(fds[0]);
      ::dup2(fds[1], 5);
      int nul = ::open("/dev/null", O_WRONLY);
      ::dup2(nul, 2);
      if (pantalla.empty())
        ::execlp("timeout", "timeout", "60", "Xvfb", "-displayfd", "5", "-noreset", "-screen", "0", "1600x1000x24",
                 "-nolisten", "tcp", static_cast<char*>(nullptr));
      else
        ::execlp("timeout", "timeout", "60", "Xvfb", pantalla.c_str(), "-displayfd", "5", "-noreset", "-screen", "0",
                 "1600x1000x24", "-nolisten", "tcp", static_cast<char*>(nullptr));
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
    if (num.empty() && pid_ > 0) {  // the server did not start (a taken number): reap it
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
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
  std::vector<int> rango_;
  std::size_t siguiente_ = 0;
};

