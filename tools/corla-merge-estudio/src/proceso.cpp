/*
 * Runs a program as a child process, gathers its standard output through a pipe until end of file,
 * then reaps it for its exit status and resource usage.
 */
#include "proceso.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace corla_merge_estudio {

Corrida correr(const std::vector<std::string>& argv) {
  Corrida c;
  int tubo[2];
  // The dup2 copy on descriptor 1 does not inherit close-on-exec, so only that pipe end survives
  // exec.
  if (::pipe2(tubo, O_CLOEXEC) != 0) return c;
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(tubo[0]);
    ::close(tubo[1]);
    return c;
  }
  if (pid == 0) {
    ::dup2(tubo[1], 1);
    int nulo = ::open("/dev/null", O_WRONLY);
    if (nulo >= 0) ::dup2(nulo, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(tubo[1]);
  char buf[65536];
  // Reading comes before wait4 because a child facing a full pipe blocks and would never exit.
  for (;;) {
    ssize_t n = ::read(tubo[0], buf, sizeof buf);
    if (n <= 0) break;
    c.salida.append(buf, static_cast<std::size_t>(n));
  }
  ::close(tubo[0]);
  int estado = 0;
  rusage uso{};
  ::wait4(pid, &estado, 0, &uso);
  c.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  c.rss_kb = uso.ru_maxrss;
  if (WIFEXITED(estado)) c.codigo = WEXITSTATUS(estado);
  return c;
}

}  // namespace corla_merge_estudio
