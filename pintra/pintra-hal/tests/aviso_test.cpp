/*
 * Captures stderr and checks that each aviso::escribir call yields one whole line, from one thread
 * or several at once, then uses a child process to check what a write to a closed pipe does.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "pintra_hal/aviso.hpp"
#include "prueba/stderr_capturado.hpp"

namespace aviso = pintra_hal::aviso;


TEST(Aviso, LinesFromManyThreadsNeverInterleave) {
  prueba::StderrCapturado captura;
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([t] {
      for (int i = 0; i < 200; ++i) aviso::escribir("hilo " + std::to_string(t) + " " + std::string(100, char('a' + t)));
    });
  for (auto& w : writers) w.join();
  const std::string reader_out = captura.texto();
  std::size_t lines = 0, start = 0;
  while (start < reader_out.size()) {
    std::size_t end = reader_out.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    std::string line = reader_out.substr(start, end - start);
    // "hilo 0 " is 7 characters and the repeated letter adds 100, so this length holds only while
    // thread numbers have one digit.
    ASSERT_EQ(line.size(), 107u) << line;
    char c = line[7];
    // A piece of another thread's line would bring in a different letter.
    EXPECT_EQ(line.substr(7), std::string(100, c));
    ++lines;
    start = end + 1;
  }
  EXPECT_EQ(lines, 800u);
  EXPECT_FALSE(aviso::enmudecido());
}

TEST(Aviso, WritesOneLinePerCall) {
  prueba::StderrCapturado captura;
  aviso::escribir("pintra-hal: uno");
  aviso::escribir("");
  EXPECT_EQ(captura.texto(), "pintra-hal: uno\n\n");
}

// Muting is process-wide and for good, so it is checked in a child process.
TEST(AvisoDeathTest, BrokenPipeMutesForGoodWithoutDying) {
  // Exit codes name the failed step: 10 no pipe, 11 not muted after the first write, 12 no longer
  // muted after the second.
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
