// Opening a repository for a reading: a database another handle holds is waited for
// (bounded) and reported as held, never as unusable; whatever lies at the reading cache's
// path (a FIFO, a link, a huge file) is passed over at once, and the reading is the walk's.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <iterator>
#include <map>
#include <stop_token>
#include <thread>

#include "apoyo.hpp"

namespace {

using namespace apoyo;
using namespace std::chrono_literals;

struct Apertura : ::testing::Test, RepoAbierto {
  fs::path fichero = ovido_corla::ruta_cache(corla);

  void historia() {
    escribir(trabajo / "src/a.rs", "fn a() { 1 }\n");
    versionar("uno");
    escribir(trabajo / "src/a.rs", "fn a() { 2 }\n");
    tip(versionar("dos"));
  }
};

TEST_F(Apertura, UnRepoRetenidoSeEsperaYLuegoSeDiceOcupado) {
  historia();
  // `repo` holds the lock for the whole test.
  std::vector<std::chrono::milliseconds> avisos;
  corla_store::repo::Espera espera{1500ms, [&](std::chrono::milliseconds t) { avisos.push_back(t); }};
  const auto inicio = std::chrono::steady_clock::now();
  auto [s, l] = ovido_corla::sondear_y_leer(trabajo, 0, espera);
  EXPECT_GE(std::chrono::steady_clock::now() - inicio, 1500ms);
  EXPECT_EQ(s.estado, ovido_corla::Sondeo::Estado::Ocupado) << s.motivo;
  EXPECT_EQ(s.corla, corla);
  EXPECT_NE(s.motivo.find("could not acquire lock"), std::string::npos) << s.motivo;
  EXPECT_FALSE(l.has_value());
  ASSERT_EQ(avisos.size(), 1u);  // after the first second, not before
  EXPECT_GE(avisos[0], 1000ms);
  EXPECT_EQ(ovido_corla::sondear(trabajo, {0ms, {}}).estado, ovido_corla::Sondeo::Estado::Ocupado);
  // Damage is not a held lock: a database that cannot be opened for another reason.
  corla_store::error::StoreError otro =
      corla_store::error::StoreError::kardo(kardo::result::Error::io(kardo::io::IoError::from_errno(EACCES)));
  EXPECT_FALSE(corla_store::repo::cerrojo_ajeno(otro));
}

// A program that is closing stops the wait: within a tenth of a second of the stop however
// long the wait may last, as held; stopped before the opening, only one try is made.
TEST_F(Apertura, UnaParadaTerminaLaEsperaEnseguida) {
  historia();
  std::stop_source parar;
  std::vector<std::chrono::milliseconds> avisos;
  corla_store::repo::Espera espera{1h,
                                   [&](std::chrono::milliseconds t) {
                                     avisos.push_back(t);
                                     parar.request_stop();
                                   },
                                   parar.get_token()};
  auto [s, l] = ovido_corla::sondear_y_leer(trabajo, 0, espera);  // without the stop: an hour
  EXPECT_EQ(s.estado, ovido_corla::Sondeo::Estado::Ocupado) << s.motivo;
  EXPECT_NE(s.motivo.find("could not acquire lock"), std::string::npos) << s.motivo;
  EXPECT_FALSE(l.has_value());
  ASSERT_EQ(avisos.size(), 1u);
  avisos.clear();
  EXPECT_EQ(ovido_corla::sondear(trabajo, espera).estado, ovido_corla::Sondeo::Estado::Ocupado);
  EXPECT_TRUE(avisos.empty());
}

TEST_F(Apertura, UnRepoSoltadoMientrasSeEsperaSeLee) {
  historia();
  std::thread suelta([&] {
    std::this_thread::sleep_for(300ms);
    repo.reset();
  });
  auto [s, l] = ovido_corla::sondear_y_leer(trabajo, 0, {});
  suelta.join();
  ASSERT_EQ(s.estado, ovido_corla::Sondeo::Estado::ConVersiones) << s.motivo;
  ASSERT_TRUE(l && *l) << (l ? l->error() : "sin lectura");
  EXPECT_EQ((*l)->first.size(), 2u);
}

// What lies at the cache's path, made by `poner`; every one of them is a miss, found at
// once, and the reading is the walk's.
TEST_F(Apertura, LoQueNoEsUnArchivoDeCacheSePasaPorAlto) {
  historia();
  auto referencia = ovido_corla::eventos_en(*repo, corla, 0);
  ASSERT_TRUE(referencia) << referencia.error();
  repo.reset();
  fs::create_directories(fichero.parent_path());
  struct Caso {
    const char* que;
    std::function<void()> poner;
  };
  const std::vector<Caso> casos = {
      {"fifo", [&] { ASSERT_EQ(::mkfifo(fichero.c_str(), 0600), 0); }},
      {"enlace a un fifo",
       [&] {
         ASSERT_EQ(::mkfifo((d.ruta() / "fifo").c_str(), 0600), 0);
         fs::create_symlink(d.ruta() / "fifo", fichero);
       }},
      {"directorio", [&] { fs::create_directories(fichero / "x"); }},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    fs::remove_all(fichero);
    fs::remove_all(d.ruta() / "fifo");
    c.poner();
    auto leyendo = std::async(std::launch::async, [&] { return ovido_corla::eventos(corla, 0); });
    if (leyendo.wait_for(60s) != std::future_status::ready) {
      // Unblock a reader stuck opening the FIFO, so the test can end.
      const int w = ::open((d.ruta() / "fifo").c_str(), O_WRONLY | O_NONBLOCK);
      const int w2 = ::open(fichero.c_str(), O_WRONLY | O_NONBLOCK);
      leyendo.wait();
      if (w >= 0) ::close(w);
      if (w2 >= 0) ::close(w2);
      ADD_FAILURE() << "the reading hung on what lies at the cache's path";
      continue;
    }
    auto l = leyendo.get();
    ASSERT_TRUE(l) << l.error();
    EXPECT_FALSE(l->second.de_cache);
    iguales(referencia, l, c.que);
  }
}

// A huge file at the cache's path is refused by its size, never read: in a process whose
// address space is smaller than the file, the load is a miss, not an exhausted allocation.
TEST_F(Apertura, UnArchivoEnormeSeRechazaSinLeerlo) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the address-space limit does not fit a sanitizer's shadow memory";
#endif
  historia();
  repo.reset();
  fs::create_directories(fichero.parent_path());
  {
    const int fd = ::open(fichero.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Sparse: no disk is used. The header is a cache file's, the rest zeros.
    ASSERT_EQ(::pwrite(fd, "OVHIST\x01\x00", 8, 0), 8);
    ASSERT_EQ(::ftruncate(fd, off_t{3} << 30), 0);
    ::close(fd);
  }
  std::fflush(nullptr);
  const pid_t hijo = ::fork();
  ASSERT_GE(hijo, 0);
  if (hijo == 0) {
    rlimit r{};
    ::getrlimit(RLIMIT_AS, &r);
    r.rlim_cur = rlim_t{2} << 30;
    if (::setrlimit(RLIMIT_AS, &r) != 0) ::_exit(2);
    const auto inicio = std::chrono::steady_clock::now();
    const bool nada = !ovido_corla::cargar_cache(fichero, ovido_corla::ClaveCache{}).has_value();
    const bool pronto = std::chrono::steady_clock::now() - inicio < 5s;
    ::_exit(nada && pronto ? 0 : 1);
  }
  int st = 0;
  ASSERT_EQ(::waitpid(hijo, &st, 0), hijo);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "status " << st;
  // And the reading itself walks and replaces the file with a real cache.
  auto l = ovido_corla::eventos(corla, 0);
  ASSERT_TRUE(l) << l.error();
  EXPECT_FALSE(l->second.de_cache);
  EXPECT_LT(fs::file_size(fichero), 1u << 20);
}

}  // namespace

namespace {

// Every entry below `dir` with its bytes (folders with none).
std::map<std::string, std::string> contenido(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string bytes;
    if (e.is_regular_file()) {
      std::ifstream f(e.path(), std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    out[fs::relative(e.path(), dir).string()] = bytes;
  }
  return out;
}

// A ".corla/repo" whose database file is gone (a partial copy, a cleanup): the look calls
// it unusable and the reading says there is no database, in the words used for a missing
// "repo"; neither creates one, and the folder stays byte for byte as it was.
TEST_F(Apertura, SinBaseNoSeCreaNiSeLee) {
  historia();
  repo.reset();
  auto primera = ovido_corla::eventos(corla, 0);  // so that the reading cache's file is there too
  ASSERT_TRUE(primera) << primera.error();
  fs::remove(corla / "repo" / "db");
  const auto antes = contenido(corla);
  auto s = ovido_corla::sondear(trabajo);
  EXPECT_EQ(s.estado, ovido_corla::Sondeo::Estado::Inservible);
  EXPECT_EQ(s.motivo, "store: io: no hay base de datos en " + (corla / "repo").string());
  EXPECT_FALSE(ovido_corla::hay_repo(trabajo));
  auto [s2, l] = ovido_corla::sondear_y_leer(trabajo, 0);
  EXPECT_EQ(s2.estado, ovido_corla::Sondeo::Estado::Inservible);
  EXPECT_FALSE(l.has_value());
  auto e = ovido_corla::eventos(corla, 0);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), "io: no hay base de datos en " + (corla / "repo").string());
  EXPECT_EQ(contenido(corla), antes);
}

}  // namespace
