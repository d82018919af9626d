/*
 * Exercises the folder chooser from its pure pieces up to whole runs: URI and answer parsing, the
 * search for the program, the bounded file read, then real child processes. The whole runs start a
 * substitute program steered by VISTEL_ environment variables, which records its arguments, open
 * descriptors or process id in a file the test reads back. Those variables belong to the whole
 * process, so they are set before a run starts and unset once it has ended. After the runs the
 * runtime directory is checked to be empty, whether a folder was chosen or not.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "apoyo.hpp"
#include "ovido_app_pintra/elegir.hpp"
#include "ovido_app_pintra/visor.hpp"

namespace {
using namespace ovido_app_pintra;
namespace fs = std::filesystem;
using prueba_visor::DirTemp;

// The host may be empty or localhost in any letter case, but the scheme must be lower case. Broken
// escapes such as "%2" or "%zz" stay as written, while an encoded zero byte rejects the URI.
// "%2Fetc" straight after the two slashes is read as a host and not as the start of a path.
TEST(Elegir, UriARuta) {
  struct Caso { const char* uri; std::optional<std::string> ruta; };
  for (const Caso& c : {Caso{"file:///home/u/p", "/home/u/p"}, Caso{"file://localhost/home/u/p", "/home/u/p"},
                        Caso{"file://LOCALHOST/x", "/x"}, Caso{"file:///a%20b", "/a b"}, Caso{"file:///a%2", "/a%2"},
                        Caso{"file:///a%zz", "/a%zz"}, Caso{"file:///%C3%B1", "/\xC3\xB1"}, Caso{"file:///%FF", "/\xFF"},
                        Caso{"file://host/p", std::nullopt}, Caso{"file://localhostile/p", std::nullopt},
                        Caso{"FILE:///p", std::nullopt}, Caso{"https://x/p", std::nullopt}, Caso{"file://", std::nullopt},
                        Caso{"file://localhost", std::nullopt}, Caso{"file:///a%00b", std::nullopt},
                        Caso{"file://%2Fetc", std::nullopt}}) {
    const auto r = elegir::uri_a_ruta(c.uri);
    EXPECT_EQ(r ? std::optional<std::string>(r->string()) : std::nullopt, c.ruta) << c.uri;
  }
}

// Only the plain integer 0 means accepted: -0, 0.0 and a missing response give no folder. The
// first usable entry of uris wins, so a number or a foreign host before it is passed over.
// Whitespace may follow the object, other text may not.
TEST(Elegir, Respuesta) {
  struct Caso { const char* json; std::optional<std::string> ruta; };
  for (const Caso& c : {Caso{R"({"response":0,"uris":["file:///a"]})", "/a"},
                        Caso{"{\"response\":0,\"uris\":[\"file:///a\"]} \t\r\n", "/a"},
                        Caso{R"({"response":0,"uris":[7,"file:///b"]})", "/b"},
                        Caso{R"({"response":0,"uris":["file://h/x","file:///c"]})", "/c"},
                        Caso{R"({"response":1,"uris":["file:///a"]})", std::nullopt},
                        Caso{R"({"response":-0,"uris":["file:///a"]})", std::nullopt},
                        Caso{R"({"response":0.0,"uris":["file:///a"]})", std::nullopt},
                        Caso{R"({"uris":["file:///a"]})", std::nullopt},
                        Caso{R"({"response":0,"uris":"file:///a"})", std::nullopt},
                        Caso{R"({"response":0,"uris":[]})", std::nullopt},
                        Caso{R"({"response":0})", std::nullopt},
                        Caso{R"({"response":0,"uris":["file:///a"]} x)", std::nullopt},
                        Caso{R"([0])", std::nullopt}, Caso{"", std::nullopt}}) {
    const auto r = elegir::leer_respuesta(c.json);
    EXPECT_EQ(r ? std::optional<std::string>(r->string()) : std::nullopt, c.ruta) << c.json;
  }
}

TEST(Elegir, DirectorioBaseYArgumentos) {
  EXPECT_EQ(elegir::dir_base("/run/user/1000"), fs::path("/run/user/1000"));
  // The fallback for an unset variable; the two checks after it require the same fallback for
  // empty and relative values.
  const fs::path tmp = elegir::dir_base(nullptr);
  EXPECT_TRUE(tmp.is_absolute());
  EXPECT_EQ(elegir::dir_base(""), tmp) << "empty counts as unset";
  EXPECT_EQ(elegir::dir_base("relativo/dir"), tmp) << "relative counts as unset";
  EXPECT_EQ(elegir::nombre_respuesta(), "ovido-filechooser-" + std::to_string(::getpid()) + ".json");
  EXPECT_EQ(elegir::argumentos("/p", "/r/a.json"),
            (std::vector<std::string>{"--mode", "open", "--pick-dirs", "--title",
                                      "Abrir otro proyecto en el quenzo (la carpeta del repo)", "--accept-label",
                                      "Abrir", "--current-folder", "/p", "--out", "/r/a.json"}));
}

// The first argument is a directory tried before the PATH-like second one. The files are added
// step by step, so each check differs from the one before it by a single condition.
TEST(Elegir, BusquedaDelPrograma) {
  DirTemp d;
  fs::create_directories(d.ruta / "propio");
  fs::create_directories(d.ruta / "bin");
  // On the second call for a path left read-only the write may fail without notice. That does no
  // harm, because the search depends on the permissions set next and not on the content.
  const auto crear = [](const fs::path& p, bool x) {
    std::ofstream(p) << "#!/bin/sh\n";
    fs::permissions(p, x ? fs::perms::owner_all : fs::perms::owner_read);
  };
  EXPECT_FALSE(elegir::programa(d.ruta / "propio", ""));
  crear(d.ruta / "bin" / "vistel-filechooser", true);
  // Empty, relative and missing entries come before the good one, to show that they are passed
  // over without ending the search.
  const std::string path = ":relativo:" + (d.ruta / "nada").string() + "::" + (d.ruta / "bin").string();
  EXPECT_EQ(elegir::programa(d.ruta / "propio", path.c_str()), d.ruta / "bin" / "vistel-filechooser");
  EXPECT_FALSE(elegir::programa(d.ruta / "propio", "bin:.")) << "relative entries are skipped";
  crear(d.ruta / "propio" / "vistel-filechooser", false);
  EXPECT_EQ(elegir::programa(d.ruta / "propio", path.c_str()), d.ruta / "bin" / "vistel-filechooser")
      << "a non-executable file beside us does not count";
  crear(d.ruta / "propio" / "vistel-filechooser", true);
  EXPECT_EQ(elegir::programa(d.ruta / "propio", path.c_str()), d.ruta / "propio" / "vistel-filechooser");
}

TEST(Elegir, LecturaAcotada) {
  DirTemp d;
  const fs::path f = d.ruta / "a.json";
  std::ofstream(f) << "12345";
  // The cap is inclusive: five bytes pass with a cap of 5 and fail with 4.
  EXPECT_EQ(elegir::leer_acotado(f, 5), "12345");
  EXPECT_FALSE(elegir::leer_acotado(f, 4)) << "over the cap";
  fs::create_symlink(f, d.ruta / "enlace");
  EXPECT_FALSE(elegir::leer_acotado(d.ruta / "enlace", 100)) << "never through a link";
  // Nobody writes to this pipe, so an ordinary blocking open for reading would hang the test here.
  ASSERT_EQ(::mkfifo((d.ruta / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(elegir::leer_acotado(d.ruta / "fifo", 100)) << "not a regular file (and no hang)";
  EXPECT_FALSE(elegir::leer_acotado(d.ruta, 100));
  EXPECT_FALSE(elegir::leer_acotado(d.ruta / "falta", 100));
}

// Runs the chooser against the stand-in beside the test binary, in a private runtime dir.
struct Corrida {
  // Kept apart from reg so that the recorded arguments do not count when xdg is checked for
  // leftovers.
  DirTemp xdg;
  DirTemp reg;
  // Changes the environment of the whole process, so two runs of this helper must not overlap.
  std::optional<fs::path> correr(const std::string& modo, const std::string& carpeta) {
    ::setenv("XDG_RUNTIME_DIR", xdg.ruta.c_str(), 1);
    ::setenv("VISTEL_MODO", modo.c_str(), 1);
    ::setenv("VISTEL_CARPETA", carpeta.c_str(), 1);
    ::setenv("VISTEL_REGISTRO", (reg.ruta / "args").c_str(), 1);
    auto r = elegir::carpeta_de_proyecto("/inicio");
    ::unsetenv("VISTEL_MODO");
    ::unsetenv("VISTEL_CARPETA");
    ::unsetenv("VISTEL_REGISTRO");
    ::unsetenv("XDG_RUNTIME_DIR");
    return r;
  }
  // Meaningful after correr has returned, when the request's directory should already be gone.
  bool xdg_vacio() const { return fs::is_empty(xdg.ruta); }
};

TEST(Elegir, ConElSustituto) {
  ASSERT_TRUE(fs::exists(fs::path(VISTEL_BIN)));
  struct Caso { const char* modo; std::optional<std::string> esperado; };
  // The first four modes must yield the folder, the other five none.
  for (const Caso& c : {Caso{"aceptar", "/srv/proyecto uno"}, Caso{"localhost", "/srv/proyecto uno"},
                        Caso{"porcentaje", "/srv/proyecto uno"}, Caso{"demora", "/srv/proyecto uno"},
                        Caso{"cancelar", std::nullopt}, Caso{"sin-archivo", std::nullopt},
                        Caso{"json-malo", std::nullopt}, Caso{"texto-detras", std::nullopt},
                        Caso{"no-file", std::nullopt}}) {
    // A new pair of directories per mode, so leftovers of one mode cannot fail the next.
    Corrida k;
    const auto r = k.correr(c.modo, "/srv/proyecto uno");
    EXPECT_EQ(r ? std::optional<std::string>(r->string()) : std::nullopt, c.esperado) << c.modo;
    EXPECT_TRUE(k.xdg_vacio()) << c.modo << ": answer file and its directory are removed";
  }
  Corrida k;
  k.correr("aceptar", "/x");
  std::ifstream in(k.reg.ruta / "args");
  std::vector<std::string> args;
  // The record mixes arguments with "fd N" lines for the open descriptors; only the arguments are
  // wanted here.
  for (std::string l; std::getline(in, l);) {
    if (!l.starts_with("fd ")) args.push_back(l);
  }
  // The eleven words that argumentos builds, followed by "--". Index 8 is therefore the starting
  // folder and index 10 the answer file.
  ASSERT_EQ(args.size(), 12u);
  EXPECT_EQ(args[8], "/inicio");
  const fs::path out = args[10];
  EXPECT_EQ(out.filename(), elegir::nombre_respuesta());
  // Two levels up from the answer file: the file sits in a directory of its own and not directly
  // in the runtime directory.
  EXPECT_EQ(out.parent_path().parent_path(), k.xdg.ruta) << "in a private directory under XDG_RUNTIME_DIR";
  EXPECT_EQ(args[11], "--");
}

TEST(Elegir, ElHijoNoHeredaDescriptoresNuestros) {
  // A descriptor some other part of the process left open without close-on-exec.
  // A high number, so that none of the child's own files can take it.
  const int abierto = ::open("/dev/null", O_RDONLY);
  // F_DUPFD takes the lowest free number from 200 up and leaves close-on-exec off, so the copy
  // would pass to a child unless the chooser prevents it.
  const int fuga = ::fcntl(abierto, F_DUPFD, 200);
  ::close(abierto);
  ASSERT_GE(fuga, 200);
  Corrida k;
  ASSERT_TRUE(k.correr("aceptar", "/x"));
  ::close(fuga);
  std::ifstream in(k.reg.ruta / "args");
  std::vector<std::string> fds;
  for (std::string l; std::getline(in, l);) {
    if (l.starts_with("fd ")) fds.push_back(l.substr(3));
  }
  // Finding descriptor 1 proves that the record does list descriptors; without this, an empty list
  // would satisfy the next check.
  EXPECT_NE(std::find(fds.begin(), fds.end(), "1"), fds.end()) << "the standard streams are inherited";
  EXPECT_EQ(std::find(fds.begin(), fds.end(), std::to_string(fuga)), fds.end());
}

// Both requests use the same file name, since it is made from the process id, so only separate
// directories keep the answers apart. The 150 ms delay makes the two runs overlap. VISTEL_CARPETA
// is not set, and each request is expected to get its own starting folder back.
TEST(Elegir, TrabajosAlMismoTiempoNoCompartenArchivo) {
  DirTemp xdg, reg;
  ::setenv("XDG_RUNTIME_DIR", xdg.ruta.c_str(), 1);
  ::setenv("VISTEL_MODO", "demora", 1);
  ::setenv("VISTEL_DEMORA_MS", "150", 1);
  ::setenv("VISTEL_REGISTRO", (reg.ruta / "args").c_str(), 1);
  std::optional<fs::path> a, b;
  std::thread t1([&] { a = elegir::carpeta_de_proyecto("/uno"); });
  std::thread t2([&] { b = elegir::carpeta_de_proyecto("/dos"); });
  t1.join();
  t2.join();
  // Unset only after both joins, because changing the environment while another thread reads it is
  // a data race.
  for (const char* n : {"VISTEL_MODO", "VISTEL_DEMORA_MS", "VISTEL_REGISTRO", "XDG_RUNTIME_DIR"}) ::unsetenv(n);
  EXPECT_EQ(a, fs::path("/uno"));
  EXPECT_EQ(b, fs::path("/dos"));
  EXPECT_TRUE(fs::is_empty(xdg.ruta));
}
// The stand-in's process id, once it has written it (none if it never does).
std::optional<pid_t> pid_del_hijo(const fs::path& archivo) {
  // Shorter than the 30 seconds the chooser is told to wait below, so a missing id is noticed
  // before the dialog would end by itself.
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < limite) {
    std::ifstream in(archivo);
    long pid = 0;
    // The read fails while the file is missing or still empty, and the loop tries again 10 ms
    // later.
    if (in >> pid && pid > 0) return static_cast<pid_t>(pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

// A chooser still open when the program closes: the job is stopped, and with it the
// dialog; nothing of the request stays in the runtime directory, and no folder is opened.
// Both the chooser itself and the viewer's job of Msg::AbrirOtro.
TEST(Elegir, CerrarElProgramaCierraElSelectorAbierto) {
  // The first round calls the chooser directly, the second goes through Visor::update, to show
  // that the handle's stop token reaches the chooser there too.
  for (const bool por_el_visor : {false, true}) {
    DirTemp xdg, reg;
    ::setenv("XDG_RUNTIME_DIR", xdg.ruta.c_str(), 1);
    ::setenv("VISTEL_MODO", "demora", 1);
    ::setenv("VISTEL_DEMORA_MS", "30000", 1);
    ::setenv("VISTEL_PID", (reg.ruta / "pid").c_str(), 1);
    std::stop_source parar;
    // Starts with a value that no outcome produces, so an empty result at the end proves that the
    // job ran and answered.
    std::optional<fs::path> elegida = fs::path("sin respuesta");
    std::thread t;
    if (por_el_visor) {
      // Runs the job on its own thread, as the chooser would block the test. An answer of another
      // message type is stored as a path, so it fails the comparison with nullopt.
      Handle h{[&](std::function<Msg()> trabajo) {
        t = std::thread([&elegida, trabajo = std::move(trabajo)] {
          const Msg r = trabajo();
          const auto* a = std::get_if<msg::Abierto>(&r.v);
          elegida = a ? a->carpeta : fs::path("otro mensaje");
        });
      }};
      // Must be set before update, which receives the handle and starts the job with it.
      h.parar = parar.get_token();
      Modelo m = Modelo::con_error("sin proyecto");
      m = Visor::update(std::move(m), msg::AbrirOtro{}, h);
    } else {
      t = std::thread([&] { elegida = elegir::carpeta_de_proyecto("/inicio", parar.get_token()); });
    }
    // Stopping before the child has written its id could end the job before a dialog exists, and
    // the case would prove nothing.
    const auto pid = pid_del_hijo(reg.ruta / "pid");
    parar.request_stop();
    // Not joinable if update never asked for a job.
    if (t.joinable()) t.join();
    for (const char* n : {"VISTEL_MODO", "VISTEL_DEMORA_MS", "VISTEL_PID", "XDG_RUNTIME_DIR"}) ::unsetenv(n);
    // Checked only after the join and the unsetenv calls: a failed assertion returns at once, and
    // destroying a running std::thread would end the whole test program.
    ASSERT_TRUE(pid) << por_el_visor << ": the chooser was started";
    EXPECT_EQ(elegida, std::nullopt) << por_el_visor;
    EXPECT_TRUE(fs::is_empty(xdg.ruta)) << por_el_visor << ": the private directory is removed";
    errno = 0;
    // Signal 0 only asks whether the process exists. ESRCH means that the child was also waited
    // for, since a zombie would still be found.
    EXPECT_EQ(::kill(*pid, 0), -1) << por_el_visor << ": the chooser is gone";
    EXPECT_EQ(errno, ESRCH) << por_el_visor;
  }
}
}  // namespace
