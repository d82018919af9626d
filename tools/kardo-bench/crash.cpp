// kardo-bench: workloads in a child process (see crash.hpp).

#include "crash.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "data.hpp"
#include "process_memory.hpp"

namespace kbench {
namespace {

// A short write counts as failure; the messages sent here are a few bytes, which a pipe takes
// whole.
bool write_all(int fd, const std::string& text) {
  return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// Whoever receives one must close read_fd and reap pid; nothing does so on destruction.
struct Child {
  pid_t pid = -1;
  int read_fd = -1;
};

// Starts this program as "--child-fill ENGINE DIR N BATCH FD MODE" with a pipe back.
Outcome<Child> spawn(const std::string& engine, const std::string& dir, std::uint64_t n, unsigned batch,
                     const std::string& mode) {
  // readlink does not terminate the text, so one byte is kept back for the zero written below.
  char self[4096];
  const ssize_t len = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (len <= 0) return std::unexpected("cannot find this program's path");
  self[len] = 0;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected("pipe failed");
  // Everything the child needs is built before fork: it only calls exec.
  const std::string a_n = std::to_string(n), a_batch = std::to_string(batch), a_fd = std::to_string(fds[1]);
  // These pointers borrow the strings above; fork copies the memory, so they remain valid in the
  // child until exec.
  const char* argv[] = {self,          "--child-fill", engine.c_str(), dir.c_str(), a_n.c_str(), a_batch.c_str(),
                        a_fd.c_str(), mode.c_str(),   nullptr};
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return std::unexpected("fork failed");
  }
  // Only the write end survives exec, under the number passed in a_fd. With the parent's copy
  // closed afterwards, the child holds the last one, so its death ends the parent's read.
  if (pid == 0) {
    ::fcntl(fds[1], F_SETFD, 0);  // keep the write end across exec
    ::execv(self, const_cast<char* const*>(argv));
    ::_exit(127);
  }
  ::close(fds[1]);
  return Child{pid, fds[0]};
}

// What the child sent before closing its end or `wait_for` bytes arrived (an hour at most).
std::string read_report(int fd, std::size_t wait_for) {
  std::string got;
  char buf[64];
  pollfd p{fd, POLLIN, 0};
  // A timeout, a poll error or end of file ends the loop with whatever has arrived, so callers
  // must check that the text is complete.
  while (got.size() < wait_for && ::poll(&p, 1, 3'600'000) == 1) {
    const ssize_t r = ::read(fd, buf, sizeof buf);
    if (r <= 0) break;
    got.append(buf, static_cast<std::size_t>(r));
  }
  return got;
}

}  // namespace

// Runs in the child: fills the database, then either reports its peak memory and exits, or
// announces the synced fill and waits to be killed. Status 2 means a bad argument or an engine
// failure, 3 that the pipe could not be written.
int child_fill(const std::string& name, const std::string& dir, std::uint64_t n, unsigned batch, int fd,
               const std::string& mode) {
  const bool kill_mode = mode == "kill";
  if (!kill_mode && mode != "memory-seq" && mode != "memory-random") return 2;
  auto engine = make_engine(name);
  if (!engine) return 2;
  if (auto o = engine->open(dir, Durability::NoSyncPerWrite); !o) {
    std::fprintf(stderr, "child: %s\n", o.error().c_str());
    return 2;
  }
  const auto order = mode == "memory-random" ? shuffled(n, 0xF111) : sequential(n);
  auto f = fill(*engine, order, 1, batch);  // ends with Engine::sync
  if (!f) {
    std::fprintf(stderr, "child: %s\n", f.error().c_str());
    return 2;
  }
  if (!kill_mode) {
    // The peak is read before close, so memory used by closing is not counted. The newline tells
    // the parent that the number arrived whole.
    const bool sent = write_all(fd, std::to_string(peak_rss_bytes()) + "\n");
    engine->close();
    return sent ? 0 : 3;
  }
  // Sent only after fill has synced, so the parent may expect every entry to be there after the
  // kill.
  if (!write_all(fd, "S")) return 3;
  for (;;) ::pause();  // never closes cleanly: the parent kills it
}

Outcome<std::uint64_t> peak_memory_of_fill(const std::string& engine, const std::string& dir, std::uint64_t n,
                                           unsigned batch, bool random) {
  auto child = spawn(engine, dir, n, batch, random ? "memory-random" : "memory-seq");
  if (!child) return std::unexpected(child.error());
  // A 64-bit number and its newline take at most 21 bytes, so 32 is not reached and the read lasts
  // until the child closes its end.
  const std::string got = read_report(child->read_fd, 32);
  ::close(child->read_fd);
  int status = 0;
  ::waitpid(child->pid, &status, 0);
  const std::uint64_t bytes = std::strtoull(got.c_str(), nullptr, 10);
  // strtoull gives 0 for text without digits, so a zero counts as no report; a non-zero exit
  // discards even a complete number.
  if (got.empty() || got.back() != '\n' || bytes == 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::unexpected("the child did not report its peak memory (exit status " + std::to_string(status) + ")");
  }
  return bytes;
}

Outcome<Timing> reopen_after_kill(Engine& engine, const std::string& dir, std::uint64_t n, unsigned batch) {
  auto child = spawn(std::string(engine.name()), dir, n, batch, "kill");
  if (!child) return std::unexpected(child.error());
  // A child that fails early closes the pipe without sending "S", which leaves the text empty and
  // ends the wait.
  const bool synced = read_report(child->read_fd, 1) == "S";
  ::kill(child->pid, SIGKILL);
  // The kill must come before this wait, since the child pauses for ever. Reaping it before the
  // reopen ensures that its descriptors, and any locks held through them, are gone.
  int status = 0;
  ::waitpid(child->pid, &status, 0);
  ::close(child->read_fd);
  if (!synced) return std::unexpected("the child did not finish its fill (exit status " + std::to_string(status) + ")");

  auto opened = timed_open(engine, dir, Durability::NoSyncPerWrite, n / 2);
  if (!opened) return opened;
  auto all = read_seq(engine, n);  // every synced entry, in order, with its value
  engine.close();
  if (!all) return std::unexpected(all.error());
  // Wrong entries from the reopen and the full scan are added up, 1 and 3 giving 4, while the
  // message kept is the earliest one found.
  opened->wrong += all->wrong;
  if (opened->first_wrong.empty()) opened->first_wrong = all->first_wrong;
  return opened;
}

}  // namespace kbench
