// Temporary directories of the tests: none outlives the test program, not even one made
// by a death test's child, which dies before its destructors run.

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "test_util.hpp"

namespace kardo::test {
namespace {

namespace fs = std::filesystem;

// A death test whose child makes a folder, writes into it and dies; `style` is gtest's.
void child_dies_holding_a_folder(const char* style) {
  const std::string before = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, style);
  TempDir parent;
  write_file(parent.path() / "parent", bytes_of("kept by the parent"));
  EXPECT_DEATH(
      {
        TempDir child;
        write_file(child.path() / "child", bytes_of("left by the child"));
        std::abort();
      },
      "");
  GTEST_FLAG_SET(death_test_style, before);
}

TEST(TempDirDeathTest, ChildOfAThreadsafeDeathTest) { child_dies_holding_a_folder("threadsafe"); }
TEST(TempDirDeathTest, ChildOfAFastDeathTest) { child_dies_holding_a_folder("fast"); }

// Runs this program with `filter` and TMPDIR set to `tmp`; its exit status.
int run_self(const std::string& filter, const fs::path& tmp) {
  // The program's own path as argv[0]: a threadsafe death test runs argv[0] again.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv("TMPDIR", tmp.c_str(), 1);
    const std::string arg = "--gtest_filter=" + filter;
    ::execl(self.c_str(), self.c_str(), arg.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(TempDir, NoFolderOutlivesTheTestProgram) {
  const char* filters[] = {
      "TempDirDeathTest.ChildOfAThreadsafeDeathTest",
      "TempDirDeathTest.ChildOfAFastDeathTest",
      "BatchesDeathTest.*",
  };
  for (const char* filter : filters) {
    SCOPED_TRACE(filter);
    TempDir tmp;
    ASSERT_EQ(run_self(filter, tmp.path()), 0);
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(tmp.path())) left.push_back(e.path().string());
    EXPECT_EQ(left, std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace kardo::test
