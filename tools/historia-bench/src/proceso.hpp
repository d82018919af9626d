#pragma once
// Child processes with their cost: wall time, CPU time and peak resident set from the
// kernel's accounting of the child (wait4), optionally pinned to the first CPUs of the
// parent's allowed set. Argument vectors only, never a shell.
// A forked child starts with its parent's resident set as its peak, and exec keeps that
// peak; so a measured program is started by a freshly executed small go-between
// (`historia-bench medir`), whose own few megabytes are the floor of every figure.
// Threads: the caller's; safe to call from a single-threaded parent.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace historia_bench {

struct Medida {
  double pared_ms = 0;     // from before fork to after the child was reaped
  double cpu_ms = 0;       // user + system, every thread of the child
  long rss_max_kb = 0;     // the child's peak resident set
  std::string salida;      // standard output, when captured
};

struct Opciones {
  unsigned nucleos = 0;                       // 0: as the parent; n: the first n allowed CPUs
  std::optional<std::filesystem::path> entrada;  // standard input (else /dev/null)
  bool capturar = false;                       // standard output captured, else /dev/null
};

// Runs `argv` (argv[0] looked up on PATH) and waits for it. A non-zero exit or a signal
// is an error naming the program; standard error goes to the parent's.
std::expected<Medida, std::string> correr(const std::vector<std::string>& argv, const Opciones& o);

// Runs `argv` through the go-between `yo medir` (yo: this program's path), pinned to
// `nucleos` CPUs (0: as inherited); `salida` keeps the program's standard output.
std::expected<Medida, std::string> medir(const std::filesystem::path& yo, const std::vector<std::string>& argv,
                                         unsigned nucleos, bool salida);

// The go-between's body: `args` = CPUS PROGRAM ARGS...; prints
// "medida PARED_MS CPU_MS RSS_KB BYTES\n" and, when CPUS is followed by "+salida", the
// program's output. Returns the exit status.
int servir_medida(const std::vector<std::string>& args);

// The CPUs a child pinned to `n` CPUs gets, as text ("0,1"); "todos" for 0.
std::string cpus_texto(unsigned n);

}  // namespace historia_bench
