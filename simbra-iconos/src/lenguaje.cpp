/*
 * Finds the language of a file name from its extension and gives each language a fixed hue. The
 * name lookup cuts the text after the last dot, lower-cases a copy and scans a constant table; the
 * language it yields then serves as the index into a second table of hues. Both tables are
 * constant, so calls share no changing state and need no order.
 */
#include <array>
#include <string>

#include "simbra_iconos/paleta.hpp"

namespace simbra_iconos {
namespace {

struct Extension {
  std::string_view ext;
  Lenguaje l;
};

// Keys must be lower case and without the dot, because the search compares them exactly with an
// already lower-cased extension.
constexpr Extension kExtensiones[] = {
    {"rs", Lenguaje::Rust},        {"py", Lenguaje::Python},     {"pyi", Lenguaje::Python},
    {"pyw", Lenguaje::Python},     {"js", Lenguaje::JavaScript}, {"mjs", Lenguaje::JavaScript},
    {"cjs", Lenguaje::JavaScript}, {"ts", Lenguaje::TypeScript}, {"mts", Lenguaje::TypeScript},
    {"cts", Lenguaje::TypeScript}, {"jsx", Lenguaje::Jsx},       {"tsx", Lenguaje::Tsx},
    {"go", Lenguaje::Go},          {"c", Lenguaje::C},           {"h", Lenguaje::Cabecera},
    {"hh", Lenguaje::Cabecera},    {"hpp", Lenguaje::Cabecera},  {"hxx", Lenguaje::Cabecera},
    {"cc", Lenguaje::Cpp},         {"cpp", Lenguaje::Cpp},       {"cxx", Lenguaje::Cpp},
    {"c++", Lenguaje::Cpp},        {"java", Lenguaje::Java},     {"kt", Lenguaje::Kotlin},
    {"kts", Lenguaje::Kotlin},     {"rb", Lenguaje::Ruby},       {"php", Lenguaje::Php},
    {"swift", Lenguaje::Swift},    {"lua", Lenguaje::Lua},       {"zig", Lenguaje::Zig},
    {"nim", Lenguaje::Nim},        {"hs", Lenguaje::Haskell},    {"ml", Lenguaje::Ocaml},
    {"mli", Lenguaje::Ocaml},      {"el", Lenguaje::Elisp},      {"vim", Lenguaje::Vim},
    {"rhai", Lenguaje::Rhai},      {"sh", Lenguaje::Shell},      {"bash", Lenguaje::Shell},
    {"zsh", Lenguaje::Shell},      {"fish", Lenguaje::Shell},    {"ksh", Lenguaje::Shell},
    {"sql", Lenguaje::Sql},        {"json", Lenguaje::Json},     {"jsonc", Lenguaje::Json},
    {"ron", Lenguaje::Ron},        {"toml", Lenguaje::Toml},     {"yaml", Lenguaje::Yaml},
    {"yml", Lenguaje::Yaml},       {"ini", Lenguaje::Ini},       {"cfg", Lenguaje::Ini},
    {"conf", Lenguaje::Ini},       {"xml", Lenguaje::Xml},       {"html", Lenguaje::Html},
    {"htm", Lenguaje::Html},       {"css", Lenguaje::Css},       {"scss", Lenguaje::Scss},
    {"sass", Lenguaje::Scss},      {"less", Lenguaje::Scss},     {"md", Lenguaje::Markdown},
    {"mdx", Lenguaje::Markdown},   {"markdown", Lenguaje::Markdown}, {"wat", Lenguaje::Wat},
    {"diff", Lenguaje::Diff},      {"patch", Lenguaje::Diff},
};

// Position is the enum value, so the order must follow Lenguaje. Too many values fail to compile,
// but a missing one would silently become hue 0.
constexpr std::array<float, kLenguajes> kHues{20,  210, 50,  205, 190, 195, 185, 225, 240, 215, 8,   280, 355,
                                              250, 25,  235, 35,  55,  285, 30,  265, 120, 340, 105, 180, 45,
                                              65,  28,  300, 200, 95,  15,  205, 330, 195, 260, 150};

}  // namespace

std::optional<Lenguaje> lenguaje_por_nombre(std::string_view nombre) {
  const auto punto = nombre.rfind('.');
  // A name without a dot or ending in one, such as "x.", has no extension to look up.
  if (punto == std::string_view::npos || punto + 1 == nombre.size()) return std::nullopt;
  std::string ext(nombre.substr(punto + 1));
  // The longest key, "markdown", has exactly 8 letters, so this cut loses no match; a longer key
  // would need a higher limit.
  if (ext.size() > 8) return std::nullopt;
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& e : kExtensiones) {
    if (e.ext == ext) return e.l;
  }
  return std::nullopt;
}

// There is no range check: l must be a declared language.
float Generativo::hue_de_lenguaje(Lenguaje l) { return kHues[static_cast<std::size_t>(l)]; }

}  // namespace simbra_iconos
