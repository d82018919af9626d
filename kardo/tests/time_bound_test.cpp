// The per-test time bound of the threaded test programs ends a run-away test cleanly.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "time_bound.hpp"

namespace kardo::test::time_bound_checks {
namespace {

TEST(TimeBoundDeathTest, ARunAwayTestEndsWithAFailureNamingIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        arm_time_bound(1, "Slow.Forever");
        for (;;) ::pause();
      },
      ::testing::ExitedWithCode(1), "test Slow.Forever exceeded its time bound of 1 s");
}

// A bound that fires while descriptor 2 points elsewhere, as it does in a program whose
// death test is running (the framework keeps the child's output there), still says which
// test ran away, on the standard error the program started with.
TEST(TimeBoundDeathTest, TheMessageGoesToTheStandardErrorTheProgramStartedWith) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const int elsewhere = ::open("/dev/null", O_WRONLY);
        if (elsewhere < 0 || ::dup2(elsewhere, STDERR_FILENO) < 0) std::_Exit(2);
        arm_time_bound(1, "Slow.WhileCaptured");
        for (;;) ::pause();
      },
      ::testing::ExitedWithCode(1), "test Slow.WhileCaptured exceeded its time bound of 1 s");
}

// A bound that fires while the program has children (a death test's, or processes its
// test started) ends them, and their own children, before the program exits: none is
// left running with nothing to wait for it or end it.
TEST(TimeBound, ABoundThatFiresEndsTheProgramsChildrenAndTheirs) {
  // Orphans come to this process, which ends and reaps them if the bound left them.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t program = ::fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    // The program whose bound fires: a child that waits for ever, with a child of its own.
    ::close(ready[0]);
    int up[2];
    if (::pipe(up) != 0) std::_Exit(2);
    const pid_t child = ::fork();
    if (child == 0) {
      const pid_t grandchild = ::fork();
      if (grandchild == 0) {
        for (;;) ::pause();
      }
      (void)!::write(up[1], &grandchild, sizeof grandchild);
      for (;;) ::pause();
    }
    pid_t pids[2] = {child, -1};
    if (child < 0 || ::read(up[0], &pids[1], sizeof pids[1]) != sizeof pids[1] || pids[1] < 0) std::_Exit(2);
    if (::write(ready[1], pids, sizeof pids) != sizeof pids) std::_Exit(2);
    arm_time_bound(1, "Slow.WithChildren");
    for (;;) ::pause();
  }
  ::close(ready[1]);
  pid_t pids[2] = {-1, -1};
  const bool told = ::read(ready[0], pids, sizeof pids) == sizeof pids;
  ::close(ready[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(program, &status, 0), program);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
  ASSERT_TRUE(told);
  const char* names[2] = {"child", "grandchild"};
  for (int i = 0; i < 2; ++i) {
    const bool gone = ::kill(pids[i], 0) == -1 && errno == ESRCH;
    EXPECT_TRUE(gone) << "the program's " << names[i] << " (pid " << pids[i] << ") outlived it";
    if (!gone) {
      ::kill(pids[i], SIGKILL);
      ::waitpid(pids[i], nullptr, 0);
    }
  }
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0), 0);
}

TEST(TimeBound, EveryTestRunsUnderABoundADisarmedOneNeverFires) {
  // The listener armed this test's own bound (unless turned off for the run).
  if (const char* env = std::getenv("KARDO_TEST_TIME_LIMIT"); env == nullptr || std::string(env) != "0") {
    EXPECT_GT(::alarm(0), 0u) << "no time bound was armed for this test";
  }
  arm_time_bound(1, "Quick.One");
  disarm_time_bound();
  ::usleep(1'200'000);
  SUCCEED() << "still running after the disarmed bound's time";
  arm_time_bound(120, "TimeBound.EveryTestRunsUnderABoundADisarmedOneNeverFires");  // its own bound again
}

}  // namespace
}  // namespace kardo::test::time_bound_checks
