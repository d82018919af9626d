// --mode kill: a child process (this program re-executed, so it starts without the
// parent's engine threads) runs the workload and reports each acknowledged operation
// over a pipe; the parent kills it with SIGKILL after a seeded number of
// acknowledgements plus a seeded pause, drains the pipe, reopens and checks. With two
// generations (the default) a second child then writes more on the recovered database
// and is killed as well, and the parent checks again.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <thread>

#include "modes.hpp"
#include "workload.hpp"

namespace crashtest {

int child_workload(const std::filesystem::path& dir, std::uint64_t seed, std::size_t count,
                   std::size_t segment_size, int fd, std::optional<std::pair<std::uint64_t, std::size_t>> more) {
  const std::vector<Op> ops = generate(seed, count);
  auto opened = open_cache(dir, segment_size);
  if (!opened) {
    std::fprintf(stderr, "child: open failed: %s\n", opened.error().display().c_str());
    return 2;
  }
  // A second generation continues from the recovered state, as the parent read it.
  Recovered rec;
  if (more) {
    rec.got = read_back(*opened->cache, max_page_id(ops));
    rec.prefix = more->second;
  }
  const ReadBack& recovered = rec.got;
  const std::vector<Op> run_ops = more ? second_generation(more->first, count, ops, rec).ops : ops;
  const std::string failure = run(*opened->cache, run_ops, [fd](std::size_t i) {
    const auto v = static_cast<std::uint32_t>(i);
    if (::write(fd, &v, sizeof v) != sizeof v) std::_Exit(3);
  }, recovered.pids);
  if (!failure.empty()) {
    std::fprintf(stderr, "child: %s\n", failure.c_str());
    return 2;
  }
  const std::uint32_t done = UINT32_MAX;
  if (::write(fd, &done, sizeof done) != sizeof done) std::_Exit(3);
  for (;;) ::pause();  // never closes cleanly: the parent kills it
}

// Runs one child (this program re-executed with `args`) and kills it with SIGKILL after
// `kill_after` acknowledgements plus `pause_us`.
Killed run_child_and_kill(const char* self, const std::vector<std::string>& args, std::size_t kill_after,
                          long pause_us) {
  Killed out;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    std::perror("pipe");
    out.violations.push_back("cannot create a pipe");
    return out;
  }
  // Everything the child needs is built before fork: it only calls exec.
  std::vector<std::string> full = args;
  full.push_back(std::to_string(fds[1]));
  std::vector<const char*> argv{self};
  for (const std::string& a : full) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    std::perror("fork");
    out.violations.push_back("cannot fork");
    return out;
  }
  if (pid == 0) {
    ::fcntl(fds[1], F_SETFD, 0);  // keep the write end across exec
    ::execv(self, const_cast<char* const*>(argv.data()));
    std::_Exit(127);
  }
  ::close(fds[1]);

  bool done = false;
  bool stalled = false;
  // Reads one acknowledgement; false at the end of the pipe, or when the child sent
  // nothing for 60 seconds while it should be running (a hung engine).
  auto read_ack = [&](bool wait_limited) -> bool {
    std::uint32_t v = 0;
    std::size_t got = 0;
    while (got < sizeof v) {
      if (wait_limited) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 60'000) == 0) {
          stalled = true;
          return false;
        }
      }
      const ssize_t r = ::read(fds[0], reinterpret_cast<char*>(&v) + got, sizeof v - got);
      if (r <= 0) return false;
      got += static_cast<std::size_t>(r);
    }
    if (v == UINT32_MAX) {
      done = true;
    } else if ((v & kSplitReport) != 0) {
      // Not an acknowledgement: it counts towards no kill point.
      out.split_batches = std::max<std::uint64_t>(out.split_batches, v & ~kSplitReport);
    } else {
      out.acked = std::max<std::size_t>(out.acked, v + 1);
      out.values.push_back(v);
    }
    return true;
  };
  while (out.values.size() < kill_after && !done && read_ack(true)) {
  }
  std::this_thread::sleep_for(std::chrono::microseconds(pause_us));
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  while (read_ack(false)) {  // acknowledgements sent before the kill still count
  }
  ::close(fds[0]);
  if (stalled) {
    out.violations.push_back("the workload made no progress for 60 seconds");
  } else if (!(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) {
    out.violations.push_back("the workload process ended on its own (status " + std::to_string(status) + ")");
  }
  return out;
}

std::optional<std::string> self_path() {
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    std::fprintf(stderr, "cannot find this program's path\n");
    return std::nullopt;
  }
  return std::string(self, static_cast<std::size_t>(n));
}

std::uint64_t run_kill(const Options& o) {
  std::uint64_t violations = 0;
  std::filesystem::create_directories(o.dir);
  const std::optional<std::string> self_exe = self_path();
  if (!self_exe) return 1;
  const char* self = self_exe->c_str();

  for (std::uint64_t it = 0; it < o.iterations; ++it) {
    const std::uint64_t seed = mix(o.seed * 1'000'003 + it);
    std::mt19937_64 rng(seed ^ 0x6B696C6Cull);
    const std::vector<Op> ops = generate(seed, o.ops);
    const std::optional<std::filesystem::path> dir_or = work_path(o, "kill-" + std::to_string(it));
    if (!dir_or) return violations + 1;
    const std::filesystem::path& dir = *dir_or;
    const std::string a_dir = dir.string(), a_seed = std::to_string(seed), a_ops = std::to_string(o.ops),
                      a_seg = std::to_string(o.segment_size);

    std::size_t kill_after = rng() % (ops.size() + 1);
    long pause_us = static_cast<long>(rng() % 3000);
    Killed first = run_child_and_kill(self, {"--child", a_dir, a_seed, a_ops, a_seg}, kill_after, pause_us);
    std::size_t acked = first.acked;
    std::vector<std::string> found = std::move(first.violations);
    if (found.empty() && o.generations < 2) {
      found = reopen_and_check(dir, o.segment_size, ops, acked);
    } else if (found.empty()) {
      // Crash -> reopen -> write more -> crash: the parent recovers and checks, a second
      // child writes a second generation on the recovered database and is killed too.
      Recovered rec = reopen_for_more(dir, o.segment_size, ops, acked);
      rec.opened.reset();
      found = std::move(rec.violations);
      if (found.empty()) {
        const std::uint64_t seed2 = mix(seed ^ 0x4D4F5245ull);
        const std::vector<Op> more = second_generation(seed2, o.ops, ops, rec).ops;
        kill_after = rng() % (more.size() + 1);
        pause_us = static_cast<long>(rng() % 3000);
        Killed second = run_child_and_kill(
            self, {"--child-more", a_dir, a_seed, std::to_string(seed2), std::to_string(rec.prefix), a_ops, a_seg},
            kill_after, pause_us);
        acked = second.acked;
        found = std::move(second.violations);
        if (found.empty()) {
          found = reopen_and_check(dir, o.segment_size, more, acked, rec.got.state,
                                   max_page_id(ops) + max_page_id(more));
        }
      }
    }
    for (const std::string& v : found) {
      std::printf("iteration %llu (seed %llu, %zu acknowledged): %s\n",
                  static_cast<unsigned long long>(it), static_cast<unsigned long long>(seed), acked,
                  v.c_str());
    }
    if (o.verbose) {
      std::printf("iteration %llu: %zu of %zu acknowledged, %zu violations\n",
                  static_cast<unsigned long long>(it), acked, ops.size(), found.size());
    }
    // Keep the first few failing databases for inspection.
    if (found.empty() || violations >= 5) std::filesystem::remove_all(dir);
    violations += found.size();
  }
  return violations;
}

}  // namespace crashtest
