/*
 * Checks how a path becomes a colour: its first segment picks a hue band, an FNV-1a hash picks the
 * spot inside that band, and a file in a known language takes a fixed colour instead.
 */
#include <gtest/gtest.h>

#include "ovido_app_pintra/paleta.hpp"
#include "ovido_app_pintra/tema.hpp"

namespace {
using namespace ovido_app_pintra;
using ovido_core::nivel::Nivel;

TEST(Paleta, PrimerSegmentoYHash) {
  EXPECT_EQ(paleta::primer_segmento("02_hacel/ovido/x.rs"), "02_hacel");
  EXPECT_EQ(paleta::primer_segmento("todo"), "todo");
  EXPECT_EQ(paleta::primer_segmento("/etc"), "");
  EXPECT_EQ(paleta::fnv1a(""), 2166136261u);
  EXPECT_EQ(paleta::fnv1a("a"), 0xE40C292Cu);
}

TEST(Paleta, Hues) {
  // The empty text hashes to 2166136261, whose last three digits give 0.261 of the 52-degree band
  // starting at -26: -26 + 13.572 = -12.428.
  EXPECT_NEAR(paleta::hue_de(""), -12.428f, 1e-4);
  for (const char* p : {"/etc", "9lives/x", "0"}) {
    const float h = paleta::hue_de(p);
    EXPECT_GE(h, -26.0f) << p;
    EXPECT_LT(h, 26.0f) << p;
  }
  for (const char* p : {"web", "web/a", "web/panel/src/app.tsx"}) {
    const float h = paleta::hue_de(p);
    EXPECT_GE(h, 299.0f) << p;
    EXPECT_LT(h, 351.0f) << p;
  }
  // The web segment must match whole and in lower case, so these two spread over the full circle.
  // Exact equality needs the same order of float operations: divide, then multiply.
  for (const char* p : {"webapp/x", "Web/x"}) {
    const float h = paleta::hue_de(p);
    EXPECT_EQ(h, static_cast<float>(paleta::fnv1a(p) % 1000u) / 1000.0f * 360.0f) << p;
  }
  EXPECT_EQ(paleta::hue_de("shared/a"), paleta::hue_de("shared/a"));
}

TEST(Paleta, ColorDe) {
  const auto g = simbra_iconos::Generativo::from_theme(tema_oscuro().para_iconos());
  // 1 / 255 as a rounded float; scaling the bytes by this same constant is what lets the channels
  // be compared exactly.
  const float k = 0.003921569f;
  const Color rust = paleta::color_de(g, Nivel::Archivo, "01_bolir/x/src/a.rs", "a.rs");
  EXPECT_EQ(rust, (Color{215 * k, 114 * k, 91 * k, 255 * k}));
  const Color gradle = paleta::color_de(g, Nivel::Archivo, "01_bolir/x/build.gradle", "build.gradle");
  const auto h = g.color_de_hue(paleta::hue_de("01_bolir/x/build.gradle"));
  // The packed colour holds red in its low byte and green in the next one.
  EXPECT_EQ(gradle.r, static_cast<float>(h & 0xFF) * k);
  const Color crate = paleta::color_de(g, Nivel::Crate, "01_bolir/x.rs", "x.rs");
  const auto hc = g.color_de_hue(paleta::hue_de("01_bolir/x.rs"));
  EXPECT_EQ(crate.g, static_cast<float>((hc >> 8) & 0xFF) * k) << "the language rule is for files only";
}
}  // namespace
