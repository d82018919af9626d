// The per-test time bound of the threaded test programs ends a run-away test cleanly.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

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
