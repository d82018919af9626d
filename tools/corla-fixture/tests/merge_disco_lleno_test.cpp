// A merge whose store writes fail (a full disk) ends as a failure the tool reports, exit
// 3 saying why, with no result line; the repository still merges once there is room.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "prueba/dir_temporal.hpp"
#include "texto_prueba.hpp"

namespace merge_lleno {

namespace fs = std::filesystem;
using corla_fixture_prueba::leer;
using corla_fixture_prueba::lineas;

struct Salida {
  int estado = 0;
  std::string out, err;
};

// Runs the tool with `args`; with `limite` (bytes), no file may grow past it, so a write
// beyond fails with EFBIG as one on a full disk fails with ENOSPC.
Salida correr(const fs::path& dir, const std::vector<std::string>& args, rlim_t limite = RLIM_INFINITY) {
  std::vector<std::string> todos{CORLA_FIXTURE_BIN};
  todos.insert(todos.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : todos) argv.push_back(a.data());
  argv.push_back(nullptr);
  const fs::path out = dir / "out", err = dir / "err";
  const int fo = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int fe = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  Salida s;
  if (fo < 0 || fe < 0) return s;
  const rlimit rl{limite, limite};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(125);
    if (::dup2(fo, 1) < 0 || ::dup2(fe, 2) < 0) ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fo);
  ::close(fe);
  if (pid > 0) ::waitpid(pid, &s.estado, 0);
  s.out = leer(out);
  s.err = leer(err);
  return s;
}

// A text of `n` lines that does not compress, the same for the same seed.
std::vector<std::string> lineas_al_azar(std::size_t n, std::uint64_t x) {
  std::vector<std::string> v;
  for (std::size_t i = 0; i < n; ++i) {
    std::string l;
    for (int k = 0; k < 60; ++k) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      l.push_back("0123456789abcdef"[x % 16]);
    }
    v.push_back(std::move(l));
  }
  return v;
}

std::string unir(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& l : v) s += l + "\n";
  return s;
}

TEST(MergeDiscoLleno, UnaEscrituraFallidaEsUnErrorDichoYNadaQuedaComoHecho) {
  prueba::DirTemporal d{"corla-fixture-merge-lleno"};
  const fs::path repo = d.ruta() / "repo", w = d.ruta() / "w", pass = d.ruta() / "pass";
  {
    std::ofstream(pass) << "una frase larga\n";
  }
  fs::permissions(pass, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  fs::create_directories(w);
  const std::vector<std::string> clave{"--repo", repo.string(), "--passphrase-file", pass.string()};
  auto con = [&](std::vector<std::string> a) {
    a.insert(a.end(), clave.begin(), clave.end());
    return a;
  };
  ASSERT_EQ(correr(d.ruta(), con({"init", "--time", "1700000000"})).estado, 0);
  // Three versions of a text of about 2.4 MB: each side changes one end, so the merged
  // text is new, and a chunk of it is larger than the limit below.
  const auto base = lineas_al_azar(40000, 88172645463325252ull);
  auto izquierda = base, derecha = base;
  izquierda[5] = "izquierda";
  derecha[derecha.size() - 5] = "derecha";
  std::vector<std::string> ids;
  for (const auto& [texto, m] : {std::pair{unir(base), "base"}, std::pair{unir(izquierda), "izquierda"},
                                 std::pair{unir(derecha), "derecha"}}) {
    std::ofstream(w / "a.txt", std::ios::binary | std::ios::trunc) << texto;
    auto r = correr(d.ruta(), con({"commit", "--work", w.string(), "-m", m, "--time", "1700000001"}));
    ASSERT_EQ(r.estado, 0) << r.err;
    ASSERT_EQ(lineas(r.out).size(), 1u) << r.out;
    ids.push_back(r.out.substr(7, 64));  // "commit <id> ..."
  }
  const std::vector<std::string> merge{"merge", "--repo", repo.string(), "--base", ids[0], "--left", ids[1],
                                       "--right", ids[2]};
  for (const rlim_t limite : {rlim_t{64} << 10, rlim_t{256} << 10}) {
    SCOPED_TRACE(std::to_string(limite >> 10) + " KB");
    const Salida s = correr(d.ruta(), merge, limite);
    // Ends as a failure the tool reports, never stopped by a write it could not make.
    EXPECT_TRUE(WIFEXITED(s.estado) && WEXITSTATUS(s.estado) == 3) << s.estado << " " << s.err;
    EXPECT_NE(s.err.find("File too large"), std::string::npos) << s.err;
    EXPECT_EQ(s.out, "");
  }
  // With room, the same merge settles both changes.
  const Salida s = correr(d.ruta(), merge);
  ASSERT_EQ(s.estado, 0) << s.err;
  ASSERT_TRUE(s.out.starts_with("limpio ")) << s.out;
  auto fusion = base;
  fusion[5] = "izquierda";
  fusion[fusion.size() - 5] = "derecha";
  const fs::path fuera = d.ruta() / "fuera";
  const Salida c = correr(d.ruta(), {"checkout", "--repo", repo.string(), "--tree", s.out.substr(7, 64), "--into",
                                     fuera.string()});
  ASSERT_EQ(c.estado, 0) << c.err;
  EXPECT_TRUE(leer(fuera / "a.txt") == unir(fusion));
}

}  // namespace merge_lleno
