#pragma once
// The icon palette derived from the window theme, shared by the viewer's entity colours
// and the generative icons: the theme's accent and neutral colours, the accent's hue,
// and a saturation and lightness from which every hue becomes a colour that matches the
// theme. Also the language of a file name and the language hues. Pure values and
// functions; any thread. Colours are packed RGBA8: red | green << 8 | blue << 16 |
// alpha << 24.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace simbra_iconos {

// The sixteen colours of a window theme (red, green, blue, alpha, each 0 to 1), numbered
// from 0: 0 is the background, 10 a neutral text colour, 15 the accent.
using ColoresTema = std::array<std::array<float, 4>, 16>;

// round(clamp(c, 0, 1) × 255), halves away from zero; NaN gives 0.
std::uint8_t cuantizar(float c);

struct PaletaIconos {
  std::uint32_t acento = 0;      // theme colour 15, quantised
  std::uint32_t neutro = 0;      // theme colour 10, quantised (the icons' base colour)
  float hue_acento = 0.0f;       // degrees, [0, 360)
  float saturacion = 0.45f;      // [0.45, 0.82]
  float luminosidad = 0.60f;     // 0.60 on a dark background, else 0.50

  static PaletaIconos from_theme(const ColoresTema& tema);
  // The hue pulled towards the accent hue (weights 0.78 and 0.22, as unit vectors),
  // with the palette's saturation and lightness, as an opaque colour. Any hue, negative
  // ones included.
  std::uint32_t tono(float hue) const;
  bool operator==(const PaletaIconos&) const = default;
};

// The language of a file, by its extension; 37 values.
enum class Lenguaje : std::uint8_t {
  Rust, Python, JavaScript, TypeScript, Jsx, Tsx, Go, C, Cabecera, Cpp, Java, Kotlin, Ruby,
  Php, Swift, Lua, Zig, Nim, Haskell, Ocaml, Elisp, Vim, Rhai, Shell, Sql, Json, Ron, Toml,
  Yaml, Ini, Xml, Html, Css, Scss, Markdown, Wat, Diff,
};

// The text after the last ".", ASCII-lower-cased, looked up whole; none without one.
std::optional<Lenguaje> lenguaje_por_nombre(std::string_view nombre);
// The language's hue in degrees.
float hue_de_lenguaje(Lenguaje l);

}  // namespace simbra_iconos
