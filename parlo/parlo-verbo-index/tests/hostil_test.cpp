// Saving and loading against what another user can plant in the index's folder: a link
// at the temporary name, a FIFO or a device in the index's place, an oversized file.
#include "parlo_verbo_index/index.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "prueba/dir_temporal.hpp"

namespace {

namespace fs = std::filesystem;
using parlo_verbo_core::ModelId;
using parlo_verbo_index::IndexError;
using parlo_verbo_index::VectorIndex;
using parlo_verbo_index::store::SemanticStore;

class Hostil : public ::testing::Test {
 protected:
  prueba::DirTemporal dir_{"parlo-hostil"};
  const fs::path raiz_ = dir_.ruta();
};

ModelId modelo3() { return {"m", 3, std::nullopt}; }

// Runs `cuerpo` in a child with an alarm and a memory limit, so that a load that blocks
// or reads without end fails the test instead of hanging or exhausting the machine.
// The child's exit code: 0 when `cuerpo` returned true.
int en_hijo(const std::function<bool()>& cuerpo) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(60);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Sanitizers reserve far more address space than this from the start.
    struct rlimit lim {512u << 20, 512u << 20};
    ::setrlimit(RLIMIT_AS, &lim);
#endif
    bool ok = false;
    try {
      ok = cuerpo();
    } catch (...) {
      ::_exit(3);
    }
    ::_exit(ok ? 0 : 1);
  }
  int estado = 0;
  if (pid < 0 || ::waitpid(pid, &estado, 0) != pid) return -1;
  if (WIFSIGNALED(estado)) return 100 + WTERMSIG(estado);
  return WEXITSTATUS(estado);
}

TEST_F(Hostil, SaveDoesNotFollowALinkPlantedAtTheTemporaryName) {
  const fs::path victima = raiz_ / "victima.txt";
  prueba::escribir(victima, "intacto");
  const fs::path ruta = raiz_ / "idx.bin";
  fs::create_symlink(victima, parlo_verbo_index::ruta_temporal(ruta));

  VectorIndex v = VectorIndex::nuevo(modelo3());
  v.vectores[parlo_verbo_index::Clave{}] = {1, 2, 3};
  ASSERT_TRUE(v.save(ruta));

  EXPECT_EQ(prueba::leer(victima), "intacto");
  EXPECT_FALSE(fs::is_symlink(ruta));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(ruta)));
  // Not the save's to remove either: it stays as it was planted.
  EXPECT_EQ(fs::read_symlink(parlo_verbo_index::ruta_temporal(ruta)), victima);
  auto l = VectorIndex::load(ruta, modelo3());
  ASSERT_TRUE(l);
  EXPECT_EQ(l->vectores, v.vectores);
}

// Whatever already stands at the temporary name belongs to someone else (a user's own
// "idx.tmp" beside "idx.bin"): a save, successful or failed, leaves it byte for byte and
// leaves nothing of its own behind.
TEST_F(Hostil, SaveNeverRemovesWhatStandsAtTheTemporaryName) {
  struct Caso {
    const char* nombre;
    std::function<void(const fs::path&)> plantar;  // at the temporary name
    bool destino_es_carpeta;                       // the rename fails
  };
  const fs::path victima = raiz_ / "victima.txt";
  const Caso casos[] = {
      {"archivo del usuario", [](const fs::path& t) { prueba::escribir(t, "mis notas"); }, false},
      {"enlace", [&](const fs::path& t) { fs::create_symlink(victima, t); }, false},
      {"enlace colgante", [&](const fs::path& t) { fs::create_symlink(raiz_ / "no-existe", t); }, false},
      {"carpeta", [](const fs::path& t) { fs::create_directories(t / "dentro"); }, false},
      {"archivo del usuario y guardado fallido", [](const fs::path& t) { prueba::escribir(t, "mis notas"); },
       true},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    fs::remove_all(raiz_);
    fs::create_directories(raiz_);
    prueba::escribir(victima, "intacto");
    const fs::path ruta = raiz_ / "idx.bin";
    const fs::path temporal = parlo_verbo_index::ruta_temporal(ruta);
    c.plantar(temporal);
    if (c.destino_es_carpeta) fs::create_directories(ruta / "x");
    std::vector<std::string> antes;
    for (const auto& e : fs::directory_iterator(raiz_)) antes.push_back(e.path().filename().string());

    VectorIndex v = VectorIndex::nuevo(modelo3());
    v.vectores[parlo_verbo_index::Clave{}] = {1, 2, 3};
    auto r = v.save(ruta);
    EXPECT_EQ(r.has_value(), !c.destino_es_carpeta);

    EXPECT_EQ(prueba::leer(victima), "intacto");
    if (fs::is_symlink(temporal)) {
      EXPECT_TRUE(fs::read_symlink(temporal) == victima || fs::read_symlink(temporal) == raiz_ / "no-existe");
    } else if (fs::is_directory(temporal)) {
      EXPECT_TRUE(fs::is_directory(temporal / "dentro"));
    } else {
      EXPECT_EQ(prueba::leer(temporal), "mis notas");
    }
    EXPECT_FALSE(fs::exists(raiz_ / "no-existe"));
    std::vector<std::string> despues;
    for (const auto& e : fs::directory_iterator(raiz_)) despues.push_back(e.path().filename().string());
    if (!c.destino_es_carpeta) {
      antes.push_back("idx.bin");
      auto l = VectorIndex::load(ruta, modelo3());
      ASSERT_TRUE(l);
      EXPECT_EQ(l->vectores, v.vectores);
    }
    std::sort(antes.begin(), antes.end());
    std::sort(despues.begin(), despues.end());
    EXPECT_EQ(despues, antes);
  }
}

// What stands in the index's place, and how load must answer: an Io error, at once.
struct Caso {
  const char* nombre;
  std::function<void(const fs::path&)> plantar;
};

TEST_F(Hostil, LoadRefusesWhatIsNotARegularFileWithoutBlockingOrReadingForever) {
  const Caso casos[] = {
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"link to a valid index",
       [](const fs::path& p) {
         VectorIndex v = VectorIndex::nuevo(modelo3());
         fs::path real = p.parent_path() / "real.bin";
         ASSERT_TRUE(v.save(real));
         fs::create_symlink(real, p);
       }},
      {"larger than the cap",
       [](const fs::path& p) {
         // Sparse: no block is written.
         prueba::escribir(p, "\x01");
         fs::resize_file(p, parlo_verbo_index::kTopeArchivo + 1);
       }},
  };
  int n = 0;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    const fs::path ruta = raiz_ / ("caso" + std::to_string(n++) + ".idx");
    c.plantar(ruta);
    if (HasFatalFailure()) return;
    int r = en_hijo([&] {
      auto l = VectorIndex::load(ruta, modelo3());
      return !l && l.error().tipo == IndexError::Tipo::Io;
    });
    EXPECT_EQ(r, 0);
    // The lenient holder swallows the error and starts empty.
    r = en_hijo([&] {
      auto s = SemanticStore::open(ruta, modelo3());
      return s.index.vectores.empty() && !s.sucio;
    });
    EXPECT_EQ(r, 0);
  }
}

TEST_F(Hostil, DevicePathIsRefusedWithItsText) {
  int r = en_hijo([] {
    auto l = VectorIndex::load("/dev/zero", modelo3());
    return !l && l.error().tipo == IndexError::Tipo::Io &&
           l.error().texto() == "io: not a regular file";
  });
  EXPECT_EQ(r, 0);
}

}  // namespace
