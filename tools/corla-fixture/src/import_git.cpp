// A git repository's first-parent history as versions: for each commit, oldest first,
// the working copy is brought in place to the commit's tree (from `git archive`, only
// files whose bytes differ are rewritten, so the snapshot cache keeps the rest) and
// versioned with the commit's message and author time. Child processes get argument
// vectors, never a shell; commit ids are checked to be hexadecimal.
// Sections: child processes / syncing a tree / driver.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "corla_vista/base.hpp"
#include "interno.hpp"

extern char** environ;

namespace corla_fixture::interno {

namespace fs = std::filesystem;

namespace {

// ---- child processes ----

// Runs `argv` with standard output captured (standard input from /dev/null); the text
// of a failure names the program.
std::expected<std::string, std::string> correr(const std::vector<std::string>& argv) {
  int tubo[2];
  if (::pipe2(tubo, O_CLOEXEC) != 0) return std::unexpected(std::string("io: pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, tubo[1], 1);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(tubo[1]);
  if (rc != 0) {
    ::close(tubo[0]);
    return std::unexpected("io: no se pudo ejecutar " + argv[0] + ": " + std::strerror(rc));
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(tubo[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(tubo[0]);
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) return std::unexpected("io: " + argv[0] + " " + argv[1] + " falló");
  return out;
}

bool es_hex(std::string_view s) {
  return (s.size() == 40 || s.size() == 64) &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// ---- syncing a tree ----

std::optional<std::string> leer(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) return std::nullopt;
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Makes `dst` hold exactly what `src` holds (names versioning skips are left alone in
// `dst`): equal files are not touched.
std::expected<void, std::string> sincronizar(const fs::path& src, const fs::path& dst) {
  std::error_code ec;
  std::set<std::string> nombres;
  for (auto it = fs::directory_iterator(src, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string n = it->path().filename().string();
    if (corla_vista::base::excluir(n)) continue;
    nombres.insert(n);
    fs::path d = dst / n;
    auto s_st = it->symlink_status(ec);
    auto d_st = fs::symlink_status(d, ec);
    ec.clear();
    if (fs::is_directory(s_st)) {
      if (fs::exists(d_st) && !fs::is_directory(d_st)) fs::remove(d, ec);
      fs::create_directories(d, ec);
      if (ec) return std::unexpected("io: " + ec.message() + ": " + d.string());
      if (auto r = sincronizar(it->path(), d); !r) return r;
    } else if (fs::is_symlink(s_st)) {
      fs::path destino = fs::read_symlink(it->path(), ec);
      if (fs::is_symlink(d_st) && fs::read_symlink(d, ec) == destino) continue;
      fs::remove_all(d, ec);
      fs::create_symlink(destino, d, ec);
      if (ec) return std::unexpected("io: " + ec.message() + ": " + d.string());
    } else {
      auto nuevo = leer(it->path());
      if (!nuevo) return std::unexpected("io: no se pudo leer " + it->path().string());
      if (fs::is_regular_file(d_st)) {
        auto viejo = leer(d);
        if (viejo && *viejo == *nuevo) continue;
      } else if (fs::exists(d_st)) {
        fs::remove_all(d, ec);
      }
      std::ofstream f(d, std::ios::binary | std::ios::trunc);
      f << *nuevo;
      if (!f) return std::unexpected("io: no se pudo escribir " + d.string());
    }
  }
  if (ec) return std::unexpected("io: " + ec.message() + ": " + src.string());
  std::vector<fs::path> sobran;
  for (auto it = fs::directory_iterator(dst, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string n = it->path().filename().string();
    if (!corla_vista::base::excluir(n) && !nombres.contains(n)) sobran.push_back(it->path());
  }
  for (const auto& p : sobran) fs::remove_all(p, ec);
  if (ec) return std::unexpected("io: " + ec.message() + ": " + dst.string());
  return {};
}

std::string sin_saltos_finales(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

}  // namespace

// ---- driver ----

int import_git(Contexto& cx, const fs::path& git, std::optional<std::uint64_t> limite) {
  const std::string g = git.string();
  auto lista = correr({"git", "-C", g, "rev-list", "--first-parent", "--reverse", "HEAD"});
  if (!lista) {
    cx.err << lista.error() << "\n";
    return 3;
  }
  std::vector<std::string> ids;
  std::istringstream ss(*lista);
  for (std::string l; std::getline(ss, l);) {
    if (!es_hex(l)) {
      cx.err << "io: git rev-list dio una línea inesperada\n";
      return 3;
    }
    ids.push_back(l);
  }
  // The newest `limite` commits, still versioned oldest first.
  if (limite && ids.size() > *limite) ids.erase(ids.begin(), ids.end() - static_cast<std::ptrdiff_t>(*limite));

  std::string plantilla = (fs::temp_directory_path() / "corla-fixture-XXXXXX").string();
  if (!::mkdtemp(plantilla.data())) {
    cx.err << "io: mkdtemp: " << std::strerror(errno) << "\n";
    return 3;
  }
  const fs::path tmp = plantilla;
  int rc = 0;
  for (const auto& id : ids) {
    std::error_code ec;
    fs::path tar = tmp / "arbol.tar", dir = tmp / "arbol";
    fs::remove_all(dir, ec);
    fs::create_directories(dir, ec);
    auto a = correr({"git", "-C", g, "archive", "--format=tar", "-o", tar.string(), id});
    std::expected<std::string, std::string> x = a ? correr({"tar", "-x", "-f", tar.string(), "-C", dir.string()}) : a;
    auto msg = x ? correr({"git", "-C", g, "log", "-1", "--format=%B", id}) : x;
    auto at = msg ? correr({"git", "-C", g, "log", "-1", "--format=%at", id}) : msg;
    if (!at) {
      cx.err << at.error() << "\n";
      rc = 3;
      break;
    }
    std::uint64_t t = std::strtoull(sin_saltos_finales(*at).c_str(), nullptr, 10);
    if (auto s = sincronizar(dir, cx.trabajo); !s) {
      cx.err << s.error() << "\n";
      rc = 3;
      break;
    }
    if ((rc = versionar(cx, sin_saltos_finales(*msg), t)) != 0) break;
  }
  std::error_code ec;
  fs::remove_all(tmp, ec);
  return rc;
}

}  // namespace corla_fixture::interno
