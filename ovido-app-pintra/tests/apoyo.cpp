/*
 * Builds in-memory events, feeds message lists to the viewer, and gives tests temporary folders
 * and a way to run external tools. A run spawns the program with its output on a pipe, reads that
 * pipe to the end and only then collects the exit status, so a failed start and a death by signal
 * both show as code -1.
 */
#include "apoyo.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <sstream>

extern char** environ;

namespace prueba_visor {
namespace fs = std::filesystem;

Evento ev(std::uint64_t orden, std::vector<std::string> rutas, std::string desc, std::uint64_t ts) {
  Evento e;
  e.id = "e" + std::to_string(orden);
  e.autor = "ana";
  e.descripcion = std::move(desc);
  e.orden = orden;
  // A ts of 0 means none given; orden 1 then gets 1704067200 + 86400 = 1704153600.
  e.ts = ts ? ts : 1704067200 + orden * 86400;
  for (auto& r : rutas) {
    // Cut at the first "::", so "a.rs::f" touches symbol "f" of "a.rs", and a path without it
    // leaves the symbol empty.
    const auto sep = r.find("::");
    if (sep == std::string::npos) e.tocados.push_back({r, "", "dentro"});
    else e.tocados.push_back({r.substr(0, sep), r.substr(sep + 2), "dentro"});
  }
  return e;
}

ovido_app_pintra::Modelo aplicar(ovido_app_pintra::Modelo m, std::vector<ovido_app_pintra::Msg> msgs) {
  for (auto& x : msgs) m = ovido_app_pintra::Visor::update(std::move(m), std::move(x), {});
  return m;
}

DirTemp::DirTemp() {
  // The process id keeps parallel test binaries apart and the counter keeps folders within one
  // process apart.
  static std::atomic<int> n{0};
  ruta = fs::temp_directory_path() / ("ovido-visor-prueba-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
  fs::remove_all(ruta);
  fs::create_directories(ruta);
  // Tests compare this path with ones the program resolved, which would differ if the temporary
  // directory were reached through a link.
  ruta = fs::canonical(ruta);
}

DirTemp::~DirTemp() {
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(ruta, ec);
}

Salida correr(const std::vector<std::string>& argv, const fs::path& cwd, const std::vector<std::string>& env,
              bool con_error) {
  int tubo[2];
  if (::pipe2(tubo, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t acc;
  posix_spawn_file_actions_init(&acc);
  posix_spawn_file_actions_adddup2(&acc, tubo[1], 1);
  if (con_error) posix_spawn_file_actions_adddup2(&acc, tubo[1], 2);
  posix_spawn_file_actions_addchdir_np(&acc, cwd.c_str());
  std::vector<std::string> entorno;
  for (char** e = environ; *e; ++e) entorno.emplace_back(*e);
  for (const auto& e : env) entorno.push_back(e);
  // These pointers aim into the strings of entorno and copia, so both vectors must be complete
  // before this and stay unchanged until the spawn.
  std::vector<char*> envp, args;
  for (auto& e : entorno) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> copia = argv;
  for (auto& a : copia) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  // No PATH search is made: argv must not be empty and its first word must be a path to the
  // program.
  const int r = ::posix_spawn(&pid, copia[0].c_str(), &acc, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&acc);
  ::close(tubo[1]);
  Salida s;
  if (r != 0) {
    ::close(tubo[0]);
    return s;
  }
  char buf[4096];
  // The end of the output arrives only because the parent has closed its own write end. Reading
  // before waitpid keeps a child with much output from blocking on a full pipe.
  for (ssize_t n; (n = ::read(tubo[0], buf, sizeof buf)) > 0;) s.out.append(buf, static_cast<std::size_t>(n));
  ::close(tubo[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  s.codigo = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return s;
}

std::vector<std::string> lineas(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

}  // namespace prueba_visor
