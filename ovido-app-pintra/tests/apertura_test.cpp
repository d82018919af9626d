// The first project read off the UI thread: the window's first frame comes before a slow
// history (a quick one is in it), a repository another process holds open is waited for with a status line, a
// close during that wait ends it at once, and a wait that runs out shows the usual
// message. Projects are written by the fixture tools; the lock is held with flock on the
// engine's lock file, as another process holding the repository does.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#include "apoyo.hpp"
#include "ovido_app_pintra/apertura.hpp"
#include "ovido_app_pintra/textos.hpp"
#include "pintra_widget_prueba/ventana.hpp"
#include "presets.hpp"
#include "vistas_apoyo.hpp"

namespace {
namespace fs = std::filesystem;
using namespace ovido_app_pintra;
using namespace std::chrono_literals;
using prueba_visor::correr;
using prueba_visor::DirTemp;

// The jobs a handle was asked to start, kept to be run when the test says.
struct Diferidos {
  std::vector<std::function<Msg()>> trabajos;
  Handle handle() {
    return Handle{[this](std::function<Msg()> t) { trabajos.push_back(std::move(t)); }};
  }
};

// The texts of a frame laid out as the window lays it out (a first frame fills the size
// cells), with a width: the ones actually shown.
std::vector<std::string> textos_del_cuadro(Modelo& m) {
  static auto ts = pintra_text::Typesetter::embedded_only();
  pintra_raster::Scene s;
  if (!pintra_widget_prueba::pintar_como_ventana(Visor::view(m), 1280, 800, ts, s)) std::abort();
  auto c = pintra_widget_prueba::montar_como_ventana(Visor::view(m), 1280, 800, ts);
  if (!c) std::abort();
  std::vector<std::string> out;
  for (auto& [t, r] : c->textos())
    if (r.width > 0) out.push_back(t);
  return out;
}

bool muestra(Modelo& m, const std::string& texto) {
  const auto t = textos_del_cuadro(m);
  return std::find(t.begin(), t.end(), texto) != t.end();
}

// A corla repository in `raiz` (".corla") with `versiones` versions of its files, written
// by the fixture tool with the passphrase in `pass`.
void versionar(const fs::path& raiz, const fs::path& pass, int versiones) {
  fs::create_directories(raiz / "src");
  if (!fs::exists(pass)) {
    std::ofstream(pass) << "una frase larga\n";
    fs::permissions(pass, fs::perms::owner_read | fs::perms::owner_write);
  }
  const auto con = [&](std::vector<std::string> args) {
    args.insert(args.begin(), CORLA_FIXTURE_BIN);
    args.insert(args.end(), {"--repo", (raiz / ".corla").string(), "--work", raiz.string(), "--passphrase-file",
                             pass.string(), "--time", "1700000000"});
    const auto s = correr(args, raiz, {}, true);
    ASSERT_EQ(s.codigo, 0) << s.out;
  };
  con({"init"});
  for (int i = 1; i <= versiones; ++i) {
    std::ofstream(raiz / "src" / ("a" + std::to_string(i) + ".rs")) << "fn a() { " << i << " }\n";
    con({"commit", "-m", "versión " + std::to_string(i)});
  }
}

// A project folder (with ".git") whose history is a corla repository of one version.
struct ConRepo : ::testing::Test {
  DirTemp d;
  fs::path raiz = d.ruta / "proyecto";
  fs::path corla = raiz / ".corla";
  int cerrojo = -1;

  void SetUp() override {
    fs::create_directories(raiz / ".git");
    versionar(raiz, d.ruta / "pass", 1);
  }
  void TearDown() override { soltar(); }

  // Holds the engine's lock as another process that opened the repository does.
  void retener() {
    cerrojo = ::open((corla / "repo" / "db").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(cerrojo, 0);
    ASSERT_EQ(::flock(cerrojo, LOCK_EX | LOCK_NB), 0);
  }
  void soltar() {
    if (cerrojo >= 0) ::close(cerrojo);
    cerrojo = -1;
  }
  std::string ocupado() const {
    return "el repo corla " + corla.string() + " sigue abierto por otro proceso; probá de nuevo cuando lo cierre";
  }
};

// The messages a job sends while it runs, waited for by the test.
struct Buzon {
  std::mutex mutex;
  std::condition_variable llega;
  std::deque<Msg> msgs;

  std::function<void(Msg)> avisar() {
    return [this](Msg m) {
      std::lock_guard l(mutex);
      msgs.push_back(std::move(m));
      llega.notify_all();
    };
  }
  Msg esperar() {
    std::unique_lock l(mutex);
    llega.wait(l, [&] { return !msgs.empty(); });
    Msg m = std::move(msgs.front());
    msgs.pop_front();
    return m;
  }
};

// The first frame is drawn from the stand-in, before the history is read; once the job's
// answer is applied the model is the one the synchronous start gives, options included.
// A folder name with a right-to-left override must not reverse the seconds after it.
TEST(Apertura, LosNombresDeLasLineasDeEsperaVanAislados) {
  const std::string rlo = "\u202e", fsi = "\u2068", pdi = "\u2069";
  struct Caso { std::string dado, esperado; };
  const std::vector<Caso> casos{
      {apertura::texto_abriendo(rlo + "evil"), "abriendo el historial de " + fsi + rlo + "evil" + pdi + "…"},
      {apertura::texto_leyendo(rlo + "evil", std::chrono::seconds(4)),
       "leyendo el historial de " + fsi + rlo + "evil" + pdi + "… (4 s)"},
      {apertura::texto_esperando("/p/" + rlo + "x", std::chrono::milliseconds(3200)),
       "el repo corla de " + fsi + "/p/" + rlo + "x" + pdi + " está abierto por otro proceso; espero a que lo cierre (3 s)"},
      {apertura::texto_leyendo("jq", std::chrono::seconds(2)), "leyendo el historial de jq… (2 s)"},
  };
  for (const auto& c : casos) EXPECT_EQ(c.dado, c.esperado);
}

TEST(Apertura, ElPrimerCuadroLlegaAntesQueLaHistoria) {
  DirTemp d;
  ASSERT_TRUE(ovido_fixture::escribir("demo", d.ruta));
  Diferidos dif;
  const std::vector<std::string> opciones{"--lens", "salud", "--tandas"};
  Modelo m = Visor::iniciar_en(d.ruta, opciones, dif.handle());
  EXPECT_TRUE(m.p().pendiente);
  ASSERT_EQ(dif.trabajos.size(), 1u) << "the reading is a job, not done at start";
  const std::string abriendo = "abriendo el historial de " + d.ruta.filename().string() + "…";
  EXPECT_EQ(m.aviso_de_apertura(), abriendo);
  const auto textos = textos_del_cuadro(m);
  EXPECT_EQ(std::count(textos.begin(), textos.end(), abriendo), 3) << "the canvas, the drawer and the footer say so";
  EXPECT_EQ(std::count(textos.begin(), textos.end(), "0 tandas"), 0) << "no count of a history not read yet";

  Msg leido = dif.trabajos[0]();
  ASSERT_NE(leido.si<msg::Leido>(), nullptr);
  m = Visor::update(std::move(m), std::move(leido), dif.handle());
  const Modelo sincrono = Visor::init_en(d.ruta, opciones, {});
  EXPECT_FALSE(m.p().pendiente);
  EXPECT_TRUE(m.aperturas.empty());
  EXPECT_EQ(m.proyectos.size(), 1u);
  EXPECT_EQ(m.eventos().size(), sincrono.eventos().size());
  EXPECT_EQ(m.origen(), sincrono.origen());
  EXPECT_EQ(m.lente, 2) << "the options are replayed on the project read";
  EXPECT_EQ(m.der.abierto, sincrono.der.abierto);
  EXPECT_EQ(m.tarjetas, sincrono.tarjetas);
  EXPECT_FALSE(muestra(m, abriendo));
  EXPECT_FALSE(m.err().has_value());
}

// A history read within the start's short wait is in the first model, as the synchronous
// start gives it, and the job's answer is not delivered a second time.
TEST(Apertura, UnaHistoriaRapidaEstaEnElPrimerCuadro) {
  DirTemp d;
  ASSERT_TRUE(ovido_fixture::escribir("demo", d.ruta));
  std::vector<Msg> devueltos;
  const Handle h{[&](std::function<Msg()> t) { devueltos.push_back(t()); }};
  const std::vector<std::string> opciones{"--lens", "salud"};
  Modelo m = Visor::iniciar_en(d.ruta, opciones, h);
  const Modelo sincrono = Visor::init_en(d.ruta, opciones, {});
  EXPECT_FALSE(m.p().pendiente);
  EXPECT_TRUE(m.aperturas.empty());
  EXPECT_EQ(m.lente, 2);
  EXPECT_EQ(m.eventos().size(), sincrono.eventos().size());
  EXPECT_EQ(m.origen(), sincrono.origen());
  ASSERT_EQ(devueltos.size(), 1u);
  EXPECT_NE(devueltos[0].si<msg::Nada>(), nullptr) << "the answer was taken by the start";
  EXPECT_FALSE(muestra(m, "abriendo el historial de " + d.ruta.filename().string() + "…"));
}

// An option that needs the history (--in) fails only once the history is there, as at
// a synchronous start.
TEST(Apertura, ElErrorDeUnaOpcionLlegaConLaHistoria) {
  DirTemp d;
  ASSERT_TRUE(ovido_fixture::escribir("demo", d.ruta));
  Diferidos dif;
  Modelo m = Visor::iniciar_en(d.ruta, {"--in", "X"}, dif.handle());
  EXPECT_FALSE(m.err().has_value());
  ASSERT_EQ(dif.trabajos.size(), 1u);
  m = Visor::update(std::move(m), dif.trabajos[0](), dif.handle());
  EXPECT_EQ(m.err(), "--in X: no hay ningún nodo con esa clave");
}

// A project chosen with the folder chooser is read as a job too, and is added when read.
TEST(Apertura, OtroProyectoSeLeeAparte) {
  DirTemp d, otro;
  ASSERT_TRUE(ovido_fixture::escribir("demo", d.ruta));
  ASSERT_TRUE(ovido_fixture::escribir("second", otro.ruta));
  Modelo m = Visor::init_en(d.ruta, {}, {});
  Diferidos dif;
  m = Visor::update(std::move(m), msg::Abierto{otro.ruta}, dif.handle());
  EXPECT_EQ(m.proyectos.size(), 1u);
  ASSERT_EQ(dif.trabajos.size(), 1u);
  EXPECT_EQ(m.aviso_de_apertura(), "abriendo el historial de " + otro.ruta.filename().string() + "…");
  m = Visor::update(std::move(m), dif.trabajos[0](), dif.handle());
  ASSERT_EQ(m.proyectos.size(), 2u);
  EXPECT_EQ(m.activo, 1u);
  EXPECT_EQ(m.p().ruta, otro.ruta);
  EXPECT_FALSE(m.aviso_de_apertura().has_value());
}

// Another project chosen while the first is still being read: whichever reading ends
// first, the project looked at shows its own history (events, cards, co-change) and never
// the other's, and the first one's answer takes its own place.
TEST(Apertura, UnaLecturaQueTerminaDespuesNoPisaAlProyectoMirado) {
  DirTemp a, b;
  ASSERT_TRUE(ovido_fixture::escribir("demo", a.ruta));
  ASSERT_TRUE(ovido_fixture::escribir("second", b.ruta));
  const Modelo solo_a = Visor::init_en(a.ruta, {"--graph"}, {});
  const Modelo solo_b = Visor::init_en(b.ruta, {"--graph"}, {});
  ASSERT_NE(solo_a.eventos().size(), solo_b.eventos().size());
  ASSERT_NE(solo_a.tarjetas, solo_b.tarjetas);
  for (const bool b_primero : {true, false}) {
    SCOPED_TRACE(b_primero ? "the chosen project's reading ends first" : "the first project's reading ends first");
    Diferidos dif;
    Modelo m = Visor::iniciar_en(a.ruta, {"--graph"}, dif.handle());
    ASSERT_TRUE(m.p().pendiente);
    m = Visor::update(std::move(m), msg::Abierto{b.ruta}, dif.handle());
    ASSERT_EQ(dif.trabajos.size(), 2u);
    const std::size_t orden[2] = {b_primero ? 1u : 0u, b_primero ? 0u : 1u};
    for (std::size_t k : orden) m = Visor::update(std::move(m), dif.trabajos[k](), dif.handle());
    ASSERT_EQ(m.proyectos.size(), 2u);
    EXPECT_TRUE(m.aperturas.empty());
    EXPECT_EQ(m.proyectos[0].ruta, a.ruta);
    EXPECT_EQ(m.proyectos[1].ruta, b.ruta);
    EXPECT_EQ(m.proyectos[0].eventos->size(), solo_a.eventos().size());
    // The options are replayed on the first project only while it is the one looked at:
    // the node graph is asked for here, whichever order the readings took.
    while (m.lienzo != 2) m = Visor::update(std::move(m), msg::CambiarLienzo{}, dif.handle());
    // The chosen project, added when its reading came, is the one looked at.
    EXPECT_EQ(m.activo, 1u);
    EXPECT_EQ(m.eventos().size(), solo_b.eventos().size());
    EXPECT_EQ(m.origen(), solo_b.origen());
    EXPECT_EQ(m.tarjetas, solo_b.tarjetas);
    EXPECT_EQ(m.cocambio.aristas.size(), solo_b.cocambio.aristas.size());
    // Back to the first: its own history, cards and co-change.
    m = Visor::update(std::move(m), Msg::Izq(RagSidebarMsg::ToothClicked(0)), dif.handle());
    EXPECT_EQ(m.activo, 0u);
    EXPECT_EQ(m.eventos().size(), solo_a.eventos().size());
    EXPECT_EQ(m.tarjetas, solo_a.tarjetas);
    EXPECT_EQ(m.cocambio.aristas.size(), solo_a.cocambio.aristas.size());
  }
}

// A reading that takes long tells the seconds it has taken, one line a second, until the
// clock goes (its destructor stops it at once).
TEST(Apertura, UnaLecturaLargaCuentaLosSegundos) {
  Buzon buzon;
  {
    apertura::Reloj reloj(3, "grande", buzon.avisar());
    for (const char* s : {"1", "2"}) {
      Msg x = buzon.esperar();
      const auto* a = x.si<msg::Avance>();
      ASSERT_NE(a, nullptr);
      EXPECT_EQ(a->apertura, 3u);
      EXPECT_EQ(a->texto, std::string("leyendo el historial de grande… (") + s + " s)");
    }
  }
  Diferidos dif;
  DirTemp d;
  Modelo m = Visor::iniciar_en(d.ruta, {}, dif.handle());
  m = Visor::update(std::move(m), msg::Avance{m.aperturas.at(0).id, apertura::texto_leyendo("x", 4s)}, dif.handle());
  EXPECT_TRUE(muestra(m, "leyendo el historial de x… (4 s)"));
}

// Held by another process: the window says it waits (with the seconds), and the project is
// read and shown as soon as the repository is let go.
// A file whose definitions could not all be read is named in the source line the
// technical detail shows, after the repository's path.
TEST(Apertura, ElDetalleNombraLosArchivosConDefinicionesIncompletas) {
  DirTemp d;
  const fs::path raiz = d.ruta / "proyecto";
  fs::create_directories(raiz / ".git");
  fs::create_directories(raiz / "src");
  std::ofstream(raiz / "src" / "roto.c") << "# ifdef __GNUC__\n#ifdef WIN32\nint a = 1 +\nint f(void) { return 1; }\n";
  versionar(raiz, d.ruta / "pass", 1);
  Modelo m = Modelo::con_proyecto(proyecto::Proyecto::abrir(raiz));
  ASSERT_FALSE(m.err().has_value()) << *m.err();
  const std::string nota = "1 archivo se leyó sin todas sus definiciones: src/roto.c";
  EXPECT_EQ(m.origen(), "por corla · " + (raiz / ".corla").string() + " — " + nota);
  // The detail shows the source line and its note each on a line of its own.
  EXPECT_FALSE(muestra(m, nota));
  m = aplicar(std::move(m), {msg::Detalle{}});
  EXPECT_TRUE(muestra(m, "por corla · " + (raiz / ".corla").string()));
  EXPECT_TRUE(muestra(m, nota));
}

TEST_F(ConRepo, UnRepoRetenidoSeEsperaDiciendoloYSeMuestraAlSoltarse) {
  retener();
  Diferidos dif;
  Modelo m = Visor::iniciar_en(raiz, {}, dif.handle());
  ASSERT_EQ(dif.trabajos.size(), 1u);
  const std::uint64_t id = m.aperturas.at(0).id;
  Buzon buzon;
  std::thread t([&] { buzon.avisar()(apertura::trabajo(id, raiz, buzon.avisar(), {}, 1h)); });
  const std::string espero = "el repo corla de " + raiz.string() +
                             " está abierto por otro proceso; espero a que lo cierre (1 s)";
  // The reading's clock may speak first, in the same second.
  for (;;) {
    Msg x = buzon.esperar();
    const auto* a = x.si<msg::Avance>();
    ASSERT_NE(a, nullptr);
    const bool es_la_espera = a->texto == espero;
    if (!es_la_espera) {
      EXPECT_EQ(a->texto, "leyendo el historial de proyecto… (1 s)");
    }
    m = Visor::update(std::move(m), std::move(x), dif.handle());
    if (es_la_espera) break;
  }
  EXPECT_EQ(m.aviso_de_apertura(), espero);
  EXPECT_TRUE(muestra(m, espero));
  EXPECT_TRUE(m.p().pendiente);
  soltar();
  for (;;) {
    Msg x = buzon.esperar();
    const bool fin = x.si<msg::Leido>() != nullptr;
    m = Visor::update(std::move(m), std::move(x), dif.handle());
    if (fin) break;
  }
  t.join();
  EXPECT_FALSE(m.p().pendiente);
  EXPECT_FALSE(m.err().has_value()) << *m.err();
  EXPECT_EQ(m.eventos().size(), 1u);
  EXPECT_EQ(m.origen(), "por corla · " + corla.string());
}

// A close during the wait (the program's stop) ends the job within a tenth of a second of
// its next try, however long the wait would have lasted, with the held repository's message.
TEST_F(ConRepo, CerrarDuranteLaEsperaLaTerminaEnseguida) {
  retener();
  Buzon buzon;
  std::stop_source parar;
  std::thread t([&] { buzon.avisar()(apertura::trabajo(7, raiz, buzon.avisar(), parar.get_token(), 1h)); });
  ASSERT_NE(buzon.esperar().si<msg::Avance>(), nullptr);
  parar.request_stop();
  t.join();  // without the stop this waits for the hour
  Msg ultimo;
  while (true) {
    ultimo = buzon.esperar();
    if (ultimo.si<msg::Leido>()) break;
  }
  const auto* l = ultimo.si<msg::Leido>();
  ASSERT_NE(l->proyecto, nullptr);
  EXPECT_EQ(l->apertura, 7u);
  EXPECT_EQ(l->proyecto->error, ocupado());
}

// A wait that runs out shows the held repository's message where the history would be, and
// never another source's history.
TEST_F(ConRepo, UnaEsperaAgotadaMuestraElMensajeDeSiempre) {
  retener();
  Diferidos dif;
  Modelo m = Visor::iniciar_en(raiz, {}, dif.handle());
  const std::uint64_t id = m.aperturas.at(0).id;
  Msg leido = apertura::trabajo(id, raiz, {}, {}, 1200ms);
  m = Visor::update(std::move(m), std::move(leido), dif.handle());
  EXPECT_FALSE(m.p().pendiente);
  EXPECT_TRUE(m.aperturas.empty());
  EXPECT_EQ(m.err(), ocupado());
  EXPECT_TRUE(m.eventos().empty());
  EXPECT_TRUE(muestra(m, ocupado()));
}

// Started in a project nested in another one's folder, each with its own repository, the
// viewer reads the innermost project's history, whether or not it has a ".git" of its own.
TEST(Anidado, SeLeeElProyectoMasInterno) {
  DirTemp d;
  const fs::path externo = d.ruta / "externo", interno = externo / "interno";
  fs::create_directories(externo / ".git");
  versionar(externo, d.ruta / "pass", 2);
  versionar(interno, d.ruta / "pass", 1);
  for (const bool con_git : {false, true}) {
    SCOPED_TRACE(con_git ? "with .git" : "with .corla only");
    if (con_git) fs::create_directories(interno / ".git");
    for (const fs::path& desde : {interno, interno / "src"}) {
      const Modelo m = Visor::init_en(desde, {}, {});
      EXPECT_FALSE(m.err().has_value()) << *m.err();
      EXPECT_EQ(m.p().ruta, interno) << desde;
      EXPECT_EQ(m.eventos().size(), 1u) << desde;
      EXPECT_EQ(m.origen(), "por corla · " + (interno / ".corla").string()) << desde;
    }
  }
  const Modelo m = Visor::init_en(externo / "src", {}, {});
  EXPECT_EQ(m.eventos().size(), 2u);
  EXPECT_EQ(m.origen(), "por corla · " + (externo / ".corla").string());
}

}  // namespace
