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

Salida correr(const std::string& args) {
  std::string cmd = std::string(SIMBRA_ICON_BIN) + " " + args + " 2>&1";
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

}  // namespace
