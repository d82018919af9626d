// kardo-bench: reopen after a kill (see crash.hpp).

#include "crash.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "data.hpp"

namespace kbench {

int child_fill(const std::string& name, const std::string& dir, std::uint64_t n, unsigned batch, int fd) {
  auto engine = make_engine(name);
  if (!engine) return 2;
  if (auto o = engine->open(dir, Durability::NoSyncPerWrite); !o) {
    std::fprintf(stderr, "child: %s\n", o.error().c_str());
    return 2;
  }
  const auto order = sequential(n);
  auto f = fill(*engine, order, 1, batch);  // ends with Engine::sync
  if (!f) {
    std::fprintf(stderr, "child: %s\n", f.error().c_str());
    return 2;
  }
  const char synced = 'S';
  if (::write(fd, &synced, 1) != 1) return 3;
  for (;;) ::pause();  // never closes cleanly: the parent kills it
}

Outcome<Timing> reopen_after_kill(Engine& engine, const std::string& dir, std::uint64_t n, unsigned batch) {
  char self[4096];
  const ssize_t len = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (len <= 0) return std::unexpected("cannot find this program's path");
  self[len] = 0;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected("pipe failed");
  // Everything the child needs is built before fork: it only calls exec.
  const std::string a_engine(engine.name()), a_n = std::to_string(n), a_batch = std::to_string(batch),
                    a_fd = std::to_string(fds[1]);
  const char* argv[] = {self, "--child-fill", a_engine.c_str(), dir.c_str(), a_n.c_str(), a_batch.c_str(),
                        a_fd.c_str(), nullptr};
  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected("fork failed");
  if (pid == 0) {
    ::fcntl(fds[1], F_SETFD, 0);  // keep the write end across exec
    ::execv(self, const_cast<char* const*>(argv));
    ::_exit(127);
  }
  ::close(fds[1]);
  char got = 0;
  pollfd p{fds[0], POLLIN, 0};
  const bool synced = ::poll(&p, 1, 3'600'000) == 1 && ::read(fds[0], &got, 1) == 1 && got == 'S';
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(fds[0]);
  if (!synced) return std::unexpected("the child did not finish its fill (exit status " + std::to_string(status) + ")");

  auto opened = timed_open(engine, dir, Durability::NoSyncPerWrite, n / 2);
  if (!opened) return opened;
  auto all = read_seq(engine, n);  // every synced entry, in order, with its value
  engine.close();
  if (!all) return std::unexpected(all.error());
  opened->wrong += all->wrong;
  if (opened->first_wrong.empty()) opened->first_wrong = all->first_wrong;
  return opened;
}

}  // namespace kbench
