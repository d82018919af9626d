#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "pintra_hal/aviso.hpp"

namespace aviso = pintra_hal::aviso;

namespace {
// Points standard error at a fresh pipe for the life of the object.
struct StderrPipe {
  int saved = -1;
  int fds[2] = {-1, -1};
  StderrPipe() {
    EXPECT_EQ(::pipe(fds), 0);
    saved = ::dup(STDERR_FILENO);
    ::dup2(fds[1], STDERR_FILENO);
    ::close(fds[1]);
  }
  void restore() {
    if (saved >= 0) {
      ::dup2(saved, STDERR_FILENO);
      ::close(saved);
      saved = -1;
    }
  }
  std::string read_all() {
    restore();
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, std::size_t(n));
    return out;
  }
  ~StderrPipe() {
    restore();
    ::close(fds[0]);
  }
};
}  // namespace

TEST(Aviso, LinesFromManyThreadsNeverInterleave) {
  StderrPipe pipe;
  std::string reader_out;
  // A reader drains the pipe while the writers run, so no write blocks for long.
  std::thread reader([&] {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(pipe.fds[0], buf, sizeof buf)) > 0) reader_out.append(buf, std::size_t(n));
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([t] {
      for (int i = 0; i < 200; ++i) aviso::escribir("hilo " + std::to_string(t) + " " + std::string(100, char('a' + t)));
    });
  for (auto& w : writers) w.join();
  pipe.restore();  // closes the last write end: the reader sees end of file
  reader.join();
  std::size_t lines = 0, start = 0;
  while (start < reader_out.size()) {
    std::size_t end = reader_out.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    std::string line = reader_out.substr(start, end - start);
    ASSERT_EQ(line.size(), 107u) << line;
    char c = line[7];
    EXPECT_EQ(line.substr(7), std::string(100, c));
    ++lines;
    start = end + 1;
  }
  EXPECT_EQ(lines, 800u);
  EXPECT_FALSE(aviso::enmudecido());
}

TEST(Aviso, WritesOneLinePerCall) {
  StderrPipe pipe;
  aviso::escribir("pintra-hal: uno");
  aviso::escribir("");
  EXPECT_EQ(pipe.read_all(), "pintra-hal: uno\n\n");
}

// Muting is process-wide and for good, so it is checked in a child process.
TEST(AvisoDeathTest, BrokenPipeMutesForGoodWithoutDying) {
  EXPECT_EXIT(
      {
        int fds[2];
        if (::pipe(fds) != 0) std::_Exit(10);
        ::close(fds[0]);  // nobody will ever read
        ::dup2(fds[1], STDERR_FILENO);
        aviso::escribir("primera");  // EPIPE, not a SIGPIPE death
        if (!aviso::enmudecido()) std::_Exit(11);
        aviso::escribir("segunda");
        std::_Exit(aviso::enmudecido() ? 0 : 12);
      },
      ::testing::ExitedWithCode(0), "");
}
