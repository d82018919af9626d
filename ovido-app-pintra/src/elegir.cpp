// The folder chooser child process and its answer file.
//
// Section index:
//   uri_a_ruta, leer_respuesta   - the answer
//   dir_base, programa           - where the answer goes, what runs
//   leer_acotado                 - reading the answer file safely
//   carpeta_de_proyecto          - one request, start to clean-up
#include "ovido_app_pintra/elegir.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <stop_token>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

extern char** environ;

namespace ovido_app_pintra::elegir {
namespace fs = std::filesystem;

namespace {
constexpr std::string_view kPrograma = "vistel-filechooser";
constexpr std::size_t kTopeRespuesta = 1 << 20;

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool es_localhost(std::string_view s) {
  constexpr std::string_view k = "localhost";
  if (s.size() != k.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != k[i]) return false;
  }
  return true;
}

bool ejecutable(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

fs::path dir_del_ejecutable() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path();
}
}  // namespace

// ---- uri_a_ruta, leer_respuesta ----

std::optional<fs::path> uri_a_ruta(std::string_view uri) {
  constexpr std::string_view kEsquema = "file://";
  if (!uri.starts_with(kEsquema)) return std::nullopt;
  std::string_view resto = uri.substr(kEsquema.size());
  const auto barra = resto.find('/');
  const std::string_view autoridad = resto.substr(0, barra);
  if (!autoridad.empty() && !es_localhost(autoridad)) return std::nullopt;
  if (barra == std::string_view::npos) return std::nullopt;
  const std::string_view crudo = resto.substr(barra);
  std::string ruta;
  ruta.reserve(crudo.size());
  for (std::size_t i = 0; i < crudo.size(); ++i) {
    if (crudo[i] == '%' && i + 2 < crudo.size() && hex(crudo[i + 1]) >= 0 && hex(crudo[i + 2]) >= 0) {
      ruta += static_cast<char>(hex(crudo[i + 1]) * 16 + hex(crudo[i + 2]));
      i += 2;
    } else {
      ruta += crudo[i];
    }
  }
  if (ruta.empty() || ruta.front() != '/' || ruta.find('\0') != std::string::npos) return std::nullopt;
  return fs::path(std::move(ruta));
}

std::optional<fs::path> leer_respuesta(std::string_view texto) {
  const auto j = nlohmann::json::parse(texto, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  const auto r = j.find("response");
  if (r == j.end() || !r->is_number_unsigned() || r->get<std::uint64_t>() != 0) return std::nullopt;
  const auto u = j.find("uris");
  if (u == j.end() || !u->is_array()) return std::nullopt;
  for (const auto& e : *u) {
    if (!e.is_string()) continue;
    if (auto p = uri_a_ruta(e.get_ref<const std::string&>())) return p;
  }
  return std::nullopt;
}

// ---- dir_base, programa ----

fs::path dir_base(const char* xdg) {
  if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg);
  std::error_code ec;
  fs::path t = fs::temp_directory_path(ec);
  if (ec || t.empty()) t = "/tmp";
  return t;
}

std::optional<fs::path> programa(const fs::path& dir_propio, const char* path_env) {
  if (!dir_propio.empty() && ejecutable(dir_propio / kPrograma)) return dir_propio / kPrograma;
  const std::string_view path = path_env ? std::string_view(path_env) : std::string_view("/usr/local/bin:/usr/bin:/bin");
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find(':', i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view dir = path.substr(i, j - i);
    // An empty or relative entry would search the current directory: skipped.
    if (!dir.empty() && dir.front() == '/') {
      fs::path p = fs::path(dir) / kPrograma;
      if (ejecutable(p)) return p;
    }
    i = j + 1;
  }
  return std::nullopt;
}

std::vector<std::string> argumentos(const fs::path& inicio, const fs::path& respuesta) {
  return {"--mode",         "open",  "--pick-dirs",       "--title", "Abrir otro proyecto en el quenzo (la carpeta del repo)",
          "--accept-label", "Abrir", "--current-folder", inicio.string(), "--out", respuesta.string()};
}

std::string nombre_respuesta() { return fmt::format("ovido-filechooser-{}.json", ::getpid()); }

// ---- leer_acotado ----

std::optional<std::string> leer_acotado(const fs::path& ruta, std::size_t tope) {
  const int fd = ::open(ruta.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= tope) {
    std::string datos;
    char buf[8192];
    bool ok = true;
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      datos.append(buf, static_cast<std::size_t>(n));
      if (datos.size() > tope) {  // grew while we read
        ok = false;
        break;
      }
    }
    if (ok) out = std::move(datos);
  }
  ::close(fd);
  return out;
}

// ---- carpeta_de_proyecto ----

std::optional<fs::path> carpeta_de_proyecto(const fs::path& inicio, std::stop_token parar) {
  // A private directory per request: nobody else can plant or swap the answer file, and
  // requests running at once never share one.
  std::string plantilla = (dir_base(std::getenv("XDG_RUNTIME_DIR")) / "ovido-elegir-XXXXXX").string();
  if (::mkdtemp(plantilla.data()) == nullptr) return std::nullopt;
  const fs::path dir(plantilla);
  const fs::path respuesta = dir / nombre_respuesta();
  const auto limpiar = [&] {
    std::error_code ec;
    fs::remove_all(dir, ec);
  };

  const auto prog = programa(dir_del_ejecutable(), std::getenv("PATH"));
  pid_t hijo = -1;
  bool lanzado = false;
  if (prog) {
    const std::string ruta_prog = prog->string();
    std::vector<std::string> args = argumentos(inicio, respuesta);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(ruta_prog.c_str()));
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The child gets the standard streams and nothing else of ours, whatever other
    // parts of the process left open without close-on-exec.
    posix_spawn_file_actions_t acciones;
    posix_spawn_file_actions_init(&acciones);
    posix_spawn_file_actions_addclosefrom_np(&acciones, 3);
    lanzado = ::posix_spawn(&hijo, ruta_prog.c_str(), &acciones, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&acciones);
  }
  if (!lanzado) {
    std::fputs("ovido: no se pudo lanzar vistel-filechooser\n", stderr);
    limpiar();
    return std::nullopt;
  }
  {
    // The program closing asks the open dialog to go: left behind, it would stay on the
    // screen answering no one, into a directory nobody removes. The child is waited for
    // without being reaped while the callback may still signal it, so that its process
    // id cannot be taken by another process in between.
    std::optional<std::stop_callback<std::function<void()>>> al_parar;
    al_parar.emplace(parar, std::function<void()>([hijo] { ::kill(hijo, SIGTERM); }));
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(hijo), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    al_parar.reset();
  }
  int estado = 0;
  while (::waitpid(hijo, &estado, 0) < 0 && errno == EINTR) {
  }
  std::optional<fs::path> out;
  if (!parar.stop_requested()) {
    if (auto texto = leer_acotado(respuesta, kTopeRespuesta)) out = leer_respuesta(*texto);
  }
  limpiar();
  return out;
}

}  // namespace ovido_app_pintra::elegir
