#pragma once
// The icon kind of a file or folder name: folders by the role their name plays in a
// project, files by their extension. Judged by the name alone, never the file system.
// Pure functions; any thread.

#include <cstdint>
#include <optional>
#include <string_view>

namespace simbra_iconos {

// The role of a folder; 18 values.
enum class LugarProyecto : std::uint8_t {
  Inicio, Descargas, Documentos, Imagenes, Musica, Videos, Escritorio, Globo, Git, Codigo,
  Pruebas, Recursos, Generado, Configuracion, Ejemplos, Herramientas, Dependencias, Generica,
};

// The kind of an icon in one byte: 0 to 17 a folder of the role with that index, 18 to
// 30 a file kind.
enum class TipoIcono : std::uint8_t {
  Imagen = 18, Video, Audio, CodigoFuente, Documento, Markdown, Tabla, Comprimido, Binario,
  Fuente, TextoPlano, Enlace, Desconocido,
};

constexpr TipoIcono carpeta(LugarProyecto l) { return static_cast<TipoIcono>(l); }
constexpr bool es_carpeta(TipoIcono t) { return static_cast<std::uint8_t>(t) < 18; }
// The folder role of a folder kind (only meaningful when es_carpeta).
constexpr LugarProyecto lugar_de(TipoIcono t) { return static_cast<LugarProyecto>(t); }

// The role that the folder name selects (ASCII letters lower-cased, exact match), or none.
std::optional<LugarProyecto> lugar_de_proyecto(std::string_view nombre);

// A folder: its role, or Generica. A file: by the text after its last "." (ASCII
// lower-cased); TextoPlano without one or with an empty one, Desconocido when unknown.
TipoIcono tipo_por_nombre(std::string_view nombre, bool es_carpeta);

}  // namespace simbra_iconos
