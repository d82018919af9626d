// Runs sabro-config-watch on a private configuration home and checks that a burst of
// three saves yields exactly one change line. Waits are generous and "no further line"
// is checked over many quiet periods, so a slow machine cannot fail a correct tool.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Reloj = std::chrono::steady_clock;

class Herramienta {
 public:
  explicit Herramienta(const std::filesystem::path& xdg) {
    std::vector<std::string> entorno;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::string_view(*e).starts_with("XDG_CONFIG_HOME=")) continue;
      entorno.emplace_back(*e);
    }
    entorno.push_back("XDG_CONFIG_HOME=" + xdg.string());
    std::vector<char*> envp;
    for (auto& s : entorno) envp.push_back(s.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(SABRO_CONFIG_WATCH_BIN), nullptr};

    int tubo[2], tubo_err[2];
    if (::pipe2(tubo, O_CLOEXEC) != 0 || ::pipe2(tubo_err, O_CLOEXEC) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ < 0) std::abort();
    if (pid_ == 0) {
      ::dup2(tubo[1], STDOUT_FILENO);
      ::dup2(tubo_err[1], STDERR_FILENO);
      ::execve(argv[0], argv, envp.data());
      ::_exit(127);
    }
    ::close(tubo[1]);
    ::close(tubo_err[1]);
    fd_ = tubo[0];
    fd_err_ = tubo_err[0];
  }

  ~Herramienta() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) ::close(fd_);
    if (fd_err_ >= 0) ::close(fd_err_);
  }

  // The next whole line of standard output, or none when `espera` passes (or the output
  // ends) first.
  std::optional<std::string> linea(std::chrono::milliseconds espera) { return leer_linea(fd_, buf_, espera); }
  // The same for standard error.
  std::optional<std::string> linea_err(std::chrono::milliseconds espera) {
    return leer_linea(fd_err_, buf_err_, espera);
  }

  std::optional<std::string> leer_linea(int fd, std::string& buf, std::chrono::milliseconds espera) {
    auto limite = Reloj::now() + espera;
    for (;;) {
      if (auto fin = buf.find('\n'); fin != std::string::npos) {
        std::string l = buf.substr(0, fin);
        buf.erase(0, fin + 1);
        return l;
      }
      auto resto = std::chrono::duration_cast<std::chrono::milliseconds>(limite - Reloj::now());
      if (resto <= 0ms) return std::nullopt;
      pollfd p{fd, POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(resto.count()));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return std::nullopt;
      char tmp[4096];
      ssize_t n = ::read(fd, tmp, sizeof tmp);
      if (n <= 0) return std::nullopt;
      buf.append(tmp, static_cast<std::size_t>(n));
    }
  }

  // SIGTERM, then the exit status if it exits within `espera` (-1 when it did not exit
  // normally); none when it is still running then.
  std::optional<int> terminar_en(std::chrono::milliseconds espera) {
    ::kill(pid_, SIGTERM);
    const auto limite = Reloj::now() + espera;
    int estado = 0;
    while (::waitpid(pid_, &estado, WNOHANG) == 0) {
      if (Reloj::now() >= limite) return std::nullopt;
      ::usleep(10000);
    }
    pid_ = -1;
    return WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
  }

  // SIGTERM, then the exit status (-1 when it did not exit normally).
  int terminar() {
    ::kill(pid_, SIGTERM);
    int estado = 0;
    ::waitpid(pid_, &estado, 0);
    pid_ = -1;
    return WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1, fd_err_ = -1;
  std::string buf_, buf_err_;
};

void guardar(const std::filesystem::path& ruta, const std::string& contenido) {
  auto tmp = ruta;
  tmp += ".tmp";
  std::ofstream(tmp, std::ios::trunc) << contenido;
  std::filesystem::rename(tmp, ruta);
}

TEST(SabroConfigWatch, ABurstOfThreeSavesPrintsOneChange) {
  std::string plantilla = (std::filesystem::temp_directory_path() / "sabro-watch-XXXXXX").string();
  ASSERT_NE(::mkdtemp(plantilla.data()), nullptr);
  std::filesystem::path raiz = plantilla;
  {
    Herramienta h(raiz);
    auto vigilando = h.linea(30s);
    ASSERT_TRUE(vigilando.has_value());
    EXPECT_EQ(*vigilando, "vigilando: " + (raiz / "sabro").string());
    auto inicio = h.linea(30s);
    ASSERT_TRUE(inicio.has_value());
    EXPECT_TRUE(inicio->starts_with("inicio: theme_variant=aurora accent=bolir lang=es-PE "))
        << *inicio;

    auto ruta = raiz / "sabro" / "config.json";
    guardar(ruta, R"({"lang":"a"})");
    guardar(ruta, R"({"lang":"b","entrada":{"rueda_raton":"natural"}})");
    guardar(ruta, R"({"lang":"c","entrada":{"rueda_raton":" natural "},
                      "ai":{"llm":{"api_key":"sk-SECRETO"}}})");
    auto cambio = h.linea(30s);
    ASSERT_TRUE(cambio.has_value());
    EXPECT_TRUE(cambio->starts_with("cambio 1: theme_variant=aurora accent=bolir lang=c ")) << *cambio;
    EXPECT_NE(cambio->find(" raton_natural=si "), std::string::npos) << *cambio;
    EXPECT_EQ(cambio->find("SECRETO"), std::string::npos);
    auto otra = h.linea(2s);  // ten quiet periods
    EXPECT_FALSE(otra.has_value()) << *otra;
    EXPECT_EQ(h.terminar(), 0);
  }
  std::filesystem::remove_all(raiz);
}

// A FIFO in place of config.json neither hangs the first load nor keeps the tool from
// ending on SIGTERM.
TEST(SabroConfigWatch, AFifoForTheSettingsFileDoesNotHangTheTool) {
  std::string plantilla = (std::filesystem::temp_directory_path() / "sabro-watch-XXXXXX").string();
  ASSERT_NE(::mkdtemp(plantilla.data()), nullptr);
  std::filesystem::path raiz = plantilla;
  std::filesystem::create_directories(raiz / "sabro");
  ASSERT_EQ(::mkfifo((raiz / "sabro" / "config.json").c_str(), 0644), 0);
  {
    Herramienta h(raiz);
    auto vigilando = h.linea(30s);
    ASSERT_TRUE(vigilando.has_value());
    auto inicio = h.linea(30s);
    ASSERT_TRUE(inicio.has_value());
    EXPECT_TRUE(inicio->starts_with("inicio: theme_variant=aurora ")) << *inicio;
    // Why the file was skipped goes to standard error.
    auto aviso = h.linea_err(30s);
    ASSERT_TRUE(aviso.has_value());
    EXPECT_TRUE(aviso->starts_with("sabro-config-watch: sabro-config: read failed path=\"" +
                                   (raiz / "sabro" / "config.json").string() + "\" error=\"not a regular file\""))
        << *aviso;
    EXPECT_EQ(h.terminar_en(30s), std::optional<int>(0));
  }
  std::filesystem::remove_all(raiz);
}

}  // namespace
