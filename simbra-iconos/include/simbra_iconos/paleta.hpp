#pragma once
// The palette every generated colour is made from, derived from a window theme: the
// accent's hue, a saturation and a lightness that suit the theme, and the two 8-bit
// theme colours the icon side reads. Pure functions; plain values; any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace simbra_iconos {

// A theme colour: four 32-bit float channels, 0 to 1.
struct ColorF {
  float r = 0;
  float g = 0;
  float b = 0;
  float a = 1;
  bool operator==(const ColorF&) const = default;
};

// The sixteen colours of a window theme, numbered from 0. Read here: 0 (background),
// 10 (neutral text) and 15 (accent).
using ColoresTema = std::array<ColorF, 16>;

// 8-bit colour: red in the lowest byte, alpha in the highest.
using Rgba8 = std::uint32_t;
constexpr Rgba8 rgba8(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  return Rgba8{r} | Rgba8{g} << 8 | Rgba8{b} << 16 | Rgba8{a} << 24;
}
constexpr std::uint8_t canal(Rgba8 c, int i) { return static_cast<std::uint8_t>(c >> (8 * i)); }

// round(clamp(c, 0, 1) x 255), halves away from zero; NaN gives 0.
std::uint8_t a_byte(float c);

struct PaletaIconos {
  Rgba8 acento = 0;        // theme colour 15, quantised
  Rgba8 neutro = 0;        // theme colour 10, quantised
  float hue_acento = 0;    // degrees, 0 <= h < 360
  float saturacion = 0;    // 0.45 .. 0.82
  float luminosidad = 0;   // 0.60 on a dark background, else 0.50

  static PaletaIconos from_theme(const ColoresTema& tema);
  // The colour of a hue (degrees, any value) pulled 22 % towards the accent hue.
  Rgba8 tono(float hue) const;
};

// The languages a file name's extension can name, 0 to 36.
enum class Lenguaje : std::uint8_t {
  Rust, Python, JavaScript, TypeScript, Jsx, Tsx, Go, C, Cabecera, Cpp, Java, Kotlin, Ruby,
  Php, Swift, Lua, Zig, Nim, Haskell, Ocaml, Elisp, Vim, Rhai, Shell, Sql, Json, Ron, Toml,
  Yaml, Ini, Xml, Html, Css, Scss, Markdown, Wat, Diff
};
inline constexpr int kLenguajes = 37;

// The language of the text after the name's last "." (ASCII case-folded); none when there
// is no "." or nothing follows it, or the extension is not in the table.
std::optional<Lenguaje> lenguaje_por_nombre(std::string_view nombre);

// The generative icon theme: holds the palette and nothing else.
struct Generativo {
  PaletaIconos paleta;

  static Generativo from_theme(const ColoresTema& tema);
  Rgba8 color_de_hue(float hue) const { return paleta.tono(hue); }
  Rgba8 color_de_lenguaje(Lenguaje l) const;
  // The table hue of a language in degrees.
  static float hue_de_lenguaje(Lenguaje l);
};

}  // namespace simbra_iconos
