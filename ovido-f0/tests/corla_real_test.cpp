// The bridge with its default repository reader on real ".corla" directories. Readings
// reopen the database, so the cases that need versions on disk wait for the engine to
// keep its pages across reopening (they skip while a reopened repository has none).
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "apoyo_puente.hpp"
#include "corla_vista/commit.hpp"
#include "ovido_f0/puente.hpp"

namespace {
namespace fs = std::filesystem;
using namespace ovido_f0::puente;
using Estado = Sondeo::Estado;

corla_core::identity::Keypair clave() {
  corla_core::identity::Seed s{};
  s.fill(0x42);
  return corla_core::identity::Keypair::from_seed(s);
}

class CorlaReal : public ::testing::Test {
 protected:
  void SetUp() override {
    raiz = t.ruta();
    fs::create_directories(raiz / ".git");
    corla = raiz / ".corla";
  }
  // Creates the repository with `versiones` versions of the working copy, then closes it.
  void crear(int versiones) {
    ASSERT_TRUE(corla_vista::commit::preparar_directorio(corla));
    auto repo = corla_store::repo::PersistentRepo::open(corla / "repo");
    ASSERT_TRUE(repo) << repo.error().texto();
    ASSERT_TRUE(corla_vista::commit::iniciar_repo(*repo, kp.did(), reloj));
    for (int i = 0; i < versiones; ++i) {
      std::ofstream(raiz / "a.rs", std::ios::trunc) << "fn a() { " << i << " }\n";
      auto v = corla_vista::commit::versionar(*repo, kp, raiz, "v" + std::to_string(i), reloj);
      ASSERT_TRUE(v) << v.error().texto();
    }
    ASSERT_TRUE(repo->flush());
  }
  // True when a reopened repository shows the versions just written.
  bool persiste() const { return corla_por_defecto().hay_repo(raiz).estado == Estado::ConVersiones; }

  prueba::DirTemporal t;
  fs::path raiz, corla;
  corla_core::identity::Keypair kp = clave();
  std::uint64_t ahora = 1'700'000'000;
  corla_vista::base::Reloj reloj = [this] { return ++ahora; };
};

// The path is joined with the viewer's own words (the detail line, the footer): one
// written right to left is isolated so that it cannot reorder them.
TEST_F(CorlaReal, RutaDeDerechaAIzquierdaAislada) {
  raiz = t.ruta() / "\u05e4\u05e8\u05d5\u05d9\u05e7\u05d8";
  fs::create_directories(raiz / ".git");
  corla = raiz / ".corla";
  crear(1);
  if (!persiste()) GTEST_SKIP() << "the engine does not persist yet";
  auto h = eventos_de(raiz, FUENTE_AUTOMATICA);
  ASSERT_TRUE(h) << h.error();
  EXPECT_EQ(h->detalle, "\u2068" + corla.string() + "\u2069");
}

TEST_F(CorlaReal, AutomaticaLeeElRepo) {
  crear(3);
  if (!persiste()) GTEST_SKIP() << "the engine does not persist yet";
  auto h = eventos_de(raiz, FUENTE_AUTOMATICA);
  ASSERT_TRUE(h) << h.error();
  EXPECT_EQ(h->fuente, "corla");
  EXPECT_EQ(h->detalle, corla.string());
  ASSERT_EQ(h->eventos.size(), 3u);
  EXPECT_EQ(h->eventos[0].descripcion, "v0");
  EXPECT_EQ(h->eventos[2].orden, 2u);
}

// A C file whose definitions could not all be read is named in the detail line.
TEST_F(CorlaReal, ArchivoConDefinicionesIncompletasSeNombra) {
  crear(1);
  if (!persiste()) GTEST_SKIP() << "the engine does not persist yet";
  {
    auto repo = corla_store::repo::PersistentRepo::open(corla / "repo");
    ASSERT_TRUE(repo) << repo.error().texto();
    std::ofstream(raiz / "roto.c") << "# ifdef __GNUC__\n#ifdef WIN32\nint a = 1 +\nint f(void) { return 1; }\n";
    ASSERT_TRUE(corla_vista::commit::versionar(*repo, kp, raiz, "roto", reloj));
    ASSERT_TRUE(repo->flush());
  }
  auto h = eventos_de(raiz, FUENTE_REPO);
  ASSERT_TRUE(h) << h.error();
  EXPECT_EQ(h->detalle, corla.string() + " — 1 archivo se leyó sin todas sus definiciones: roto.c");
}

TEST_F(CorlaReal, TrescientasVeinteVersionesConfiesan) {
  crear(1);  // a cheap probe first: 320 versions are worth writing only when they stay
  if (!persiste()) GTEST_SKIP() << "the engine does not persist yet";
  fs::remove_all(corla);
  crear(320);
  auto h = eventos_de(raiz, FUENTE_REPO);
  ASSERT_TRUE(h) << h.error();
  EXPECT_EQ(h->eventos.size(), 300u);
  EXPECT_EQ(h->detalle, corla.string() +
                            " — el quenzo leyó las 300 versiones más nuevas de 320 (el resto no se midió)");
}

TEST_F(CorlaReal, AutomaticaSinVersionesLeeLasTandas) {
  crear(0);
  EXPECT_EQ(corla_por_defecto().hay_repo(raiz), (Sondeo{Estado::SinVersiones, corla, ""}));
  auto h = eventos_de(raiz, FUENTE_AUTOMATICA);
  ASSERT_TRUE(h) << h.error();
  EXPECT_EQ(h->fuente, "fasco");
  EXPECT_EQ(h->detalle, (raiz / ".fasco/tandas.log").string());
  EXPECT_TRUE(h->eventos.empty());
}

TEST_F(CorlaReal, RepoForzadoSinVersionesFalla) {
  crear(0);
  auto h = eventos_de(raiz, FUENTE_REPO);
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error(), "no hay repo corla con versiones desde " + raiz.string() + " (creálo con `corla init` y versioná)");
}

// A database held open by someone else (here another handle of this process, as the
// lock is per opening): the reading waits until it is let go and reads the repository,
// never the batch history in its place.
TEST_F(CorlaReal, RepoAbiertoPorOtroSeEsperaYSeLee) {
  crear(2);
  std::optional<corla_store::repo::PersistentRepo> abierto;
  {
    auto r = corla_store::repo::PersistentRepo::open(corla / "repo");
    ASSERT_TRUE(r) << r.error().texto();
    abierto.emplace(std::move(*r));
  }
  std::atomic<bool> leyendo{false};
  std::thread suelta([&] {
    // Let go only once the reader has started and found the lock held.
    while (!leyendo.load()) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    abierto.reset();
  });
  leyendo = true;
  auto h = eventos_de(raiz, FUENTE_AUTOMATICA);
  suelta.join();
  ASSERT_TRUE(h) << h.error();
  EXPECT_EQ(h->fuente, "corla");
  EXPECT_EQ(h->eventos.size(), 2u);
  EXPECT_EQ(h->detalle, corla.string());
}

// The one-opening look and reading answers what the two calls answer, in every state.
TEST_F(CorlaReal, BuscarDaLoQueDanSondeoYLectura) {
  auto igual = [&](const char* que) {
    SCOPED_TRACE(que);
    const auto& c = corla_por_defecto();
    const Hallazgo h = c.buscar(raiz, 2);
    const Sondeo s = c.hay_repo(raiz);
    EXPECT_EQ(h.sondeo, s);
    ASSERT_EQ(h.lectura.has_value(), s.estado == Estado::ConVersiones);
    if (!h.lectura) return;
    const auto l = c.eventos(s.corla, 2);
    ASSERT_EQ(h.lectura->has_value(), l.has_value());
    ASSERT_TRUE(l) << l.error();
    const auto& a = **h.lectura;
    EXPECT_EQ(a.procedencia.ruta, l->procedencia.ruta);
    EXPECT_EQ(a.procedencia.leidas, l->procedencia.leidas);
    EXPECT_EQ(a.procedencia.total, l->procedencia.total);
    EXPECT_EQ(a.procedencia.confesion, l->procedencia.confesion);
    ASSERT_EQ(a.eventos.size(), l->eventos.size());
    for (std::size_t i = 0; i < a.eventos.size(); ++i) {
      EXPECT_EQ(a.eventos[i].id, l->eventos[i].id);
      EXPECT_EQ(a.eventos[i].tocados.size(), l->eventos[i].tocados.size());
    }
  };
  igual("sin repo");
  crear(0);
  igual("sin versiones");
  fs::remove_all(corla);
  crear(3);
  igual("con versiones");
  {
    // A damaged commit record: the graph does not load, so the repository is unusable.
    auto repo = corla_store::repo::PersistentRepo::open(corla / "repo");
    ASSERT_TRUE(repo) << repo.error().texto();
    std::array<std::uint8_t, 32> malo{};
    malo.fill(0x55);
    const std::vector<std::uint8_t> basura{0x07};
    ASSERT_TRUE(repo->commits.arbol().insert(malo, basura));
    ASSERT_TRUE(repo->flush());
  }
  ASSERT_EQ(corla_por_defecto().hay_repo(raiz).estado, Estado::Inservible);
  igual("commit dañado");
}

// A damaged database reads as damaged: the failure in a few words of the user's language,
// not an empty batch history, and "an earlier version" only when the settings file names
// an older format version.
TEST_F(CorlaReal, RepoDanadoSeNombraComoDanado) {
  crear(2);
  const fs::path sano = t.ruta() / "sano";
  fs::copy(corla, sano, fs::copy_options::recursive);
  const auto basura = [](const fs::path& p, std::size_t n) {
    std::ofstream o(p, std::ios::binary | std::ios::trunc);
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < n; ++i) {
      x = x * 1103515245u + 12345u;
      o.put(static_cast<char>(0x80 | (x >> 16)));  // never valid UTF-8 text
    }
  };
  // A settings file as the engine writes it, naming `version` (the checksum is not checked).
  const auto conf_con_version = [&](const char* version) {
    std::ofstream(corla / "repo/conf", std::ios::binary | std::ios::trunc)
        << "segment_size: 524288\nuse_compression: false\nversion: " << version << "\n" << std::string(4, '\0');
  };
  const fs::path db = corla / "repo/db";
  struct Caso {
    const char* que;
    std::function<void()> danar;
    std::string motivo;
  } casos[] = {
      {"conf al azar", [&] { basura(corla / "repo/conf", 64); }, "su archivo de configuración está dañado"},
      {"db al azar", [&] { basura(db, fs::file_size(db)); }, "sus datos están dañados"},
      {"db cortado", [&] { fs::resize_file(db, fs::file_size(db) / 2); }, "sus datos están dañados"},
      {"formato más nuevo", [&] { conf_con_version("9.1"); },
       "lo escribió una versión más nueva del motor (formato 9.1; esta lee el 0.35)"},
      {"formato anterior", [&] { conf_con_version("0.20"); },
       "lo escribió una versión anterior del motor (formato 0.20; esta lee el 0.35)"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    fs::remove_all(corla);
    fs::copy(sano, corla, fs::copy_options::recursive);
    c.danar();
    auto h = eventos_de(raiz, FUENTE_AUTOMATICA);
    ASSERT_FALSE(h) << h->detalle;
    EXPECT_EQ(h.error(), "no pude abrir el repo corla " + corla.string() + ": " + c.motivo);
  }
}

// Every entry below `dir` with its kind, its link target and its bytes, to compare a
// folder before and after byte for byte.
std::map<std::string, std::string> contenido(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string v;
    if (e.is_symlink()) {
      v = "enlace " + fs::read_symlink(e.path()).string();
    } else if (e.is_regular_file()) {
      std::ifstream f(e.path(), std::ios::binary);
      v = "archivo " + std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    } else {
      v = "carpeta";
    }
    out[fs::relative(e.path(), dir).string()] = std::move(v);
  }
  return out;
}

// A ".corla/repo" without its database (a partial copy, a cleanup) is named as such, by
// the automatic choice and the forced one alike, and the viewer leaves the folder exactly
// as it found it: no database is created there.
TEST_F(CorlaReal, RepoSinBaseSeNombraYNoSeToca) {
  crear(2);
  const fs::path sano = t.ruta() / "sano";
  fs::copy(corla, sano, fs::copy_options::recursive);
  const fs::path repo = corla / "repo";
  struct Caso {
    const char* que;
    std::function<void()> preparar;
  } casos[] = {
      {"sin db", [&] { fs::remove(repo / "db"); }},
      {"repo vacío",
       [&] {
         fs::remove_all(repo);
         fs::create_directory(repo);
       }},
      {"db enlace a nada",
       [&] {
         fs::remove(repo / "db");
         fs::create_symlink("ausente/db", repo / "db");
       }},
  };
  const std::string abrir = "no pude abrir el repo corla " + corla.string() + ": no tiene base de datos";
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    fs::remove_all(corla);
    fs::copy(sano, corla, fs::copy_options::recursive);
    c.preparar();
    const auto antes = contenido(corla);
    EXPECT_EQ(corla_por_defecto().hay_repo(raiz).estado, Estado::Inservible);
    auto h = eventos_de(raiz, FUENTE_AUTOMATICA);
    ASSERT_FALSE(h) << h->detalle;
    EXPECT_EQ(h.error(), abrir);
    auto forzada = eventos_de(raiz, FUENTE_REPO);
    ASSERT_FALSE(forzada) << forzada->detalle;
    EXPECT_EQ(forzada.error(), "no hay repo corla con versiones desde " + raiz.string() +
                                   " (creálo con `corla init` y versioná) — " + abrir);
    EXPECT_EQ(contenido(corla), antes);
  }
}

TEST_F(CorlaReal, SinGitArribaNoHayRaiz) {
  prueba::DirTemporal otro;
  fs::path p = otro.ruta() / "a/b";
  fs::create_directories(p);
  if (raiz_del_repo(otro.ruta())) GTEST_SKIP() << "a .git lies above " << otro.ruta();
  auto r = raiz_del_repo(p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "ovido: no encontré la raíz del repo desde " + p.string() + " (falta un .git arriba)");
}

}  // namespace

