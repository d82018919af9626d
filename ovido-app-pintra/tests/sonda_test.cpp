// The probe and the fixture tool, run as programs on generated project folders.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "apoyo.hpp"
#include "presets.hpp"
#include "sonda.hpp"

namespace {
namespace fs = std::filesystem;
using prueba_visor::correr;
using prueba_visor::DirTemp;
using prueba_visor::lineas;

std::vector<std::string> sonda(const fs::path& cwd, std::vector<std::string> args, std::vector<std::string> env = {}) {
  args.insert(args.begin(), OVIDO_PROBE_BIN);
  const auto s = correr(args, cwd, env);
  EXPECT_EQ(s.codigo, 0) << s.out;
  return lineas(s.out);
}

struct Demo : ::testing::Test {
  static void SetUpTestSuite() {
    dir = new DirTemp();
    const auto r = correr({OVIDO_FIXTURE_BIN, "demo", dir->ruta.string()}, dir->ruta);
    ASSERT_EQ(r.codigo, 0);
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  static DirTemp* dir;
};
DirTemp* Demo::dir = nullptr;

TEST_F(Demo, PieYEstado) {
  const auto pie = sonda(dir->ruta, {"--print", "pie"});
  ASSERT_EQ(pie.size(), 5u);
  EXPECT_EQ(pie[2], "lente: cambio");
  EXPECT_EQ(pie[1].rfind("240 tandas por fasco · ", 0), 0u) << pie[1];
  const auto estado = sonda(dir->ruta, {"--print", "estado", "--", "--graph"});
  EXPECT_NE(std::find(estado.begin(), estado.end(), "lente=1"), estado.end());
  EXPECT_NE(std::find(estado.begin(), estado.end(), "lienzo=2"), estado.end());
  EXPECT_NE(std::find(estado.begin(), estado.end(), "visible_lienzo=916x670"), estado.end());
}

TEST_F(Demo, ErroresDeOpciones) {
  EXPECT_EQ(sonda(dir->ruta, {"--print", "error", "--", "--lens", "foo", "--in", "X"}),
            (std::vector<std::string>{"--lens foo: no es una lente"}));
  EXPECT_EQ(sonda(dir->ruta, {"--print", "error", "--", "--in", "X"}),
            (std::vector<std::string>{"--in X: no hay ningún nodo con esa clave"}));
}

TEST_F(Demo, TeclasYMiga) {
  const auto miga = sonda(dir->ruta, {"--keys", "Down Enter", "--print", "miga"});
  ASSERT_EQ(miga.size(), 2u);
  EXPECT_EQ(miga[0], "el proyecto");
  const auto crate = sonda(dir->ruta, {"--print", "filas", "--", "--in", "02_hacel/ovido", "--level", "crate"});
  EXPECT_NE(std::find_if(crate.begin(), crate.end(), [](const std::string& l) { return l.find("…y 15 más") != std::string::npos; }),
            crate.end());
  const auto tarjetas = sonda(dir->ruta, {"--print", "tarjetas"});
  EXPECT_EQ(tarjetas.size(), 201u);
  EXPECT_EQ(tarjetas.back(), "fuera=40");
  const auto baldosas = sonda(dir->ruta, {"--print", "baldosas"});
  EXPECT_EQ(baldosas.size(), 7u) << "six quadrant folders and the root";
}

TEST_F(Demo, ElegirAbreOtroYNoDejaRespuesta) {
  DirTemp otro, xdg;
  ASSERT_TRUE(ovido_fixture::escribir("second", otro.ruta));
  const auto p = sonda(dir->ruta, {"--abrir-otro", "--print", "proyectos"},
                       {"XDG_RUNTIME_DIR=" + xdg.ruta.string(), "VISTEL_CARPETA=" + otro.ruta.string()});
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[1].rfind("* " + otro.ruta.filename().string() + "\t", 0), 0u) << p[1];
  EXPECT_TRUE(fs::is_empty(xdg.ruta));
  // A sub-folder of the open project is the same project.
  fs::create_directories(dir->ruta / "02_hacel" / "sub");
  const auto e = sonda(dir->ruta, {"--abrir-otro", "--print", "error"},
                       {"XDG_RUNTIME_DIR=" + xdg.ruta.string(), "VISTEL_CARPETA=" + (dir->ruta / "02_hacel" / "sub").string()});
  EXPECT_EQ(e, (std::vector<std::string>{dir->ruta.filename().string() + " ya estaba abierto"}));
}

TEST(Sonda, SinGitVacioYCortado) {
  DirTemp d;
  auto e = sonda(d.ruta, {"--print", "error"});
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0], "ovido: no encontré la raíz del repo desde " + d.ruta.string() + " (falta un .git arriba)");
  ASSERT_TRUE(ovido_fixture::escribir("empty", d.ruta));
  e = sonda(d.ruta, {"--print", "error"});
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0], "el historial de " + (d.ruta / ".fasco" / "tandas.log").string() + " está vacío.");
  EXPECT_EQ(e[1], "Llenalo con: fasco-f0 store sync");
  DirTemp t;
  ASSERT_TRUE(ovido_fixture::escribir("torn", t.ruta));
  const auto pie = sonda(t.ruta, {"--print", "pie"});
  EXPECT_NE(pie[1].find(" — 9 bytes de una escritura cortada, ya recortados"), std::string::npos) << pie[1];
}

// A preset written into a folder that already has a history refuses, and leaves the
// history byte for byte as it was (a second copy would show every batch twice).
TEST(Fixture, NoEscribeSobreUnaHistoriaQueYaEsta) {
  for (const char* preset : {"demo", "second", "torn", "big:3"}) {
    SCOPED_TRACE(preset);
    DirTemp d;
    ASSERT_EQ(correr({OVIDO_FIXTURE_BIN, "demo", d.ruta.string()}, d.ruta).codigo, 0);
    const fs::path log = d.ruta / ".fasco" / "tandas.log";
    const auto leer = [&] {
      std::ifstream f(log, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(f), {});
    };
    const std::string antes = leer();
    ASSERT_FALSE(antes.empty());
    const auto r = correr({OVIDO_FIXTURE_BIN, preset, d.ruta.string()}, d.ruta);
    EXPECT_EQ(r.codigo, 1);
    const std::string despues = leer();
    EXPECT_EQ(despues.size(), antes.size());
    EXPECT_TRUE(despues == antes) << "la historia cambió";
    EXPECT_EQ(sonda(d.ruta, {"--print", "pie"})[1].rfind("240 tandas por fasco · ", 0), 0u);
  }
  // An empty history file is no history: the preset is written.
  DirTemp v;
  ASSERT_TRUE(ovido_fixture::escribir("empty", v.ruta));
  fs::create_directories(v.ruta / ".fasco");
  std::ofstream(v.ruta / ".fasco" / "tandas.log").close();
  EXPECT_TRUE(ovido_fixture::escribir("demo", v.ruta));
}

TEST(Sonda, SinElegidorImprimeLaLinea) {
  DirTemp d, vacio;
  ASSERT_TRUE(ovido_fixture::escribir("second", d.ruta));
  // The probe copied elsewhere, with nothing beside it and nothing on PATH.
  fs::copy_file(OVIDO_PROBE_BIN, vacio.ruta / "ovido-probe");
  fs::permissions(vacio.ruta / "ovido-probe", fs::perms::owner_all);
  const auto s = correr({(vacio.ruta / "ovido-probe").string(), "--abrir-otro", "--print", "proyectos"}, d.ruta,
                        {"PATH=" + vacio.ruta.string() + "/nada"}, true);
  EXPECT_EQ(s.codigo, 0);
  const auto l = lineas(s.out);
  EXPECT_NE(std::find(l.begin(), l.end(), "ovido: no se pudo lanzar vistel-filechooser"), l.end()) << s.out;
  EXPECT_EQ(l.size(), 2u);
}

TEST(Sonda, Teclas) {
  using ovido_app_pintra::Nombrada;
  EXPECT_EQ(ovido_probe::tecla_de("Down").tecla, Nombrada::ArrowDown);
  EXPECT_EQ(ovido_probe::tecla_de("m").texto, "m");
  EXPECT_EQ(ovido_probe::tecla_de("m").tecla, Nombrada::Caracter);
}
}  // namespace

namespace {
// A tile line of the probe: key, x, y, w, h.
struct Teja {
  std::string clave;
  double x = 0, y = 0, w = 0, h = 0;
};
std::vector<Teja> tejas(const std::vector<std::string>& l) {
  std::vector<Teja> out;
  for (const auto& s : l) {
    std::istringstream in(s);
    Teja t;
    std::getline(in, t.clave, '\t');
    in >> t.x >> t.y >> t.w >> t.h;
    out.push_back(t);
  }
  return out;
}
}  // namespace

// The probe's tiles are the ones the window paints: a row that weighs nothing still gets a
// tile of one unit, and a page where no row weighs anything gets equal tiles, so no tile
// covers the others.
TEST(Sonda, BaldosasComoLasPintaLaVentana) {
  using fasco_core::Tanda;
  const auto tanda = [](std::uint64_t ts, std::vector<fasco_core::SimboloTocado> toc) {
    Tanda t;
    t.etiqueta = "tanda";
    t.autor = "ana";
    t.ts = ts;
    t.mensaje = "feat: algo";
    t.tocados = std::move(toc);
    return t;
  };
  DirTemp d;
  fs::create_directories(d.ruta / ".git");
  ASSERT_TRUE(ovido_fixture::escribir_tandas(
      d.ruta, {tanda(1700000000, {{"lib/src/a.rs", "uno", "nace"},
                                  {"lib/src/a.rs", "dos", "nace"},
                                  {"lib/src/a.rs", "tres", "nace"},
                                  {"lib/src/b.rs", "", "nace"},
                                  {"lib/src/c.rs", "", "nace"},
                                  {"docs/x.md", "", "nace"},
                                  {"docs/y.md", "", "nace"}})}));
  struct Caso {
    std::vector<std::string> opciones;
    std::vector<std::pair<std::string, double>> partes;  // key and share of the unit square
  };
  const std::vector<Caso> casos = {
      // Symbols per file: 3, then two files without any that count 1 each.
      {{"--lens", "estructura", "--in", "lib", "--level", "crate"},
       {{"lib/src/a.rs", 3.0 / 5}, {"lib/src/b.rs", 1.0 / 5}, {"lib/src/c.rs", 1.0 / 5}}},
      // No file of the crate has a symbol: equal tiles.
      {{"--lens", "estructura", "--in", "(raíz)/docs/(sin crate)", "--level", "crate"},
       {{"docs/x.md", 0.5}, {"docs/y.md", 0.5}}},
      // Batches per file: one each.
      {{"--lens", "cambio", "--in", "lib", "--level", "crate"},
       {{"lib/src/a.rs", 1.0 / 3}, {"lib/src/b.rs", 1.0 / 3}, {"lib/src/c.rs", 1.0 / 3}}},
  };
  for (const auto& c : casos) {
    std::vector<std::string> args{"--print", "baldosas", "--"};
    args.insert(args.end(), c.opciones.begin(), c.opciones.end());
    SCOPED_TRACE(c.opciones[1] + " " + c.opciones[3]);
    const auto t = tejas(sonda(d.ruta, args));
    ASSERT_EQ(t.size(), c.partes.size());
    for (std::size_t i = 0; i < t.size(); ++i) {
      EXPECT_EQ(t[i].clave, c.partes[i].first);
      EXPECT_NEAR(t[i].w * t[i].h, c.partes[i].second, 1e-6) << t[i].clave;
    }
  }
}

// A name may hold a tab, a line break or a backslash (git allows them in file names): the
// probe writes them escaped, so every row is one line and its fields stay apart.
TEST(Sonda, NombresConSaltosYTabuladores) {
  fasco_core::Tanda t;
  t.etiqueta = "tanda";
  t.autor = "ana";
  t.ts = 1700000000;
  t.mensaje = "docs: nombres";
  t.tocados = {{"docs/back\\slash.md", "", "nace"}, {"docs/nl\nline.md", "", "nace"}, {"docs/tab\ty.md", "", "nace"}};
  DirTemp d;
  fs::create_directories(d.ruta / ".git");
  ASSERT_TRUE(ovido_fixture::escribir_tandas(d.ruta, {t}));
  const std::vector<std::string> foco{"--", "--in", "(raíz)/docs/(sin crate)", "--level", "crate"};
  struct Caso {
    std::string item;
    std::vector<std::string> lineas;
  };
  const std::vector<Caso> casos = {
      {"filas",
       {d.ruta.filename().string() + "\t1\t1000\tcuadrante\tred", "  (raíz)\t1\t1000\tcuadrante\ted",
        "    docs\t1\t1000\tdominio\ted", "      (sin crate)\t1\t1000\tcrate\tedf",
        "        back\\\\slash.md\t1\t1000\tarchivo\t-", "        nl\\nline.md\t1\t1000\tarchivo\t-",
        "        tab\\ty.md\t1\t1000\tarchivo\t-"}},
      {"miga", {"el proyecto", "(raíz)", "docs", "(sin crate)"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.item);
    std::vector<std::string> args{"--print", c.item};
    args.insert(args.end(), foco.begin(), foco.end());
    EXPECT_EQ(sonda(d.ruta, args), c.lineas);
  }
  std::vector<std::string> args{"--print", "baldosas"};
  args.insert(args.end(), foco.begin(), foco.end());
  const auto t3 = tejas(sonda(d.ruta, args));
  ASSERT_EQ(t3.size(), 3u);
  EXPECT_EQ(t3[0].clave, "docs/back\\\\slash.md");
  EXPECT_EQ(t3[1].clave, "docs/nl\\nline.md");
  EXPECT_EQ(t3[2].clave, "docs/tab\\ty.md");
  // In the visible texts each file's name is one line.
  args = {"--print", "textos"};
  args.insert(args.end(), foco.begin(), foco.end());
  const auto tx = sonda(d.ruta, args);
  for (const char* n : {"back\\\\slash.md", "nl\\nline.md", "tab\\ty.md"})
    EXPECT_NE(std::find(tx.begin(), tx.end(), n), tx.end()) << n;
}
