// A checkout asked to stop (SIGINT, SIGTERM, SIGHUP) while it writes a file ends by that
// signal between two files: the folder holds the user's own files as they were, each
// file of the version it wrote whole, and no half-written file beside them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <map>
#include <string>
#include <vector>

#include "prueba/dir_temporal.hpp"
#include "senal_prueba.hpp"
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
      return corla_fixture_prueba::correr_con_repo(CORLA_FIXTURE_BIN, a, repo, pass, d.ruta());
    };
    ASSERT_EQ(correr("init --time 1700000000"), 0) << leer(d.ruta() / "err");
    ASSERT_EQ(correr("commit --work '" + w.string() + "' -m uno --time 1700000001"), 0) << leer(d.ruta() / "err");
    const std::string commit = leer(d.ruta() / "out").substr(7, 64);

    const std::vector<std::string> args{CORLA_FIXTURE_BIN, "checkout", "--repo",    repo.string(), "--commit",
                                        commit,            "--into",   fuera.string(), "--overwrite"};
    const auto [st, enviada] = corla_fixture_prueba::correr_y_senalar(args, fuera, senal, kTemporal);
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
