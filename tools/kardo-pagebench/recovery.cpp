// The recovery section: time to reopen a log of a given size after a clean close and
// after a SIGKILL of the writer.
//
// A child process (this program re-executed, so it starts without the parent's engine
// threads) inserts pages of 4 KiB values, one thread, pid = 2 + index, flushing every
// 256 pages and reporting the acknowledged count over a pipe, until the database holds
// the target size. Clean mode then closes and exits; kill mode keeps writing until the
// parent kills it. The parent times the reopens and checks that every acknowledged page
// reads back with its content.
//
// Sections: the child writer; reading back; the section.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "bench.hpp"
#include "kardo/ebr.hpp"

namespace pagebench {

namespace {
constexpr std::size_t kValueSize = 4096;
constexpr std::uint64_t kReached = UINT64_MAX - 1;  // pipe marker: the target size is on disk
constexpr unsigned kFlushEvery = 256;

bool send(int fd, std::uint64_t v) { return ::write(fd, &v, sizeof v) == sizeof v; }
}  // namespace

// ---- the child writer ---------------------------------------------------------------------

// argv: --child-writer DIR TARGET_BYTES clean|kill FD
int child_writer(int argc, char** argv) {
  if (argc != 6) return 2;
  const std::filesystem::path dir = argv[2];
  const std::uint64_t target = std::strtoull(argv[3], nullptr, 10);
  const bool kill_mode = std::string_view(argv[4]) == "kill";
  const int fd = std::atoi(argv[5]);
  Opened opened = open_cache(dir, 64ull << 20);
  if (!opened.cache) {
    std::fprintf(stderr, "child writer: %s\n", opened.error.c_str());
    return 1;
  }
  kardo::pagecache::PageCache& cache = **opened.cache;
  bool reached = false;
  for (std::uint64_t index = 0;; ++index) {
    {
      kardo::Guard g = kardo::pin();
      auto a = cache.allocate(page_node(index, 0, kValueSize), g);
      if (!a) {
        std::fprintf(stderr, "child writer: allocate: %s\n", a.error().display().c_str());
        return 1;
      }
    }
    if ((index + 1) % kFlushEvery != 0) continue;
    auto f = cache.flush();
    if (!f) {
      std::fprintf(stderr, "child writer: flush: %s\n", f.error().display().c_str());
      return 1;
    }
    if (!send(fd, index + 1)) return 3;
    if (reached) continue;
    auto sod = cache.size_on_disk();
    if (!sod) {
      std::fprintf(stderr, "child writer: size_on_disk: %s\n", sod.error().display().c_str());
      return 1;
    }
    if (*sod < target) continue;
    reached = true;
    if (!send(fd, kReached)) return 3;
    if (!kill_mode) break;
  }
  opened.cache.reset();  // clean close: the log flushes and syncs what is left
  return 0;
}

namespace {

// ---- reading back -----------------------------------------------------------------------------

// Checks that pages 0 .. acked - 1 read back at pids 2 .. with their content; counts the
// further pages found. Empty when all is well.
std::string read_back(kardo::pagecache::PageCache& cache, std::uint64_t acked, std::uint64_t& found) {
  found = 0;
  std::uint64_t missing_run = 0;
  for (std::uint64_t index = 0; index < acked || missing_run < 1024; ++index) {
    const kardo::pagecache::PageId pid = 2 + index;
    kardo::Guard g = kardo::pin();
    auto got = cache.get(pid, g);
    if (!got) return fmt::format("get of page {}: {}", pid, got.error().display());
    if (!got->has_value()) {
      if (index < acked) return fmt::format("acknowledged page {} (pid {}) is missing", index, pid);
      ++missing_run;
      continue;
    }
    missing_run = 0;
    const std::string bad = check_page(***got, index, 0u, kValueSize);
    if (!bad.empty()) return fmt::format("page {} (pid {}): {}", index, pid, bad);
    ++found;
  }
  return {};
}

struct ChildRun {
  std::uint64_t acked = 0;
  bool reached = false;
  int status = 0;
  std::string error;
};

// Runs the child writer on `dir`; in kill mode kills it `pause` after the target was reached.
ChildRun run_child(const Options& o, const std::filesystem::path& dir, std::uint64_t target, bool kill_mode) {
  ChildRun out;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return out.error = "pipe failed", out;
  const std::string a_dir = dir.string(), a_target = std::to_string(target), a_fd = std::to_string(fds[1]);
  const char* args[] = {o.self.c_str(), "--child-writer", a_dir.c_str(), a_target.c_str(),
                        kill_mode ? "kill" : "clean", a_fd.c_str(), nullptr};
  const pid_t pid = ::fork();
  if (pid < 0) return out.error = "fork failed", out;
  if (pid == 0) {
    ::fcntl(fds[1], F_SETFD, 0);  // keep the write end across exec
    ::execv(o.self.c_str(), const_cast<char* const*>(args));
    std::_Exit(127);
  }
  ::close(fds[1]);
  auto read_one = [&](bool limited) -> bool {
    std::uint64_t v = 0;
    std::size_t got = 0;
    while (got < sizeof v) {
      if (limited) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 300'000) == 0) return out.error = "the writer made no progress for 300 s", false;
      }
      const ssize_t r = ::read(fds[0], reinterpret_cast<char*>(&v) + got, sizeof v - got);
      if (r <= 0) return false;
      got += static_cast<std::size_t>(r);
    }
    if (v == kReached) {
      out.reached = true;
    } else {
      out.acked = std::max(out.acked, v);
    }
    return true;
  };
  while (!out.reached && read_one(true)) {
  }
  if (kill_mode && out.reached) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // let it write past the last flush
    ::kill(pid, SIGKILL);
  } else if (!out.reached) {
    ::kill(pid, SIGKILL);  // hung or failed: do not leave it behind
  }
  ::waitpid(pid, &out.status, 0);
  while (read_one(false)) {  // acknowledgements sent before the end still count
  }
  ::close(fds[0]);
  if (out.error.empty() && !out.reached) out.error = fmt::format("the writer ended early (status {})", out.status);
  if (out.error.empty() && kill_mode && !(WIFSIGNALED(out.status) && WTERMSIG(out.status) == SIGKILL)) {
    out.error = fmt::format("the writer ended on its own (status {})", out.status);
  }
  if (out.error.empty() && !kill_mode && !(WIFEXITED(out.status) && WEXITSTATUS(out.status) == 0)) {
    out.error = fmt::format("the writer failed (status {})", out.status);
  }
  return out;
}

std::uint64_t file_bytes(const std::filesystem::path& p) {
  std::error_code ec;
  const auto s = std::filesystem::file_size(p, ec);
  return ec ? 0 : s;
}

}  // namespace

// ---- the section ------------------------------------------------------------------------------

void section_recovery(const Options& o, Report& r) {
  std::vector<std::uint64_t> targets;
  if (o.quick) {
    targets = {8ull << 20};
  } else {
    targets = {100ull << 20};
    if (o.big) targets.push_back(1ull << 30);
  }
  r.line("");
  r.line("== recovery: reopen time (PageCache::start, recovery included) of a log of pages holding 4 KiB values ==");
  r.line("  a child process writes (one thread, flush every {} pages) until size_on_disk reaches the target;", kFlushEvery);
  r.line("  clean: it closes normally; kill: it keeps writing and gets SIGKILL 30 ms after the target.");
  r.line("  'replay' = first reopen (log since the last snapshot replayed), 'snapshot' = a second reopen.");
  if (!o.quick && !o.big) r.line("  (the 1 GiB case runs with --big; this run does 100 MiB only)");
  r.line("  {:>9} {:>6} {:>10} {:>9} {:>11} {:>11} {:>10} {:>9}", "log", "case", "log file", "acked", "replay s",
         "snapshot s", "read back", "pages");
  for (std::uint64_t target : targets) {
    for (bool kill_mode : {false, true}) {
      const char* name = kill_mode ? "kill" : "clean";
      const std::string where = fmt::format("recovery {} {}", bytes_text(static_cast<double>(target)), name);
      const auto made = o.work_dir(fmt::format("recovery-{}-{}", target, name));
      if (!made) {
        r.finding(where + ": " + made.error());
        continue;
      }
      const std::filesystem::path& dir = *made;
      ChildRun run = run_child(o, dir, target, kill_mode);
      if (!run.error.empty()) {
        r.finding(where + ": " + run.error);
        continue;
      }
      const std::uint64_t log_len = file_bytes(dir / "db");
      Opened first = open_cache(dir, 64ull << 20);
      if (!first.cache) {
        r.finding(where + ": reopen failed: " + first.error);
        continue;
      }
      std::uint64_t found = 0;
      const auto t0 = Clock::now();
      const std::string bad = read_back(**first.cache, run.acked, found);
      const double read_s = static_cast<double>(ns_since(t0)) / 1e9;
      first.cache.reset();
      if (!bad.empty()) r.finding(where + ": " + bad);
      Opened second = open_cache(dir, 64ull << 20);
      if (!second.cache) {
        r.finding(where + ": second reopen failed: " + second.error);
        continue;
      }
      second.cache.reset();
      const std::string labels = fmt::format("log_bytes={} case={}", target, name);
      r.figure("recovery", labels, "reopen_replay_s", first.seconds);
      r.figure("recovery", labels, "reopen_snapshot_s", second.seconds);
      r.figure("recovery", labels, "log_file_bytes", static_cast<double>(log_len));
      r.line("  {:>9} {:>6} {:>10} {:>9} {:>11.3f} {:>11.3f} {:>9.2f}s {:>9}", bytes_text(static_cast<double>(target)),
             name, bytes_text(static_cast<double>(log_len)), run.acked, first.seconds, second.seconds, read_s, found);
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  }
}

}  // namespace pagebench
