#include "time_bound.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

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

void on_alarm(int) {
  (void)!::write(g_stderr, g_message, g_message_len);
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
