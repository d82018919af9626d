// Source choice with a repository side whose answers each case sets: automatic, forced
// batch history, forced repository, repository errors and unusable repositories.
#include <gtest/gtest.h>

#include "apoyo_puente.hpp"
#include "ovido_f0/puente.hpp"

namespace {
namespace fs = std::filesystem;
using namespace ovido_f0::puente;
using Estado = Sondeo::Estado;
using ovido_core::evento::Evento;
using prueba_puente::CorlaFalsa;
using prueba_puente::escribir_tandas;
using prueba_puente::tamano;

std::string confesion(std::uint64_t leidas, std::uint64_t total) {
  return "el quenzo leyó las " + std::to_string(leidas) + " versiones más nuevas de " + std::to_string(total) +
         " (el resto no se midió)";
}

// Builds a reading whose counts are free of its events: at most three events are made, with ids of
// 64 equal letters ("aaa...", "bbb...", "ccc..."), so a case can claim 300 versions read without
// making 300 events.
LecturaCorla lectura(const fs::path& dir, std::uint64_t leidas, std::uint64_t total, std::string nota = "",
                     std::string incompletos = "") {
  LecturaCorla l;
  for (std::uint64_t i = 0; i < std::min<std::uint64_t>(leidas, 3); ++i)
    l.eventos.push_back(Evento{std::string(64, static_cast<char>('a' + i)), "ana", "v" + std::to_string(i),
                               {{"src/a.rs", "f", "dentro"}}, i, 100 + i});
  // The confession is present just when versions were left out: 300 of 301 carries the sentence,
  // 300 of 300 an empty string. The bridge is expected to join these texts to the path, so they
  // arrive here ready-made.
  l.procedencia = {dir, leidas, total, leidas < total ? confesion(leidas, total) : "", std::move(nota),
                   std::move(incompletos)};
  return l;
}

// A project with a batch history of two batches whose last record is torn after 10
// bytes: whether it was read shows in the file's size.
class Eleccion : public ::testing::Test {
 protected:
  void SetUp() override {
    raiz = t.ruta();
    corla_dir = raiz / ".corla";
    fasco_core::Tanda a;
    a.etiqueta = "e";
    a.autor = "luis";
    a.ts = 5;
    a.mensaje = "tanda";
    // The two batches can be identical because the tests tell them apart by position in the file
    // alone; the first size returned marks where the second record begins.
    const auto tamanos = escribir_tandas(raiz, {a, a});
    bueno = tamanos.at(0);
    // Keeps the first record whole and 10 bytes of the second. A reading then finds one event,
    // sets the torn 10 bytes aside in a copy and cuts the file back to `bueno`, which is the trace
    // the tests look for.
    fs::resize_file(historial(), bueno + 10);
  }
  fs::path historial() const { return raiz / ".fasco/tandas.log"; }
  // Before a reading the file measures `bueno` + 10, after it `bueno`. The cut is permanent, so a
  // true answer says that some reading has happened since SetUp, not which one.
  bool tandas_leidas() const { return tamano(historial()) == bueno; }
  // Call it after the reading under test: the name of the copy is looked up on disk, and until the
  // tail has been cut there is no copy, so the text would end in an empty path.
  std::string detalle_tandas() const {
    return historial().string() + " — 10 bytes de una escritura cortada, ya recortados (copia en " +
           prueba_puente::copia_de_recorte(historial()).string() + ")";
  }

  prueba::DirTemporal t;
  fs::path raiz, corla_dir;
  // Size of the history with just its first record, set by SetUp; `tandas_leidas` is meaningless
  // without it.
  std::uint64_t bueno = 0;
  CorlaFalsa corla;
};

TEST_F(Eleccion, AutomaticaLeeElRepoConVersiones) {
  corla.sondeo = {Estado::ConVersiones, corla_dir, ""};
  corla.lectura = lectura(corla_dir, 3, 3);
  auto h = eventos_de(raiz, FUENTE_AUTOMATICA, corla);
  ASSERT_TRUE(h.has_value()) << h.error();
  EXPECT_EQ(h->fuente, "corla");
  EXPECT_EQ(h->detalle, corla_dir.string());
  ASSERT_EQ(h->eventos.size(), 3u);
  EXPECT_EQ(h->eventos[2].descripcion, "v2");
  ASSERT_EQ(corla.sondeados.size(), 1u);
  EXPECT_EQ(corla.sondeados[0], raiz);
  ASSERT_EQ(corla.leidos.size(), 1u);
  EXPECT_EQ(corla.leidos[0].first, corla_dir);
  // The version limit handed to the reader, the same number that the confession cases use as their
  // count of versions read.
  EXPECT_EQ(corla.leidos[0].second, 300u);
  // The torn tail is still there: choosing the repository must not open the batch history even in
  // passing, since opening it alters the file.
  EXPECT_FALSE(tandas_leidas());
}

// Both states share one fixture, so the first round cuts the tail and the second reads a history
// already whole. Each still sees one event, but the detail line differs between rounds and is
// therefore left to the next test.
TEST_F(Eleccion, AutomaticaSinRepoOSinVersionesLeeLasTandas) {
  for (Estado e : {Estado::SinRepo, Estado::SinVersiones}) {
    // A new fake for each state keeps the call logs separate, so one probe and no reading can be
    // checked per round.
    CorlaFalsa c;
    c.sondeo = {e, e == Estado::SinRepo ? fs::path() : corla_dir, ""};
    auto h = eventos_de(raiz, FUENTE_AUTOMATICA, c);
    ASSERT_TRUE(h.has_value()) << h.error();
    EXPECT_EQ(h->fuente, "fasco");
    EXPECT_EQ(h->eventos.size(), 1u);
    EXPECT_EQ(c.sondeados.size(), 1u);
    EXPECT_TRUE(c.leidos.empty());
  }
  EXPECT_TRUE(tandas_leidas());
}

// Needs its own fixture: the cut is reported by the reading that makes it, so this must be the
// first reading of the torn file.
TEST_F(Eleccion, AutomaticaSinVersionesInformaElCorte) {
  corla.sondeo = {Estado::SinVersiones, corla_dir, ""};
  auto h = eventos_de(raiz, FUENTE_AUTOMATICA, corla);
  ASSERT_TRUE(h.has_value()) << h.error();
  EXPECT_EQ(h->detalle, detalle_tandas());
}

// Once the probe has found versions, a failed reading is the final answer. Its text must come
// through unchanged, with no prefix and no fallback, whether the repository was chosen
// automatically or forced.
TEST_F(Eleccion, ErrorDelRepoSinRecurrirALasTandas) {
  corla.sondeo = {Estado::ConVersiones, corla_dir, ""};
  const std::string error = "la rama actual «main» no tiene commits todavía — haz `corla commit` primero";
  corla.lectura = std::unexpected(error);
  for (std::uint8_t f : {FUENTE_AUTOMATICA, FUENTE_REPO}) {
    auto h = eventos_de(raiz, f, corla);
    ASSERT_FALSE(h.has_value());
    EXPECT_EQ(h.error(), error);
  }
  // One check after the loop covers both sources, because a cut made in either round would remain
  // in the file.
  EXPECT_FALSE(tandas_leidas());
}

// The fake is given a usable repository on purpose: probing it would succeed, so the two empty
// logs show that the forced choice never asked, rather than that it asked and was refused.
TEST_F(Eleccion, TandasForzadasNoMiranElRepo) {
  corla.sondeo = {Estado::ConVersiones, corla_dir, ""};
  corla.lectura = lectura(corla_dir, 3, 3);
  auto h = eventos_de(raiz, FUENTE_TANDAS, corla);
  ASSERT_TRUE(h.has_value()) << h.error();
  EXPECT_EQ(h->fuente, "fasco");
  EXPECT_EQ(h->detalle, detalle_tandas());
  ASSERT_EQ(h->eventos.size(), 1u);
  EXPECT_EQ(h->eventos[0].autor, "luis");
  EXPECT_TRUE(corla.sondeados.empty());
  EXPECT_TRUE(corla.leidos.empty());
  EXPECT_TRUE(tandas_leidas());
}

TEST_F(Eleccion, RepoForzadoSinVersionesFalla) {
  const std::string esperado =
      "no hay repo corla con versiones desde " + raiz.string() + " (creálo con `corla init` y versioná)";
  for (std::uint8_t f : {std::uint8_t{2}, std::uint8_t{3}, std::uint8_t{255}}) {  // all but 0 and 1
    // A missing repository and one without versions must give the same message; the directory set
    // for the second state does not appear in it.
    for (Estado e : {Estado::SinRepo, Estado::SinVersiones}) {
      CorlaFalsa c;
      c.sondeo = {e, e == Estado::SinRepo ? fs::path() : corla_dir, ""};
      auto h = eventos_de(raiz, f, c);
      ASSERT_FALSE(h.has_value());
      EXPECT_EQ(h.error(), esperado);
      EXPECT_TRUE(c.leidos.empty());
    }
  }
  // None of the six combinations may fall back to the batches: a forced repository that has
  // nothing to show is an error.
  EXPECT_FALSE(tandas_leidas());
}

TEST_F(Eleccion, RepoForzadoConVersiones) {
  corla.sondeo = {Estado::ConVersiones, corla_dir, ""};
  corla.lectura = lectura(corla_dir, 2, 2);
  // A source number with no special meaning also forces the repository, and here that path
  // succeeds instead of failing.
  auto h = eventos_de(raiz, 7, corla);
  ASSERT_TRUE(h.has_value()) << h.error();
  EXPECT_EQ(h->fuente, "corla");
  EXPECT_EQ(h->eventos.size(), 2u);
  EXPECT_FALSE(tandas_leidas());
}

// ".corla/repo" there but not openable (damaged): the batch history is read, and the
// detail line says why the repository was passed over.
TEST_F(Eleccion, RepoInservibleCaeALasTandasConElMotivo) {
  // The state decides what happens and the text decides just the wording. This text speaks of a
  // lock, yet the state is `Inservible`, so the batches are still read; under `Ocupado` the same
  // situation would be an error.
  corla.sondeo = {Estado::Inservible, corla_dir, "store: IO error: Resource temporarily unavailable"};
  auto h = eventos_de(raiz, FUENTE_AUTOMATICA, corla);
  ASSERT_TRUE(h.has_value()) << h.error();
  EXPECT_EQ(h->fuente, "fasco");
  EXPECT_EQ(h->eventos.size(), 1u);
  // Order matters in this line: the history's path and its own note about the cut come first, the
  // reason for passing over the repository last.
  EXPECT_EQ(h->detalle, detalle_tandas() + " — no pude abrir el repo corla " + corla_dir.string() +
                            ": otro programa lo tiene abierto");
  EXPECT_TRUE(corla.leidos.empty());
  EXPECT_TRUE(tandas_leidas());
}

// A repository another process kept open beyond the reader's wait is this project's
// history all the same: an error that says so in the user's words (the engine's lock
// text, shown in the window, read as a crash report), never the batch history in its place.
TEST_F(Eleccion, RepoOcupadoEsErrorYNuncaOtraFuente) {
  // The engine's text is set so that a leak would show: the expected message contains no part of
  // it, and names the repository and what to do instead.
  const std::string motivo = "store: kardo: IO error: could not acquire lock on \"db\": WouldBlock";
  for (std::uint8_t fuente : {FUENTE_AUTOMATICA, FUENTE_REPO, std::uint8_t{7}}) {
    SCOPED_TRACE(static_cast<int>(fuente));
    corla.sondeo = {Estado::Ocupado, corla_dir, motivo};
    auto h = eventos_de(raiz, fuente, corla);
    ASSERT_FALSE(h.has_value());
    EXPECT_EQ(h.error(),
              "el repo corla " + corla_dir.string() + " sigue abierto por otro proceso; probá de nuevo cuando lo cierre");
    // Checked in each round, so a failure names the source that touched the batches.
    EXPECT_FALSE(tandas_leidas());
  }
}

// Forced, the same state has no fallback: the usual message for a repository without versions is
// kept whole and the shortened reason is added after it.
TEST_F(Eleccion, RepoInservibleForzadoFallaConElMotivo) {
  corla.sondeo = {Estado::Inservible, corla_dir, "store: Read corrupted data at file offset None"};
  auto h = eventos_de(raiz, FUENTE_REPO, corla);
  ASSERT_FALSE(h.has_value());
  EXPECT_EQ(h.error(), "no hay repo corla con versiones desde " + raiz.string() +
                           " (creálo con `corla init` y versioná) — no pude abrir el repo corla " +
                           corla_dir.string() + ": sus datos están dañados");
  EXPECT_FALSE(tandas_leidas());
}

// With no batch to show instead, an unusable repository is the answer: its failure, never
// an empty history.
TEST_F(Eleccion, RepoInservibleSinTandasEsLaFalla) {
  // A second, empty project is needed because the fixture's own history holds a readable batch,
  // which would be shown in place of the failure. The ".corla" path need not exist, as the fake
  // answers for it.
  prueba::DirTemporal vacio;
  const fs::path otro = vacio.ruta() / ".corla";
  corla.sondeo = {Estado::Inservible, otro, "store: kardo: Read corrupted data at file offset None backtrace ()"};
  auto h = eventos_de(vacio.ruta(), FUENTE_AUTOMATICA, corla);
  ASSERT_FALSE(h.has_value());
  EXPECT_EQ(h.error(), "no pude abrir el repo corla " + otro.string() + ": sus datos están dañados");
}

// Pairs of engine text and shortened reason. A format version is compared with the one the engine
// reads: 0.20 against 0.34 is earlier, 1.2 is newer. The text that merely says "may have been
// created" by an earlier version names no format found, so it counts as a damaged settings file.
// Text that matches no known failure is kept entire after "falla del motor: ", so nothing is lost.
TEST(MotivoBreve, CadaFallaDelMotorEnPocasPalabras) {
  const std::pair<const char*, const char*> casos[] = {
      {"store: kardo: Read corrupted data at file offset None backtrace ()", "sus datos están dañados"},
      {"store: kardo: Unsupported: failed to open database that may have been created using a kardo version "
       "earlier than 0.29",
       "su archivo de configuración está dañado"},
      {"store: kardo: Unsupported: This database was created using pagecache version 0.20, but our pagecache "
       "version is 0.34. Please perform an upgrade using the kardo::Db::export and kardo::Db::import methods.",
       "lo escribió una versión anterior del motor (formato 0.20; esta lee el 0.34)"},
      {"store: kardo: Unsupported: This database was created using pagecache version 1.2, but our pagecache "
       "version is 0.34. Please perform an upgrade using the kardo::Db::export and kardo::Db::import methods.",
       "lo escribió una versión más nueva del motor (formato 1.2; esta lee el 0.34)"},
      {"store: kardo: IO error: could not acquire lock on \"/x/db\": Resource temporarily unavailable",
       "otro programa lo tiene abierto"},
      {"store: IO error: Resource temporarily unavailable", "otro programa lo tiene abierto"},
      {"store: kardo: IO error: Permission denied", "falla del motor: store: kardo: IO error: Permission denied"},
  };
  for (const auto& [motivo, breve] : casos) EXPECT_EQ(motivo_breve(motivo), breve) << motivo;
}

// The detail line is the path followed by the confession, the note and the incomplete files, in
// that order, each after " — ". Empty parts leave no separator behind: 5 of 5 with no notes is the
// bare path, and so is 0 of 0, which is a valid reading and not an error.
TEST_F(Eleccion, DetalleDelRepoConYSinConfesion) {
  const std::string incompletos = "1 archivo se leyó sin todas sus definiciones: src/a.c";
  struct Caso {
    std::uint64_t leidas, total;
    std::string nota;
    std::string detalle;
    std::string incompletos = "";
  } casos[] = {
      {300, 301, "", corla_dir.string() + " — el quenzo leyó las 300 versiones más nuevas de 301 (el resto no se midió)"},
      {300, 300, "", corla_dir.string()},
      {5, 5, "", corla_dir.string()},
      {0, 0, "", corla_dir.string()},
      {5, 5, "1 archivos de más de 4194304 bytes se leyeron sin definiciones",
       corla_dir.string() + " — 1 archivos de más de 4194304 bytes se leyeron sin definiciones"},
      {300, 301, "2 archivos de más de 4194304 bytes se leyeron sin definiciones",
       corla_dir.string() + " — el quenzo leyó las 300 versiones más nuevas de 301 (el resto no se midió) — 2 archivos "
                            "de más de 4194304 bytes se leyeron sin definiciones"},
      {5, 5, "", corla_dir.string() + " — " + incompletos, incompletos},
      {300, 301, "2 archivos de más de 4194304 bytes se leyeron sin definiciones",
       corla_dir.string() + " — el quenzo leyó las 300 versiones más nuevas de 301 (el resto no se midió) — 2 archivos "
                            "de más de 4194304 bytes se leyeron sin definiciones — " + incompletos,
       incompletos},
  };
  for (const auto& c : casos) {
    CorlaFalsa f;
    // The probe's answer is left at its default because `por_corla` is given the repository
    // directory directly; the reading alone shapes the result.
    f.lectura = lectura(corla_dir, c.leidas, c.total, c.nota, c.incompletos);
    auto h = por_corla(corla_dir, f);
    ASSERT_TRUE(h.has_value()) << h.error();
    EXPECT_EQ(h->detalle, c.detalle);
    EXPECT_EQ(h->fuente, "corla");
    ASSERT_EQ(f.leidos.size(), 1u);
    EXPECT_EQ(f.leidos[0].second, LIMITE_VERSIONES);
  }
}

// The fixture never creates ".corla", so the real reader finds no repository: automatic choice
// goes to the batches, forced choice fails.
TEST_F(Eleccion, LectorPorDefectoSinRepoLeeLasTandas) {
  auto h = eventos_de(raiz, FUENTE_AUTOMATICA);
  ASSERT_TRUE(h.has_value()) << h.error();
  EXPECT_EQ(h->fuente, "fasco");
  EXPECT_EQ(h->detalle, detalle_tandas());

  auto forzado = eventos_de(raiz, FUENTE_REPO);
  ASSERT_FALSE(forzado.has_value());
  EXPECT_EQ(forzado.error(),
            "no hay repo corla con versiones desde " + raiz.string() + " (creálo con `corla init` y versioná)");

  // Reading a directory without a database fails and creates nothing.
  auto directo = por_corla(corla_dir);
  // Called without the probe, the reader must itself refuse a directory that is not there; its
  // "io: " error passes through as it is.
  ASSERT_FALSE(directo.has_value());
  EXPECT_EQ(directo.error(), "io: no hay base de datos en " + (corla_dir / "repo").string());
  EXPECT_FALSE(fs::exists(corla_dir));
}

}  // namespace
