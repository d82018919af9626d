// An import killed outright (SIGKILL: no handler runs) while it writes the working folder
// leaves that folder known as its own: the next import finishes it without asking for
// --overwrite, and with --overwrite (the user wrote there meanwhile) it removes the files
// of older versions it wrote while keeping the user's. Either way the folder ends holding
// exactly git's newest version. The tool runs as its own process, as a user starts it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "prueba/comandos.hpp"
#include "prueba/dir_temporal.hpp"
#include "texto_prueba.hpp"

namespace import_matado {

namespace fs = std::filesystem;
using corla_fixture_prueba::foto;
using corla_fixture_prueba::leer;
using prueba::escribir;

constexpr int kVersiones = 400;

struct ImportMatado : ::testing::Test {
  prueba::DirTemporal d{"corla-fixture-matado"};
  fs::path g = d.ruta() / "g", pass = d.ruta() / "pass", w = d.ruta() / "w", repo = w / ".corla";
  // git's newest version, as the folder must end.
  std::map<std::string, std::string> punta;

  void SetUp() override {
    if (!prueba::hay_comando("git")) GTEST_SKIP() << "git no está instalado";
    escribir(pass, "una frase larga\n");
    fs::permissions(pass, fs::perms::owner_read | fs::perms::owner_write);
    // Each version changes a.txt and replaces the previous one's own file by its own, in
    // a folder of its own every tenth version: older versions' files are not the newest's.
    std::string flujo;
    std::string anterior;
    for (int i = 1; i <= kVersiones; ++i) {
      const std::string texto = "version " + std::to_string(i) + "\n";
      const std::string propio = (i % 10 == 0 ? "sub" + std::to_string(i) + "/" : std::string()) + "f" +
                                 std::to_string(i) + ".txt";
      flujo += "commit refs/heads/main\ncommitter t <t@t> " + std::to_string(1600000000 + i) + " +0000\ndata 2\nv\n";
      if (!anterior.empty()) flujo += "D " + anterior + "\n";
      flujo += "M 100644 inline a.txt\ndata " + std::to_string(texto.size()) + "\n" + texto + "\n";
      flujo += "M 100644 inline " + propio + "\ndata " + std::to_string(texto.size()) + "\n" + texto + "\n";
      anterior = propio;
      if (i == kVersiones) {
        punta = {{"a.txt", "archivo " + texto}, {propio, "archivo " + texto}};
        if (const auto barra = propio.find('/'); barra != std::string::npos) punta[propio.substr(0, barra)] = "dir";
      }
    }
    escribir(d.ruta() / "flujo", flujo);
    const std::string gq = "'" + g.string() + "'";
    ASSERT_EQ(std::system(("git init -q " + gq + " && git -C " + gq + " fast-import --quiet < '" +
                           (d.ruta() / "flujo").string() + "' && git -C " + gq + " symbolic-ref HEAD refs/heads/main")
                              .c_str()),
              0);
    fs::create_directories(w);
    ASSERT_EQ(correr("init"), 0) << err();
  }
  int correr(const std::string& args) {
    return corla_fixture_prueba::correr_con_repo(CORLA_FIXTURE_BIN, args, repo, pass, d.ruta());
  }
  std::string importar_args() const { return "import-git --parse-threads 0 --work '" + w.string() + "' --git '" + g.string() + "'"; }
  std::string err() { return leer(d.ruta() / "err"); }

  // Starts the import, and kills it outright once its first batch of versions is stored
  // (its first line is out), while it still writes the folder. Whether it was killed.
  bool importar_y_matar() {
    const fs::path out = d.ruta() / "matado.out";
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int nulo = ::open("/dev/null", O_WRONLY);
      if (fd < 0 || nulo < 0 || ::dup2(fd, 1) < 0 || ::dup2(nulo, 2) < 0) ::_exit(126);
      ::execl(CORLA_FIXTURE_BIN, CORLA_FIXTURE_BIN, "import-git", "--parse-threads", "0", "--work", w.c_str(), "--git",
              g.c_str(), "--repo", repo.c_str(), "--passphrase-file", pass.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int st = 0;
    for (;;) {
      if (::waitpid(pid, &st, WNOHANG) == pid) return false;  // it ended by itself
      std::error_code ec;
      if (fs::file_size(out, ec) > 0 && !ec) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &st, 0);
    return WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL;
  }
};

TEST_F(ImportMatado, ElSiguienteImportTerminaLaCarpetaSinPedirOverwrite) {
  ASSERT_TRUE(importar_y_matar());
  ASSERT_EQ(correr(importar_args()), 0) << err();
  EXPECT_EQ(foto(w), punta);
  // Recorded as the import's own: one more import finds nothing to do and asks nothing.
  ASSERT_EQ(correr(importar_args()), 0) << err();
  EXPECT_EQ(foto(w), punta);
}

TEST_F(ImportMatado, ConOverwriteQuedaLaVersionNuevaMasLoDelUsuario) {
  ASSERT_TRUE(importar_y_matar());
  // The user writes there meanwhile: a file of their own, and one of a version's names.
  escribir(w / "mio.txt", "del usuario\n");
  escribir(w / "a.txt", "el usuario lo cambió\n");
  EXPECT_EQ(correr(importar_args()), 3);
  EXPECT_NE(err().find("--overwrite"), std::string::npos) << err();
  EXPECT_EQ(leer(w / "mio.txt"), "del usuario\n");
  ASSERT_EQ(correr(importar_args() + " --overwrite"), 0) << err();
  auto esperada = punta;
  esperada["mio.txt"] = "archivo del usuario\n";
  EXPECT_EQ(foto(w), esperada);
}

// The journal the killed import left, whole.
std::string diario_de(const fs::path& repo) {
  std::string d;
  for (const auto& e : fs::directory_iterator(repo / "import-git"))
    if (e.path().extension() == ".escribiendo") d += leer(e.path());
  return d;
}

// The lines of the journal's last step (what the import was writing when killed).
std::vector<std::string> ultimo_paso(const std::string& diario) {
  const std::size_t i = diario.rfind("\npaso\n");
  if (i == std::string::npos) return {};
  return corla_fixture_prueba::lineas(diario.substr(i + 6));
}

// A file the killed import was writing in its last step, then changed by the user, is the
// user's: a file is replaced whole, so it holds the import's bytes or its own. With the
// newest version not holding it, --overwrite keeps it and says so.
TEST_F(ImportMatado, UnArchivoDelUltimoPasoQueElUsuarioCambiaSeConserva) {
  ASSERT_TRUE(importar_y_matar());
  std::string f;
  for (const auto& l : ultimo_paso(diario_de(repo)))
    if (l.starts_with("archivo\t") && !l.starts_with("archivo\ta.txt\t")) f = l.substr(8, l.find('\t', 8) - 8);
  ASSERT_FALSE(f.empty()) << diario_de(repo);
  ASSERT_EQ(punta.count(f), 0u);
  escribir(w / f, "el usuario lo cambió\n");
  EXPECT_EQ(correr(importar_args()), 3);
  EXPECT_NE(err().find("--overwrite"), std::string::npos) << err();
  ASSERT_EQ(correr(importar_args() + " --overwrite"), 0) << err();
  auto esperada = punta;
  esperada[f] = "archivo el usuario lo cambió\n";
  if (const auto barra = f.find('/'); barra != std::string::npos) esperada[f.substr(0, barra)] = "dir";
  EXPECT_EQ(foto(w), esperada);
  EXPECT_NE(err().find((w / f).string() + " no tiene los bytes que import-git escribió"), std::string::npos) << err();
}

// A file the killed import had begun under its own new name, not yet renamed into place,
// is the import's whatever it holds: the next import removes it and asks nothing.
TEST_F(ImportMatado, ElArchivoAMedioEscribirDeUnImportMatadoEsSuyo) {
  ASSERT_TRUE(importar_y_matar());
  std::string marca;
  for (const auto& l : ultimo_paso(diario_de(repo)))
    if (l.starts_with("temporal\t")) marca = l.substr(9);
  ASSERT_FALSE(marca.empty()) << diario_de(repo);
  escribir(w / (".~import-git-" + marca + "-999999"), "a med");
  ASSERT_EQ(correr(importar_args()), 0) << err();
  EXPECT_EQ(foto(w), punta);
  // The same name under a mark no journal lists is the user's.
  escribir(w / ".~import-git-0123456789abcdef-1", "mío\n");
  EXPECT_EQ(correr(importar_args() + " --overwrite"), 0) << err();
  auto esperada = punta;
  esperada[".~import-git-0123456789abcdef-1"] = "archivo mío\n";
  EXPECT_EQ(foto(w), esperada);
}

// Nothing left to store, a folder of the user's given with --overwrite still gets the
// newest version (and keeps the user's files).
TEST_F(ImportMatado, SinNadaNuevoLaCarpetaConOverwriteRecibeLaVersionNueva) {
  ASSERT_EQ(correr(importar_args()), 0) << err();
  const fs::path otra = d.ruta() / "otra";
  escribir(otra / "mio.txt", "del usuario\n");
  escribir(otra / "f1.txt", "del usuario también\n");
  ASSERT_EQ(correr("import-git --parse-threads 0 --overwrite --work '" + otra.string() + "' --git '" + g.string() + "'"),
            0)
      << err();
  auto esperada = punta;
  esperada["mio.txt"] = "archivo del usuario\n";
  esperada["f1.txt"] = "archivo del usuario también\n";
  EXPECT_EQ(foto(otra), esperada);
}

}  // namespace import_matado
