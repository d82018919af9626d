#pragma once
// Test support: standard error redirected into a pipe for the life of the value, with a
// reader thread draining it so that writers never block; `texto` restores standard error
// and returns everything written meanwhile. Tests only; one at a time per process.

#include <unistd.h>

#include <string>
#include <thread>

namespace prueba {

class StderrCapturado {
 public:
  StderrCapturado() {
    if (::pipe(fds_) != 0) return;
    guardado_ = ::dup(STDERR_FILENO);
    ::dup2(fds_[1], STDERR_FILENO);
    ::close(fds_[1]);
    lector_ = std::thread([this] {
      char buf[4096];
      ssize_t n;
      while ((n = ::read(fds_[0], buf, sizeof buf)) > 0) leido_.append(buf, static_cast<std::size_t>(n));
    });
  }
  // Restores standard error (closing the pipe's last writer) and returns what was written.
  std::string texto() {
    restaurar();
    if (lector_.joinable()) lector_.join();
    return leido_;
  }
  ~StderrCapturado() {
    texto();
    if (fds_[0] >= 0) ::close(fds_[0]);
  }
  StderrCapturado(const StderrCapturado&) = delete;
  StderrCapturado& operator=(const StderrCapturado&) = delete;

 private:
  void restaurar() {
    if (guardado_ >= 0) {
      ::dup2(guardado_, STDERR_FILENO);
      ::close(guardado_);
      guardado_ = -1;
    }
  }
  int fds_[2] = {-1, -1};
  int guardado_ = -1;
  std::thread lector_;
  std::string leido_;
};

}  // namespace prueba
