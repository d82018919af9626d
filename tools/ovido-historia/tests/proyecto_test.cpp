// ovido-historia --proyecto run as a process on generated projects: the root and source
// found like the viewer, torn tails cut and reported to the byte, damage left in place,
// the events fed to the model, and the error texts with exit status 1.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "apoyo.hpp"
#include "fasco_store/historial.hpp"
#include "fasco_store/rutas.hpp"

// POSIX leaves the declaration of environ to the program. It is handed to posix_spawn so the tool
// runs with the test's own environment.
extern char** environ;

namespace {
namespace fs = std::filesystem;

// The copy the history reader made of the bytes it cut from `p`; empty when none.
fs::path copia_de_recorte(const fs::path& p) {
  // Looks only beside `p` for names such as "tandas.log.recorte-" plus a suffix. The order of a
  // directory listing is unspecified, so the result is definite only while there is a single copy.
  for (const auto& e : fs::directory_iterator(p.parent_path()))
    if (e.path().filename().string().starts_with(p.filename().string() + ".recorte-")) return e.path();
  return {};
}

// What one run left behind. The code stays -1 when the process could not be started.
struct Corrida {
  int codigo = -1;
  std::string out, err;
};

std::string leer_texto(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Runs the tool with `args`, standard output and error captured through files.
Corrida correr(const std::vector<std::string>& args) {
  prueba::DirTemporal t;
  const std::string out = (t / "out").string(), err = (t / "err").string();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Descriptors 1 and 2 are redirected in the child only. With files instead of pipes the tool can
  // write any amount without the test having to drain it while it waits.
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> todos{OVIDO_HISTORIA_BIN};
  todos.insert(todos.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : todos) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  Corrida c;
  const int r = posix_spawn(&pid, OVIDO_HISTORIA_BIN, &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // An ASSERT cannot be used in a function that returns a value, so the failure is recorded here
  // and the early return follows.
  EXPECT_EQ(r, 0) << "posix_spawn";
  if (r != 0) return c;
  int estado = 0;
  // A signal can interrupt the wait before the child ends; only that case is retried.
  while (waitpid(pid, &estado, 0) < 0 && errno == EINTR) {
  }
  // A death by signal becomes 128 plus its number, 139 for signal 11, and so cannot pass for the
  // tool's own 0, 1 or 2.
  c.codigo = WIFEXITED(estado) ? WEXITSTATUS(estado) : 128 + WTERMSIG(estado);
  c.out = leer_texto(out);
  c.err = leer_texto(err);
  return c;
}

fasco_core::Tanda tanda(std::string autor, std::uint64_t ts, std::string mensaje,
                        std::vector<fasco_core::SimboloTocado> tocados) {
  fasco_core::Tanda t;
  // Built before `autor` is moved away. The label shows in the output only where the message is
  // empty, as in batch c2.
  t.etiqueta = "etiqueta de " + autor;
  t.autor = std::move(autor);
  t.ts = ts;
  t.mensaje = std::move(mensaje);
  t.tocados = std::move(tocados);
  return t;
}

// A working copy with a batch history of four batches written by the history writer.
class Proyecto : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests compare printed paths exactly, so links in the temporary folder's path are
    // resolved beforehand.
    raiz = fs::canonical(t.ruta()) / "obra";
    // An empty .git folder is enough for the root to be found.
    fs::create_directories(raiz / ".git");
    fs::create_directories(raiz / "src/libro/hondo");
    historial = raiz / ".fasco/tandas.log";
    auto h = fasco_store::Historial::abrir(historial);
    ASSERT_TRUE(h.has_value()) << h.error();
    // Each batch covers a case of its own: c0 has a second message line that must not be printed,
    // c1 has quotes and a tab, c2 has no message and so shows its label, and c3 touches nothing.
    const std::vector<std::pair<std::string, fasco_core::Tanda>> tandas = {
        {"c0", tanda("ana", 1704704400, "feat: primer libro\ncuerpo",
                     {{"02_hacel/libro/libro-core/src/pagina.rs", "", "nace"},
                      {"02_hacel/libro/libro-core/src/pagina.rs", "Pagina", "nace"}})},
        {"c1", tanda("luis", 1707123600, "fix: \"índice\"\tvacío",
                     {{"02_hacel/libro/libro-core/src/pagina.rs", "Pagina", "dentro"},
                      {"02_hacel/libro/libro-cli/src/main.rs", "main", "nace"}})},
        {"c2", tanda("ana", 1707210000, "", {{"02_hacel/libro/libro-cli/src/main.rs", "main", "MUERE"}})},
        {"c3", tanda("bea", 1709900000, "refactor: sin tocar nada", {})},
    };
    for (const auto& [id, ta] : tandas) {
      auto r = h->agregar(id, ta);
      ASSERT_TRUE(r.has_value()) << r.error();
      // tamanos[i] is the size after batch i, which is also the byte where record i + 1 starts.
      // The tests use these values to cut or damage a chosen record.
      tamanos.push_back(fs::file_size(historial));
    }
  }

  prueba::DirTemporal t;
  fs::path raiz, historial;
  std::vector<std::uint64_t> tamanos;
};

// Batches c0 to c2 as text lines. The tab in c1's message is expected as a backslash and a t,
// while its quotes stay as they are.
const std::string kEventosTres =
    "# eventos\t3\n"
    "tanda\t0\t1704704400\tc0\tana\tfeat: primer libro\n"
    "toca\t02_hacel/libro/libro-core/src/pagina.rs\t\tnace\n"
    "toca\t02_hacel/libro/libro-core/src/pagina.rs\tPagina\tnace\n"
    "tanda\t1\t1707123600\tc1\tluis\tfix: \"índice\"\\tvacío\n"
    "toca\t02_hacel/libro/libro-core/src/pagina.rs\tPagina\tdentro\n"
    "toca\t02_hacel/libro/libro-cli/src/main.rs\tmain\tnace\n"
    "tanda\t2\t1707210000\tc2\tana\tetiqueta de ana\n"
    "toca\t02_hacel/libro/libro-cli/src/main.rs\tmain\tMUERE\n";

// The last record torn after 17 of its bytes: three events, the cut reported with its
// exact size, the file cut back to the three whole records; a second run cuts nothing.
TEST_F(Proyecto, ColaCortadaSeInformaYSeRecorta) {
  const std::uint64_t torn = 17;
  // The whole records end at tamanos[2], so this leaves 17 bytes of the fourth one.
  fs::resize_file(historial, tamanos[2] + torn);
  // Started two levels below src, so the root has to be found by walking up.
  auto c = correr({"--proyecto", (raiz / "src/libro/hondo").string()});
  ASSERT_EQ(c.codigo, 0) << c.err;
  EXPECT_EQ(c.err, "");
  EXPECT_EQ(c.out, "# proyecto\t" + raiz.string() + "\n# fuente\tfasco\n# detalle\t" + historial.string() +
                       " — 17 bytes de una escritura cortada, ya recortados (copia en " +
                       copia_de_recorte(historial).string() + ")\n" + kEventosTres);
  EXPECT_EQ(fs::file_size(historial), tamanos[2]);

  // The cut was reported once; now the detail line holds only the path, and naming source 1 gives
  // the same result as the automatic choice.
  auto otra = correr({"--proyecto", raiz.string(), "--fuente", "1"});
  ASSERT_EQ(otra.codigo, 0) << otra.err;
  EXPECT_EQ(otra.out, "# proyecto\t" + raiz.string() + "\n# fuente\tfasco\n# detalle\t" + historial.string() + "\n" +
                          kEventosTres);
  EXPECT_EQ(fs::file_size(historial), tamanos[2]);
}

TEST_F(Proyecto, CortesDeDistintosTamanos) {
  const std::uint64_t registro = tamanos[3] - tamanos[2];
  // Cuts after 1, 8, 15 and so on bytes of the fourth record. Neither 0 nor the full length is
  // tried, since the file would then end on a whole record and there would be nothing to cut.
  for (std::uint64_t k = 1; k < registro; k += 7) {
    prueba::DirTemporal copia;
    const fs::path r = fs::canonical(copia.ruta());
    fs::create_directories(r / ".git");
    fs::create_directories(r / ".fasco");
    // A new copy for each length, because a run shortens the file it reads.
    fs::copy_file(historial, r / ".fasco/tandas.log");
    fs::resize_file(r / ".fasco/tandas.log", tamanos[2] + k);
    auto c = correr({"--proyecto", r.string(), "--json"});
    ASSERT_EQ(c.codigo, 0) << c.err;
    const std::string detalle = "\"detalle\": \"" + (r / ".fasco/tandas.log").string() + " — " + std::to_string(k) +
                                " bytes de una escritura cortada, ya recortados (copia en " +
                                copia_de_recorte(r / ".fasco/tandas.log").string() + ")\"";
    EXPECT_NE(c.out.find(detalle), std::string::npos) << k << "\n" << c.out;
    EXPECT_EQ(fs::file_size(r / ".fasco/tandas.log"), tamanos[2]) << k;
  }
}

TEST_F(Proyecto, Json) {
  // The flag stands before the command, which works because it is taken out before the rest is
  // parsed. The file is whole here, so c3 appears too, with an empty list of touched entities.
  auto c = correr({"--proyecto", raiz.string(), "--json", "eventos"});
  ASSERT_EQ(c.codigo, 0) << c.err;
  EXPECT_EQ(c.out,
            "{\n"
            "  \"raiz\": \"" + raiz.string() + "\",\n"
            "  \"fuente\": \"fasco\",\n"
            "  \"detalle\": \"" + historial.string() + "\",\n"
            "  \"eventos\": [\n"
            "    {\"id\": \"c0\", \"autor\": \"ana\", \"descripcion\": \"feat: primer libro\", \"orden\": 0, "
            "\"ts\": 1704704400, \"tocados\": [{\"ruta\": \"02_hacel/libro/libro-core/src/pagina.rs\", "
            "\"simbolo\": \"\", \"accion\": \"nace\"}, {\"ruta\": \"02_hacel/libro/libro-core/src/pagina.rs\", "
            "\"simbolo\": \"Pagina\", \"accion\": \"nace\"}]},\n"
            "    {\"id\": \"c1\", \"autor\": \"luis\", \"descripcion\": \"fix: \\\"índice\\\"\\tvacío\", \"orden\": 1, "
            "\"ts\": 1707123600, \"tocados\": [{\"ruta\": \"02_hacel/libro/libro-core/src/pagina.rs\", "
            "\"simbolo\": \"Pagina\", \"accion\": \"dentro\"}, {\"ruta\": \"02_hacel/libro/libro-cli/src/main.rs\", "
            "\"simbolo\": \"main\", \"accion\": \"nace\"}]},\n"
            "    {\"id\": \"c2\", \"autor\": \"ana\", \"descripcion\": \"etiqueta de ana\", \"orden\": 2, "
            "\"ts\": 1707210000, \"tocados\": [{\"ruta\": \"02_hacel/libro/libro-cli/src/main.rs\", "
            "\"simbolo\": \"main\", \"accion\": \"MUERE\"}]},\n"
            "    {\"id\": \"c3\", \"autor\": \"bea\", \"descripcion\": \"refactor: sin tocar nada\", \"orden\": 3, "
            "\"ts\": 1709900000, \"tocados\": []}\n"
            "  ]\n"
            "}\n");
}

// A damaged record with whole records behind it: the file is left as it was and the
// detail line says where and why.
TEST_F(Proyecto, DanoEnMedioSeConserva) {
  std::fstream f(historial, std::ios::in | std::ios::out | std::ios::binary);
  // tamanos[1] is where the third record starts.
  f.seekp(static_cast<std::streamoff>(tamanos[1]));
  // The length is given because the bytes are zeros and would otherwise read as an empty string.
  f.write("\0\0\0\0", 4);  // the third record's length becomes 0
  // Closing flushes the bytes to the file before it is read back and the tool is run.
  f.close();
  const auto antes = prueba::leer(historial);
  auto c = correr({"--proyecto", raiz.string()});
  ASSERT_EQ(c.codigo, 0) << c.err;
  // The unread bytes are the third and fourth records together, from tamanos[1] to the end at
  // tamanos[3]. The two records before the damage are still delivered, hence two events.
  const std::string esperado = "# detalle\t" + historial.string() + " — registro dañado en el byte " +
                               std::to_string(tamanos[1]) + " (longitud 0 fuera de 1..67108864): " +
                               std::to_string(tamanos[3] - tamanos[1]) + " bytes sin leer, el archivo queda intacto\n" +
                               "# eventos\t2\n";
  EXPECT_NE(c.out.find(esperado), std::string::npos) << c.out;
  EXPECT_EQ(prueba::leer(historial), antes);
}

// The events printed are fixture lines: read back in fixture mode they give the same
// projections as the project mode's own.
TEST_F(Proyecto, LasProyeccionesCoincidenConLasDelFixture) {
  auto ev = correr({"--proyecto", raiz.string()});
  ASSERT_EQ(ev.codigo, 0) << ev.err;
  // The one tab inside a text is escaped; put it back as a space for the fixture reader.
  std::string fixture = ev.out;
  // Each pass turns one two-character escape into a single space, so the loop ends when none is
  // left. The header lines start with # and are comments to the fixture reader.
  for (auto p = fixture.find("\\t"); p != std::string::npos; p = fixture.find("\\t")) fixture.replace(p, 2, " ");
  prueba::DirTemporal t2;
  const fs::path tsv = t2 / "proyecto.tsv";
  // The unnamed stream is closed at the end of this statement, so the file is complete before the
  // tool opens it.
  std::ofstream(tsv) << fixture;
  const std::string cabeza =
      "# proyecto\t" + raiz.string() + "\n# fuente\tfasco\n# detalle\t" + historial.string() + "\n";
  // None of these commands is given the source's name, which differs between the modes: "obra" for
  // the folder, "proyecto.tsv" for the fixture.
  const std::vector<std::vector<std::string>> ordenes = {
      {"proyeccion", "estructura"},
      {"proyeccion", "cambio", "--foco", "crate", "libro-core"},
      {"conteo", "archivo", "02_hacel/libro/libro-cli/src/main.rs"},
      {"cocambio"},
      {"ventanas"},
      {"miga", "simbolo", "02_hacel/libro/libro-core/src/pagina.rs::Pagina"},
  };
  for (const auto& o : ordenes) {
    std::vector<std::string> a{"--proyecto", raiz.string()}, b{tsv.string()};
    a.insert(a.end(), o.begin(), o.end());
    b.insert(b.end(), o.begin(), o.end());
    auto desde_proyecto = correr(a);
    auto desde_fixture = correr(b);
    ASSERT_EQ(desde_proyecto.codigo, 0) << o[0] << ": " << desde_proyecto.err;
    ASSERT_EQ(desde_fixture.codigo, 0) << o[0] << ": " << desde_fixture.err;
    // Guards the comparison below, which two nearly empty outputs would also pass.
    EXPECT_GT(desde_fixture.out.size(), 20u);
    EXPECT_EQ(desde_proyecto.out, cabeza + desde_fixture.out) << o[0];
  }
}

TEST_F(Proyecto, RepoForzadoSinRepoFallaSinLeerLasTandas) {
  // The torn tail works as a detector: reading the batch history would cut these 5 bytes away, so
  // an unchanged size at the end shows that it was not read.
  fs::resize_file(historial, tamanos[2] + 5);
  auto c = correr({"--proyecto", (raiz / "src").string(), "--fuente", "2"});
  EXPECT_EQ(c.codigo, 1);
  EXPECT_EQ(c.out, "");
  EXPECT_EQ(c.err, "no hay repo corla con versiones desde " + raiz.string() +
                       " (creálo con `corla init` y versioná)\n");
  EXPECT_EQ(fs::file_size(historial), tamanos[2] + 5);  // not read, so not cut
}

TEST_F(Proyecto, SinGitArriba) {
  // A sibling of "obra", so the .git made in SetUp does not lie above it.
  const fs::path suelto = fs::canonical(t.ruta()) / "suelto/dentro";
  fs::create_directories(suelto);
  // If the temporary folder itself sits inside a repository, a root is found and the case cannot
  // be tested.
  if (correr({"--proyecto", t.ruta().string()}).codigo == 0) GTEST_SKIP() << "a .git lies above " << t.ruta();
  // An existing folder, a missing one and a path with dots in it. The message must repeat each
  // path as it was given, not tidied up.
  for (const fs::path& p : {suelto, suelto / "no-existe", t.ruta() / "suelto/./dentro/.."}) {
    auto c = correr({"--proyecto", p.string()});
    EXPECT_EQ(c.codigo, 1);
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(c.err, "ovido: no encontré la raíz del repo desde " + p.string() + " (falta un .git arriba)\n");
  }
}

TEST_F(Proyecto, UsoIncorrecto) {
  // In order: no folder, a source outside 0 to 2, a source without its value, --json with another
  // command, an argument too many, and a folder in place of a fixture, alone and with a command.
  for (const std::vector<std::string>& a : std::vector<std::vector<std::string>>{
           {"--proyecto"},
           {"--proyecto", raiz.string(), "--fuente", "3"},
           {"--proyecto", raiz.string(), "--fuente"},
           {"--proyecto", raiz.string(), "--json", "cocambio"},
           {"--proyecto", raiz.string(), "eventos", "de-mas"},
           {raiz.string()},
           {raiz.string(), "eventos"},
       }) {
    auto c = correr(a);
    EXPECT_EQ(c.codigo, 2) << a.back();
    // Even the cases where the history was read print nothing here, since the header goes out only
    // together with a result.
    EXPECT_EQ(c.out, "");
    EXPECT_TRUE(c.err.starts_with("ovido-historia: ")) << c.err;
    EXPECT_NE(c.err.find("uso: ovido-historia"), std::string::npos);
  }
  // A folder where a fixture is expected points at --proyecto.
  auto c = correr({raiz.string()});
  EXPECT_TRUE(c.err.starts_with("ovido-historia: «" + raiz.string() + "» es una carpeta, no un fixture; para leer un "
                                "proyecto: --proyecto " + raiz.string() + "\n"))
      << c.err;
}

}  // namespace
