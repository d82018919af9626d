#include "time_bound.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kardo::test {
namespace {

// Written before the alarm is armed, read only by the handler.
char g_message[512];
std::size_t g_message_len = 0;

// The standard error the program started with. While a death test runs, the test framework
// points descriptor 2 at a file of its own to match the child's output against, and a
// bound that fires then would write its message into that file and exit without a word.
int g_stderr = STDERR_FILENO;

// ---- ending the program's children, from the handler (system calls only) ----

// Paths built without the C library's formatting, which a signal handler may not use.
void append(char*& at, const char* s) {
  while (*s != '\0') *at++ = *s++;
}
void append(char*& at, long n) {
  char digits[24];
  int len = 0;
  do {
    digits[len++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  while (len > 0) *at++ = digits[--len];
}

// Read by one level of `end_children` at a time: it lists a process's children whole
// before it goes down to theirs.
char g_dents[4096];
char g_list[4096];

constexpr std::size_t kMaxChildren = 64;
constexpr int kMaxDepth = 4;

// The children of every thread of process `pid`, as the kernel lists them.
std::size_t children_of(pid_t pid, pid_t* out) {
  char path[64];
  char* at = path;
  append(at, "/proc/");
  append(at, static_cast<long>(pid));
  append(at, "/task");
  *at = '\0';
  const int dir = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  std::size_t n = 0;
  for (;;) {
    const long got = ::syscall(SYS_getdents64, dir, g_dents, sizeof g_dents);
    if (got <= 0) break;
    for (long off = 0; off < got;) {
      // struct linux_dirent64: ino (8), off (8), reclen (2), type (1), name.
      unsigned short reclen = 0;
      std::memcpy(&reclen, g_dents + off + 16, sizeof reclen);
      const char* name = g_dents + off + 19;
      off += reclen;
      if (name[0] < '0' || name[0] > '9') continue;
      char file[96];
      char* f = file;
      append(f, path);
      append(f, "/");
      append(f, name);
      append(f, "/children");
      *f = '\0';
      const int fd = ::open(file, O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      const ssize_t len = ::read(fd, g_list, sizeof g_list - 1);
      ::close(fd);
      long value = -1;
      for (ssize_t i = 0; i <= len; ++i) {
        const char c = i < len ? g_list[i] : ' ';
        if (c >= '0' && c <= '9') {
          value = (value < 0 ? 0 : value * 10) + (c - '0');
        } else if (value > 0) {
          if (n < kMaxChildren) out[n++] = static_cast<pid_t>(value);
          value = -1;
        }
      }
    }
  }
  ::close(dir);
  return n;
}

// Stops each child of `pid` (so it starts no more), ends their own children the same way,
// then kills each by its PID; with `reap`, waits for each too (only a parent can).
// Returns how many children it found.
std::size_t end_children(pid_t pid, int depth, bool reap) {
  pid_t kids[kMaxChildren];
  const std::size_t n = children_of(pid, kids);
  for (std::size_t i = 0; i < n; ++i) ::kill(kids[i], SIGSTOP);
  for (std::size_t i = 0; i < n; ++i) {
    if (depth + 1 < kMaxDepth) (void)end_children(kids[i], depth + 1, false);
    ::kill(kids[i], SIGKILL);
  }
  for (std::size_t i = 0; reap && i < n; ++i) {
    while (::waitpid(kids[i], nullptr, __WALL) < 0 && errno == EINTR) {
    }
  }
  return n;
}

void on_alarm(int) {
  (void)!::write(g_stderr, g_message, g_message_len);
  // A death test's child, or a process the test started, would outlive the program: what
  // waits for it and ends it is the test that just ran out of time. Killed and waited for
  // here, none is left running once the program is seen to end. The children of a child
  // that dies come here (so a deeper one, or one being started meanwhile, is found by the
  // next look, and none is left for the system to reap).
  (void)::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  const pid_t self = ::getpid();
  for (int round = 0; round < 8 && end_children(self, 0, true) != 0; ++round) {
  }
  ::_exit(1);
}

unsigned limit_seconds() {
  const char* env = std::getenv("KARDO_TEST_TIME_LIMIT");
  if (env == nullptr || *env == '\0') return 120;
  return static_cast<unsigned>(std::strtoul(env, nullptr, 10));
}

class TimeBound final : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo& info) override {
    const unsigned s = limit_seconds();
    if (s == 0) return;
    const std::string name = std::string(info.test_suite_name()) + "." + info.name();
    arm_time_bound(s, name.c_str());
  }
  void OnTestEnd(const ::testing::TestInfo&) override { disarm_time_bound(); }
};

const bool installed = [] {
  if (const int fd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3); fd >= 0) g_stderr = fd;
  ::testing::UnitTest::GetInstance()->listeners().Append(new TimeBound);
  return true;
}();

}  // namespace

void arm_time_bound(unsigned seconds, const char* name) {
  const int n = std::snprintf(g_message, sizeof g_message, "\ntest %s exceeded its time bound of %u s\n", name,
                              seconds);
  g_message_len = n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), sizeof g_message - 1);
  struct sigaction sa {};
  sa.sa_handler = on_alarm;
  ::sigemptyset(&sa.sa_mask);
  ::sigaction(SIGALRM, &sa, nullptr);
  ::alarm(seconds);
}

void disarm_time_bound() { ::alarm(0); }

}  // namespace kardo::test
