// Saves at the same time from two processes: each save's config.json and
// credenciales.json stand together, and a save that cannot get the folder's lock in
// time says so.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "cerrojo.hpp"
#include "entorno.hpp"
#include "sabro_config/guardar.hpp"
#include "sabro_config/sabro_config.hpp"

namespace sabro_config {
namespace {

using nlohmann::json;
using prueba::HogarTemporal;

namespace fs = std::filesystem;

// A record whose endpoint (config.json) and key (credenciales.json) carry one tag.
SabroConfig con_marca(const std::string& marca) {
  SabroConfig c;
  c.ai.llm.endpoint = "https://" + marca + ".example";
  c.ai.llm.api_key = "sk-" + marca;
  return c;
}

// Forks a child that waits on `salida` until the parent closes its end, saves `c` and
// exits 0 on success, 1 on failure.
pid_t guardar_en_hijo(int salida, int entrada, const SabroConfig& c) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(entrada);
    char b;
    while (::read(salida, &b, 1) < 0 && errno == EINTR) {
    }
    ::_exit(c.save().has_value() ? 0 : 1);
  }
  return pid;
}

int esperar(pid_t pid) {
  int estado = 0;
  if (::waitpid(pid, &estado, 0) != pid) return -1;
  return WIFEXITED(estado) ? WEXITSTATUS(estado) : 100 + WTERMSIG(estado);
}

TEST(Cerrojo, TwoProcessesSavingAtOnceNeverCrossTheirFiles) {
  HogarTemporal hogar;
  hogar.crear();
  constexpr int kPruebas = 60;
  int cruzados = 0;
  int fallidos = 0;
  for (int i = 0; i < kPruebas; ++i) {
    int tubo[2];
    ASSERT_EQ(::pipe(tubo), 0);
    const std::string a = "a" + std::to_string(i);
    const std::string b = "b" + std::to_string(i);
    pid_t pa = guardar_en_hijo(tubo[0], tubo[1], con_marca(a));
    pid_t pb = guardar_en_hijo(tubo[0], tubo[1], con_marca(b));
    ASSERT_GT(pa, 0);
    ASSERT_GT(pb, 0);
    ::close(tubo[0]);
    ::close(tubo[1]);  // both start now
    fallidos += (esperar(pa) != 0) + (esperar(pb) != 0);

    json cfg = json::parse(::prueba::leer(hogar.config() / "config.json"), nullptr, false);
    json cred = json::parse(::prueba::leer(hogar.config() / "credenciales.json"), nullptr, false);
    std::string endpoint = cfg.value("/ai/llm/endpoint"_json_pointer, std::string());
    std::string clave = cred.value("/ai/llm/api_key"_json_pointer, std::string());
    bool de_a = endpoint == "https://" + a + ".example" && clave == "sk-" + a;
    bool de_b = endpoint == "https://" + b + ".example" && clave == "sk-" + b;
    if (!de_a && !de_b) ++cruzados;
  }
  EXPECT_EQ(cruzados, 0) << "of " << kPruebas;
  EXPECT_EQ(fallidos, 0) << "of " << 2 * kPruebas;
  for (const char* tmp : {"config.json.tmp", "credenciales.json.tmp"}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(hogar.config() / tmp))) << tmp;
  }
}

// Holds the folder's lock through its own descriptor until destroyed.
class OtroGuardado {
 public:
  explicit OtroGuardado(const fs::path& dir)
      : fd_(::open((dir / detail::kArchivoCerrojo).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {}
  ~OtroGuardado() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool tomar() const { return fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0; }

 private:
  int fd_;
};

TEST(Cerrojo, ASaveThatCannotGetTheLockInTimeFailsClearlyAndWritesNothing) {
  HogarTemporal hogar;
  hogar.archivo("config.json", R"({"lang":"fr"})");
  const auto antes = detail::espera_cerrojo;
  detail::espera_cerrojo = std::chrono::milliseconds(30);
  {
    OtroGuardado otro(hogar.config());
    ASSERT_TRUE(otro.tomar());
    for (Capa capa : {Capa::Usuario, Capa::Contexto}) {
      auto r = con_marca("x").save_to(capa);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), ConfigError::Io);
      EXPECT_EQ(r.error().codigo, EBUSY);
      EXPECT_EQ(r.error().ruta, hogar.config() / ".guardar.lock");
      EXPECT_EQ(texto(r.error()), "io: file-system error: Device or resource busy: " +
                                      (hogar.config() / ".guardar.lock").string());
    }
    // Readers never wait for the lock.
    EXPECT_EQ(SabroConfig::load().lang, "fr");
    EXPECT_EQ(::prueba::leer(hogar.config() / "config.json"), R"({"lang":"fr"})");
    EXPECT_FALSE(fs::exists(hogar.config() / "credenciales.json"));
    EXPECT_FALSE(fs::exists(hogar.config() / "context.json"));
  }
  detail::espera_cerrojo = antes;
  // Released: the next save goes through and leaves the lock file where it was.
  ASSERT_TRUE(con_marca("y").save().has_value());
  EXPECT_EQ(SabroConfig::load().ai.llm.api_key, "sk-y");
  EXPECT_TRUE(fs::is_regular_file(hogar.config() / ".guardar.lock"));
}

TEST(Cerrojo, ALinkPlantedAtTheLockNameIsNotFollowed) {
  HogarTemporal hogar;
  hogar.archivo("victima", "intacto");
  fs::create_symlink(hogar.config() / "victima", hogar.config() / ".guardar.lock");
  auto r = SabroConfig{}.save();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), ConfigError::Io);
  EXPECT_EQ(r.error().codigo, ELOOP);
  EXPECT_EQ(::prueba::leer(hogar.config() / "victima"), "intacto");
}

}  // namespace
}  // namespace sabro_config
