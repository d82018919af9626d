// A checkout asked to stop (SIGINT, SIGTERM, SIGHUP) while it writes a file ends by that
// signal between two files: the folder holds the user's own files as they were, each
// file of the version it wrote whole, and no half-written file beside them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "prueba/dir_temporal.hpp"
#include "texto_prueba.hpp"

namespace checkout_senal {

namespace fs = std::filesystem;
using corla_fixture_prueba::leer;

constexpr std::string_view kTemporal = ".corla-checkout-";

// Distinct bytes that neither repeat nor compress, so that writing each file takes a while.
std::string contenido(std::uint64_t semilla, std::size_t n) {
  std::string s(n, '\0');
  std::uint64_t x = semilla * 0x9E3779B97F4A7C15ull + 1;
  for (auto& c : s) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = static_cast<char>(x);
  }
  return s;
}

// Runs the command in a child and, each time a checkout's new file appears in `dir`,
// stops the child; when that file is still there (the child is inside its write), lets it
// go on and sends `senal` at once. The child's wait status, and whether it was sent.
std::pair<int, bool> correr_y_senalar(const std::vector<std::string>& args, const fs::path& dir, int senal) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const int in = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  EXPECT_GE(in, 0);
  EXPECT_GE(::inotify_add_watch(in, dir.c_str(), IN_CREATE), 0);
  const int nulo = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::dup2(nulo, 1) < 0 || ::dup2(nulo, 2) < 0) ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(nulo);
  bool enviada = false;
  int st = 0;
  alignas(inotify_event) char buf[8192];
  while (::waitpid(pid, &st, WNOHANG) == 0) {
    pollfd p{in, POLLIN, 0};
    if (::poll(&p, 1, 10) <= 0) continue;
    const ssize_t n = ::read(in, buf, sizeof buf);
    for (char* q = buf; n > 0 && q < buf + n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(q);
      q += sizeof(inotify_event) + e->len;
      if (enviada || e->len == 0 || !std::string_view(e->name).starts_with(kTemporal)) continue;
      if (::kill(pid, SIGSTOP) != 0) break;
      int parado = 0;
      if (::waitpid(pid, &parado, WUNTRACED) != pid || !WIFSTOPPED(parado)) {
        st = parado;
        ::close(in);
        return {st, enviada};
      }
      // Sent once it runs again (to a stopped process a signal waits, which is not how
      // one comes), right away: the file takes far longer to write.
      const bool a_medias = fs::exists(dir / e->name);
      ::kill(pid, SIGCONT);
      if (a_medias) {
        ::kill(pid, senal);
        enviada = true;
      }
    }
  }
  ::close(in);
  return {st, enviada};
}

TEST(CheckoutSenal, ParadoEntreDosArchivosSinDejarNadaAMedias) {
  for (const int senal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(::strsignal(senal));
    prueba::DirTemporal d{"corla-fixture-checkout-senal"};
    const fs::path w = d.ruta() / "w", pass = d.ruta() / "pass", repo = d.ruta() / "repo", fuera = d.ruta() / "fuera";
    prueba::escribir(pass, "una frase larga\n");
    fs::permissions(pass, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    std::map<std::string, std::string> version;
    for (int i = 0; i < 40; ++i) {
      const std::string nombre = "f" + std::to_string(100 + i) + ".dat";
      version[nombre] = contenido(static_cast<std::uint64_t>(i), 512 * 1024);
      prueba::escribir(w / nombre, version[nombre]);
    }
    // The user's own files: one the version does not name, one it writes over.
    prueba::escribir(fuera / "mio.txt", "lo mío\n");
    prueba::escribir(fuera / "f139.dat", "DEL USUARIO\n");
    const auto correr = [&](const std::string& a) {
      const std::string cmd = "'" + std::string(CORLA_FIXTURE_BIN) + "' " + a + " --repo '" + repo.string() +
                              "' --passphrase-file '" + pass.string() + "' >'" + (d.ruta() / "out").string() +
                              "' 2>'" + (d.ruta() / "err").string() + "'";
      const int st = std::system(cmd.c_str());
      return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    };
    ASSERT_EQ(correr("init --time 1700000000"), 0) << leer(d.ruta() / "err");
    ASSERT_EQ(correr("commit --work '" + w.string() + "' -m uno --time 1700000001"), 0) << leer(d.ruta() / "err");
    const std::string commit = leer(d.ruta() / "out").substr(7, 64);

    const auto [st, enviada] = correr_y_senalar({CORLA_FIXTURE_BIN, "checkout", "--repo", repo.string(), "--commit",
                                                 commit, "--into", fuera.string(), "--overwrite"},
                                                fuera, senal);
    ASSERT_TRUE(enviada) << "ningún archivo quedó a tiro de la señal";
    ASSERT_TRUE(WIFSIGNALED(st)) << st;
    EXPECT_EQ(WTERMSIG(st), senal);
    // Each file there is the user's as it was or one of the version's, whole.
    for (const auto& e : fs::directory_iterator(fuera)) {
      const std::string nombre = e.path().filename().string();
      EXPECT_FALSE(nombre.starts_with(kTemporal)) << nombre;
      if (nombre == "mio.txt") continue;
      auto it = version.find(nombre);
      ASSERT_NE(it, version.end()) << nombre;
      const std::string hay = leer(e.path());
      EXPECT_TRUE(hay == it->second || (nombre == "f139.dat" && hay == "DEL USUARIO\n")) << nombre << " no está entero";
    }
    EXPECT_EQ(leer(fuera / "mio.txt"), "lo mío\n");
  }
}

}  // namespace checkout_senal
