// fork/exec rather than posix_spawn: the child must set its CPU affinity before exec.
#include "proceso.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <sstream>

namespace historia_bench {

namespace {

// The first `n` CPUs of this process's allowed set (all of them when n is 0 or too big).
cpu_set_t primeros(unsigned n) {
  cpu_set_t todos, elegidos;
  CPU_ZERO(&todos);
  CPU_ZERO(&elegidos);
  // A failed query leaves the zeroed mask in place, so the caller gets an empty set.
  if (sched_getaffinity(0, sizeof todos, &todos) != 0) return todos;
  if (n == 0) return todos;
  unsigned puestos = 0;
  // Walks the allowed CPUs in ascending order, since the allowed set may have gaps: with {1,3,5}
  // allowed, n = 2 picks {1,3}. A larger n runs off the end of the mask and yields the whole set.
  for (int c = 0; c < CPU_SETSIZE && puestos < n; ++c)
    if (CPU_ISSET(c, &todos)) {
      CPU_SET(c, &elegidos);
      ++puestos;
    }
  return elegidos;
}

}  // namespace

std::string cpus_texto(unsigned n) {
  if (n == 0) return "todos";
  cpu_set_t s = primeros(n);
  std::string t;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &s)) t += (t.empty() ? "" : ",") + std::to_string(c);
  return t;
}

std::expected<Medida, std::string> correr(const std::vector<std::string>& argv, const Opciones& o) {
  if (argv.empty()) return std::unexpected(std::string("proceso: orden vacía"));
  std::vector<char*> args;
  // The pointers borrow the strings of argv, which must stay alive until exec; execvp takes
  // non-const pointers but does not modify the text.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Everything the child needs is prepared before fork: it only makes system calls.
  const cpu_set_t cpus = primeros(o.nucleos);
  const std::string entrada = o.entrada ? o.entrada->string() : "/dev/null";
  // Close-on-exec covers both original ends. The copy that dup2 puts on descriptor 1 loses the
  // flag, so the program inherits the pipe only as its standard output.
  int tubo[2] = {-1, -1};
  if (o.capturar && ::pipe2(tubo, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));

  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    // Setup failures exit with 126 and a failed exec with 127, which reach the caller as the
    // status in the error text. _exit skips the stdio buffers copied from the parent, which would
    // otherwise be flushed twice.
    if (o.nucleos != 0 && ::sched_setaffinity(0, sizeof cpus, &cpus) != 0) ::_exit(126);
    const int in = ::open(entrada.c_str(), O_RDONLY);
    if (in < 0 || ::dup2(in, 0) < 0) ::_exit(126);
    if (o.capturar) {
      if (::dup2(tubo[1], 1) < 0) ::_exit(126);
    } else {
      const int nulo = ::open("/dev/null", O_WRONLY);
      if (nulo < 0 || ::dup2(nulo, 1) < 0) ::_exit(126);
    }
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  Medida m;
  // The output is drained before waiting, because a child that fills the pipe would block and
  // never exit. The parent's write end has to be closed first, or read would never see end of
  // file.
  if (o.capturar) {
    ::close(tubo[1]);
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(tubo[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      m.salida.append(buf, static_cast<std::size_t>(n));
    }
    ::close(tubo[0]);
  }
  int estado = 0;
  rusage uso{};
  // wait4 both reaps the child and returns its own resource usage, so earlier children do not mix
  // into the figures.
  while (::wait4(pid, &estado, 0, &uso) < 0) {
    if (errno != EINTR) return std::unexpected(std::string("wait4: ") + std::strerror(errno));
  }
  const auto t1 = std::chrono::steady_clock::now();
  // A death by signal is reported the way shells do, as 128 plus the signal: SIGKILL (9) gives
  // 137.
  if (!WIFEXITED(estado) || WEXITSTATUS(estado) != 0)
    return std::unexpected(argv[0] + " " + (argv.size() > 1 ? argv[1] : "") + " falló (estado " +
                           std::to_string(WIFEXITED(estado) ? WEXITSTATUS(estado) : 128 + WTERMSIG(estado)) + ")");
  m.pared_ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
  // Seconds and microseconds become milliseconds: 1 s and 250000 us give 1250.
  const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  m.cpu_ms = ms(uso.ru_utime) + ms(uso.ru_stime);
  m.rss_max_kb = uso.ru_maxrss;
  return m;
}

// The figures returned are those printed by the go-between, not the ones correr takes of the
// go-between itself. The outer run is left unpinned; the CPU count travels as an argument and is
// applied to the inner program.
std::expected<Medida, std::string> medir(const std::filesystem::path& yo, const std::vector<std::string>& argv,
                                         unsigned nucleos, bool salida) {
  std::vector<std::string> todo{yo.string(), "medir", std::to_string(nucleos) + (salida ? "+salida" : "")};
  todo.insert(todo.end(), argv.begin(), argv.end());
  Opciones o;
  o.capturar = true;
  auto r = correr(todo, o);
  if (!r) return std::unexpected(r.error());
  const auto fin = r->salida.find('\n');
  std::istringstream in(r->salida.substr(0, fin));
  std::string marca;
  std::size_t bytes = 0;
  Medida m;
  in >> marca >> m.pared_ms >> m.cpu_ms >> m.rss_max_kb >> bytes;
  // Rejecting a missing newline here also keeps fin + 1 below from wrapping round to 0.
  if (!in || marca != "medida" || fin == std::string::npos)
    return std::unexpected("salida inesperada del intermediario: «" + r->salida.substr(0, 200) + "»");
  m.salida = r->salida.substr(fin + 1);
  return m;
}

int servir_medida(const std::vector<std::string>& args) {
  if (args.size() < 2) return 2;
  std::string cpus = args[0];
  const bool salida = cpus.ends_with("+salida");
  // Drops the 7 characters of "+salida", so "2+salida" leaves "2" for stoul, which throws on text
  // that is not a number.
  if (salida) cpus.resize(cpus.size() - 7);
  Opciones o;
  o.nucleos = static_cast<unsigned>(std::stoul(cpus));
  // Captured even when the output is not forwarded, because the header reports its size.
  o.capturar = true;
  auto m = correr(std::vector<std::string>(args.begin() + 1, args.end()), o);
  if (!m) {
    std::cerr << "historia-bench: " << m.error() << "\n";
    return 3;
  }
  std::ostringstream s;
  // 17 significant digits let a double survive the trip through text unchanged.
  s.precision(17);
  s << "medida " << m->pared_ms << ' ' << m->cpu_ms << ' ' << m->rss_max_kb << ' ' << m->salida.size() << '\n';
  std::cout << s.str();
  if (salida) std::cout << m->salida;
  std::cout.flush();
  return 0;
}

}  // namespace historia_bench
