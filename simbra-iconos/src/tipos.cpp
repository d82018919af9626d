// Icon kinds of folder and file names.
#include <string>

#include "minusculas.hpp"
#include "simbra_iconos/tipos.hpp"

namespace simbra_iconos {

namespace {

using detail::minusculas;

// One row of a lookup table. V is the result type, which lets folder names and file extensions
// share the same search.
template <class V>
struct Fila {
  std::string_view nombre;
  V valor;
};

using L = LugarProyecto;
// Keys are whole folder names in lower case, leading dot included: ".git" matches but "git" does
// not. There is no prefix or path matching, so "src/" also misses. A name may mean something else
// as a file extension: "bin" is Herramientas here and Binario in the table below.
constexpr Fila<L> kCarpetas[] = {
    {"doc", L::Documentos}, {"docs", L::Documentos}, {"documentation", L::Documentos},
    {"manual", L::Documentos}, {".git", L::Git},
    {"src", L::Codigo}, {"source", L::Codigo}, {"sources", L::Codigo}, {"lib", L::Codigo},
    {"libs", L::Codigo}, {"app", L::Codigo}, {"apps", L::Codigo}, {"core", L::Codigo},
    {"internal", L::Codigo}, {"pkg", L::Codigo}, {"cmd", L::Codigo}, {"crates", L::Codigo},
    {"test", L::Pruebas}, {"tests", L::Pruebas}, {"spec", L::Pruebas}, {"specs", L::Pruebas},
    {"__tests__", L::Pruebas}, {"testing", L::Pruebas}, {"e2e", L::Pruebas},
    {"fixtures", L::Pruebas}, {"bench", L::Pruebas}, {"benches", L::Pruebas},
    {"benchmarks", L::Pruebas},
    {"assets", L::Recursos}, {"asset", L::Recursos}, {"static", L::Recursos},
    {"public", L::Recursos}, {"res", L::Recursos}, {"resources", L::Recursos},
    {"images", L::Recursos}, {"img", L::Recursos}, {"icons", L::Recursos}, {"fonts", L::Recursos},
    {"sounds", L::Recursos}, {"textures", L::Recursos},
    {"target", L::Generado}, {"build", L::Generado}, {"builds", L::Generado}, {"dist", L::Generado},
    {"out", L::Generado}, {"output", L::Generado}, {"node_modules", L::Generado},
    {"__pycache__", L::Generado}, {".pytest_cache", L::Generado}, {".mypy_cache", L::Generado},
    {".ruff_cache", L::Generado}, {".venv", L::Generado}, {"venv", L::Generado},
    {".cache", L::Generado}, {"cache", L::Generado}, {"obj", L::Generado},
    {"coverage", L::Generado}, {".next", L::Generado}, {".nuxt", L::Generado},
    {".parcel-cache", L::Generado}, {".turbo", L::Generado}, {".gradle", L::Generado},
    {"tmp", L::Generado}, {"temp", L::Generado}, {"generated", L::Generado},
    {"artifacts", L::Generado}, {"incremental", L::Generado},
    {".config", L::Configuracion}, {"config", L::Configuracion}, {"configs", L::Configuracion},
    {"conf", L::Configuracion}, {"etc", L::Configuracion}, {".github", L::Configuracion},
    {".gitlab", L::Configuracion}, {".cargo", L::Configuracion}, {".vscode", L::Configuracion},
    {".idea", L::Configuracion}, {"settings", L::Configuracion},
    {"examples", L::Ejemplos}, {"example", L::Ejemplos}, {"demo", L::Ejemplos},
    {"demos", L::Ejemplos}, {"samples", L::Ejemplos}, {"sample", L::Ejemplos},
    {"scripts", L::Herramientas}, {"script", L::Herramientas}, {"tools", L::Herramientas},
    {"tooling", L::Herramientas}, {"bin", L::Herramientas}, {"ci", L::Herramientas},
    {"vendor", L::Dependencias}, {"third_party", L::Dependencias},
    {"thirdparty", L::Dependencias}, {"3rdparty", L::Dependencias}, {"deps", L::Dependencias},
    {"external", L::Dependencias}, {"externals", L::Dependencias},
    {"submodules", L::Dependencias},
};

using T = TipoIcono;
// Keys are lower-case extensions without the dot. The list is separate from the one that finds a
// file's language, and the two do not agree throughout: "cxx" and "pyi" have a language but no row
// here, so they end as Desconocido, and "wat" counts as Binario although it has a language of its
// own. A new source extension therefore needs a row in both places to get both an icon kind and a
// language.
constexpr Fila<T> kExtensiones[] = {
    {"png", T::Imagen}, {"jpg", T::Imagen}, {"jpeg", T::Imagen}, {"gif", T::Imagen},
    {"bmp", T::Imagen}, {"webp", T::Imagen}, {"tiff", T::Imagen}, {"tif", T::Imagen},
    {"ico", T::Imagen}, {"avif", T::Imagen}, {"qoi", T::Imagen}, {"tga", T::Imagen},
    {"svg", T::Imagen}, {"svgz", T::Imagen}, {"psd", T::Imagen}, {"psb", T::Imagen},
    {"mp4", T::Video}, {"mkv", T::Video}, {"webm", T::Video}, {"mov", T::Video},
    {"avi", T::Video}, {"m4v", T::Video}, {"wmv", T::Video}, {"flv", T::Video},
    {"mpg", T::Video}, {"mpeg", T::Video}, {"ivf", T::Video},
    {"mp3", T::Audio}, {"flac", T::Audio}, {"ogg", T::Audio}, {"opus", T::Audio},
    {"wav", T::Audio}, {"m4a", T::Audio}, {"aac", T::Audio}, {"wma", T::Audio},
    {"aiff", T::Audio}, {"mid", T::Audio}, {"midi", T::Audio},
    {"rs", T::CodigoFuente}, {"py", T::CodigoFuente}, {"js", T::CodigoFuente},
    {"ts", T::CodigoFuente}, {"jsx", T::CodigoFuente}, {"tsx", T::CodigoFuente},
    {"go", T::CodigoFuente}, {"c", T::CodigoFuente}, {"cpp", T::CodigoFuente},
    {"h", T::CodigoFuente}, {"hpp", T::CodigoFuente}, {"cc", T::CodigoFuente},
    {"java", T::CodigoFuente}, {"kt", T::CodigoFuente}, {"rb", T::CodigoFuente},
    {"php", T::CodigoFuente}, {"swift", T::CodigoFuente}, {"lua", T::CodigoFuente},
    {"rhai", T::CodigoFuente}, {"sh", T::CodigoFuente}, {"bash", T::CodigoFuente},
    {"zsh", T::CodigoFuente}, {"json", T::CodigoFuente}, {"toml", T::CodigoFuente},
    {"yaml", T::CodigoFuente}, {"yml", T::CodigoFuente}, {"xml", T::CodigoFuente},
    {"html", T::CodigoFuente}, {"css", T::CodigoFuente}, {"scss", T::CodigoFuente},
    {"sql", T::CodigoFuente}, {"ron", T::CodigoFuente}, {"ini", T::CodigoFuente},
    {"conf", T::CodigoFuente}, {"cfg", T::CodigoFuente}, {"zig", T::CodigoFuente},
    {"nim", T::CodigoFuente}, {"ml", T::CodigoFuente}, {"hs", T::CodigoFuente},
    {"el", T::CodigoFuente}, {"vim", T::CodigoFuente},
    {"pdf", T::Documento}, {"doc", T::Documento}, {"docx", T::Documento}, {"odt", T::Documento},
    {"rtf", T::Documento}, {"ppt", T::Documento}, {"pptx", T::Documento}, {"odp", T::Documento},
    {"md", T::Markdown}, {"markdown", T::Markdown}, {"mdx", T::Markdown},
    {"csv", T::Tabla}, {"tsv", T::Tabla}, {"xlsx", T::Tabla}, {"xls", T::Tabla},
    {"ods", T::Tabla}, {"parquet", T::Tabla}, {"dbf", T::Tabla},
    {"zip", T::Comprimido}, {"tar", T::Comprimido}, {"gz", T::Comprimido}, {"tgz", T::Comprimido},
    {"bz2", T::Comprimido}, {"xz", T::Comprimido}, {"zst", T::Comprimido}, {"7z", T::Comprimido},
    {"rar", T::Comprimido}, {"jar", T::Comprimido}, {"apk", T::Comprimido}, {"war", T::Comprimido},
    {"exe", T::Binario}, {"bin", T::Binario}, {"so", T::Binario}, {"dylib", T::Binario},
    {"dll", T::Binario}, {"wasm", T::Binario}, {"elf", T::Binario}, {"class", T::Binario},
    {"wat", T::Binario}, {"lock", T::Binario}, {"a", T::Binario}, {"o", T::Binario},
    {"ttf", T::Fuente}, {"otf", T::Fuente}, {"woff", T::Fuente}, {"woff2", T::Fuente},
    {"ttc", T::Fuente},
    {"txt", T::TextoPlano}, {"log", T::TextoPlano}, {"rst", T::TextoPlano},
    {"text", T::TextoPlano}, {"epub", T::TextoPlano},
};

// Scans the rows in order and returns the value of the first equal key, so a repeated key would
// hide the later row. The array is taken by reference to let the compiler deduce N; a table can
// grow without a count to update. A miss gives an empty optional and leaves the fallback to the
// caller.
template <class V, std::size_t N>
std::optional<V> buscar(const Fila<V> (&tabla)[N], std::string_view clave) {
  for (const Fila<V>& f : tabla) {
    // The comparison is exact, so callers must pass the key already lower-cased.
    if (f.nombre == clave) return f.valor;
  }
  return std::nullopt;
}

}  // namespace

std::optional<LugarProyecto> lugar_de_proyecto(std::string_view nombre) {
  // The lower-cased string is a temporary that lives until the end of this statement. That is long
  // enough, because buscar returns a copy of the value and keeps no view of the key.
  return buscar(kCarpetas, minusculas(nombre));
}

// Folders are matched by their whole name, files by the text after the last dot. There are two
// different fallbacks for files: no extension gives TextoPlano, an extension that is not in the
// table gives Desconocido.
TipoIcono tipo_por_nombre(std::string_view nombre, bool es_carpeta_) {
  // Folders leave before any dot is looked for; otherwise ".git" would be treated as a file with
  // the extension "git". A folder without a row becomes Generica, so an empty name is accepted
  // too.
  if (es_carpeta_) return carpeta(lugar_de_proyecto(nombre).value_or(LugarProyecto::Generica));
  std::size_t punto = nombre.rfind('.');
  // "Makefile" and "x." end here. The check also protects the substr below, because npos + 1 would
  // wrap to 0 and turn the whole name into the extension.
  if (punto == std::string_view::npos || punto + 1 == nombre.size()) return TipoIcono::TextoPlano;
  // Only the last extension counts: "a.b.tar.gz" is looked up as "gz" and gives Comprimido. A
  // leading dot is a dot like the others, so ".bashrc" is looked up as "bashrc" and gives
  // Desconocido.
  return buscar(kExtensiones, minusculas(nombre.substr(punto + 1))).value_or(TipoIcono::Desconocido);
}

}  // namespace simbra_iconos
