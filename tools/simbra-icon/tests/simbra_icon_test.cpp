// Runs simbra-icon: an icon written as SVG, a stored canvas dumped, usage errors.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bercal_core/lienzo.hpp"

namespace {

namespace fs = std::filesystem;

struct Salida {
  int estado;
  std::string texto;
};

// Runs the tool through the shell, after `antes` (shell commands) when given.
Salida correr(const std::string& args, const std::string& antes = "") {
  std::string cmd = antes + std::string(SIMBRA_ICON_BIN) + " " + args + " 2>&1";
  Salida s{-1, ""};
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return s;
  char buf[512];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) s.texto.append(buf, n);
  int st = ::pclose(p);
  s.estado = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return s;
}

class SimbraIcon : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string p = (fs::temp_directory_path() / "simbra-icon-XXXXXX").string();
    ASSERT_NE(::mkdtemp(p.data()), nullptr);
    dir_ = p;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string leer(const fs::path& f) {
    std::ifstream in(f);
    std::string out, linea;
    while (std::getline(in, linea)) out += linea + "\n";
    return out;
  }
  fs::path dir_;
};

TEST_F(SimbraIcon, WritesTheIconOfANameAsSvg) {
  fs::path f = dir_ / "main.svg";
  auto r = correr("main.rs --out " + f.string() + " --emblema rama --px 48");
  ASSERT_EQ(r.estado, 0) << r.texto;
  std::string svg = leer(f);
  EXPECT_TRUE(svg.starts_with("<svg ")) << svg;
  EXPECT_NE(svg.find("width=\"48\""), std::string::npos);
  // The opening tag, the card, two glyph strokes, the four emblem layers, the closing tag.
  EXPECT_EQ(std::count(svg.begin(), svg.end(), '\n'), 1 + 1 + 2 + 4 + 1) << svg;
}

TEST_F(SimbraIcon, UsageErrors) {
  EXPECT_EQ(correr("").estado, 2);
  EXPECT_EQ(correr("x").estado, 2);
  EXPECT_EQ(correr("x --out " + (dir_ / "a.svg").string() + " --emblema nada").estado, 2);
  EXPECT_EQ(correr("x --out " + (dir_ / "no" / "a.svg").string()).estado, 1);
}

// A size is the whole argument, within 1..4096: nothing is cut off or wrapped around.
TEST_F(SimbraIcon, SizeIsTheWholeNumberOrAUsageError) {
  const fs::path f = dir_ / "a.svg";
  const struct {
    const char* px;
    int estado;
  } casos[] = {{"48", 0}, {"4096", 0}, {"4097", 2}, {"0", 2}, {"12abc", 2}, {"4294967344", 2}, {"-48", 2}, {"", 2}};
  for (const auto& c : casos) {
    fs::remove(f);
    auto r = correr("x --out " + f.string() + " --px '" + c.px + "'");
    EXPECT_EQ(r.estado, c.estado) << c.px << ": " << r.texto;
    EXPECT_EQ(fs::exists(f), c.estado == 0) << c.px;
    if (c.estado == 0) {
      EXPECT_NE(leer(f).find(std::string("width=\"") + c.px + "\""), std::string::npos) << c.px;
    }
  }
}

TEST_F(SimbraIcon, DumpsAStoredCanvas) {
  bercal_core::lienzo::Lienzo l;
  l.valor_a = 7;
  l.apilar(bercal_core::capa::Capa::grupo("Fondo"));
  auto o = bercal_core::lienzo::lienzo_a_objeto(l);
  ASSERT_TRUE(o);
  fs::path f = dir_ / "lienzo.obj";
  auto bytes = o->serializar();
  std::ofstream(f, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                           static_cast<std::streamsize>(bytes.size()));
  auto r = correr("--lienzo " + f.string());
  ASSERT_EQ(r.estado, 0) << r.texto;
  EXPECT_NE(r.texto.find("valor_a=7 valor_b=0 capas=1 enlaces=0"), std::string::npos) << r.texto;
  EXPECT_NE(r.texto.find(" grupo propia "), std::string::npos) << r.texto;
  EXPECT_NE(r.texto.find("nombre=\"Fondo\""), std::string::npos) << r.texto;
  std::ofstream(f, std::ios::binary) << "\x05";
  EXPECT_EQ(correr("--lienzo " + f.string()).estado, 1);
}

// What is not a regular file is refused as unreadable, not read without end. The address
// space is capped so that a read without end fails inside the test's bounds; not under the
// sanitizers, whose shadow memory needs more than any such cap.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr const char* kTope = "";
#else
constexpr const char* kTope = "ulimit -v 4000000; ";
#endif

TEST_F(SimbraIcon, CanvasFromADeviceOrAFolderIsUnreadable) {
  for (const std::string& ruta : {std::string("/dev/zero"), dir_.string()}) {
    auto r = correr("--lienzo " + ruta + " 2>&1; echo estado=$?; exit 0", kTope);
    EXPECT_EQ(r.estado, 0) << r.texto;
    EXPECT_NE(r.texto.find("simbra-icon: cannot read " + ruta + ": "), std::string::npos) << ruta << ": " << r.texto;
    EXPECT_NE(r.texto.find("estado=1\n"), std::string::npos) << ruta << ": " << r.texto;
  }
}

}  // namespace
