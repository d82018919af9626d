// Golden images: a few icons written as SVG, rasterised by rsvg-convert and compared
// pixel by pixel with the committed PNGs (a difference of at most 2 per channel allows
// for small changes of the rasteriser's antialiasing). With SIMBRA_ACTUALIZAR_GOLDEN=1
// the rendered images replace the committed ones.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "png.hpp"
#include "simbra_iconos/generativo.hpp"
#include "tema.hpp"

namespace simbra_iconos {
namespace {

namespace fs = std::filesystem;

struct Icono {
  const char* archivo;
  bercal_icon_core::IconSpec spec;
};

std::vector<Icono> iconos() {
  Generativo g = Generativo::from_theme(prueba::tema_oscuro());
  auto con_emblema = g.spec(tipo_por_nombre("main.rs", false), "main.rs");
  for (auto& c : emblema_capas(Emblema::Marca)) con_emblema.capas.push_back(c);
  return {
      {"carpeta_codigo.png", g.spec(tipo_por_nombre("src", true), "src")},
      {"carpeta_git.png", g.spec(tipo_por_nombre(".git", true), ".git")},
      {"markdown.png", g.spec(tipo_por_nombre("README.md", false), "README.md")},
      {"codigo_marca.png", con_emblema},
      {"derivado_abc.png", bercal_icon_core::derivar_spec("abc")},
  };
}

TEST(Golden, IconsRenderAsCommitted) {
  ASSERT_EQ(std::system("command -v rsvg-convert >/dev/null 2>&1"), 0)
      << "rsvg-convert (Debian package librsvg2-bin) is needed";
  std::string plantilla = (fs::temp_directory_path() / "simbra-golden-XXXXXX").string();
  ASSERT_NE(::mkdtemp(plantilla.data()), nullptr);
  const fs::path dir = plantilla;
  const bool actualizar = std::getenv("SIMBRA_ACTUALIZAR_GOLDEN") != nullptr;
  for (const Icono& i : iconos()) {
    fs::path svg = dir / (std::string(i.archivo) + ".svg");
    fs::path png = dir / i.archivo;
    std::ofstream(svg) << bercal_icon_core::a_svg(i.spec, 48);
    std::string cmd = "rsvg-convert -w 48 -h 48 -o '" + png.string() + "' '" + svg.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    fs::path golden = fs::path("tests/golden") / i.archivo;
    if (actualizar) fs::copy_file(png, golden, fs::copy_options::overwrite_existing);
    auto hecha = prueba::leer_png(png.string());
    auto esperada = prueba::leer_png(golden.string());
    ASSERT_TRUE(hecha) << png;
    ASSERT_TRUE(esperada) << golden;
    ASSERT_EQ(hecha->ancho, esperada->ancho);
    ASSERT_EQ(hecha->alto, esperada->alto);
    int peor = 0;
    for (std::size_t k = 0; k < hecha->rgba.size(); ++k) {
      peor = std::max(peor, std::abs(int(hecha->rgba[k]) - int(esperada->rgba[k])));
    }
    EXPECT_LE(peor, 2) << i.archivo;
    // Not blank: the icon covers a good part of the square.
    std::size_t opacos = 0;
    for (std::size_t k = 3; k < hecha->rgba.size(); k += 4) opacos += hecha->rgba[k] > 200;
    EXPECT_GT(opacos, 48u * 48u / 3) << i.archivo;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace simbra_iconos
