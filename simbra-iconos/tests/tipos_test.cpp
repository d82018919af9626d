// Icon kinds of folder and file names.
#include <gtest/gtest.h>

#include "simbra_iconos/tipos.hpp"

namespace simbra_iconos {
namespace {

using L = LugarProyecto;
using T = TipoIcono;

// Case is folded but the name must otherwise match in full, so "src/" with its slash falls back to
// the generic folder, as does an empty name.
TEST(Tipos, Folders) {
  struct Caso {
    const char* nombre;
    TipoIcono tipo;
  };
  const Caso casos[] = {
      {"SRC", carpeta(L::Codigo)},        {"Src", carpeta(L::Codigo)},
      {".GIT", carpeta(L::Git)},          {"Node_Modules", carpeta(L::Generado)},
      {"", carpeta(L::Generica)},         {"x", carpeta(L::Generica)},
      {"src/", carpeta(L::Generica)},     {"bin", carpeta(L::Herramientas)},
      {"conf", carpeta(L::Configuracion)}, {"doc", carpeta(L::Documentos)},
      {"3rdparty", carpeta(L::Dependencias)}, {"Examples", carpeta(L::Ejemplos)},
      {"fixtures", carpeta(L::Pruebas)},  {"textures", carpeta(L::Recursos)},
  };
  for (const Caso& c : casos) EXPECT_EQ(tipo_por_nombre(c.nombre, true), c.tipo) << c.nombre;
  // Pins the numeric position in the enum, so reordering the kinds shows up here.
  EXPECT_EQ(static_cast<int>(carpeta(L::Generica)), 17);
}

TEST(Tipos, Files) {
  struct Caso {
    const char* nombre;
    TipoIcono tipo;
  };
  // The extension is taken literally: the trailing space in "x.jpg " prevents a match. "bin" has
  // no dot and is plain text, while "x.bin" is Binario.
  const Caso casos[] = {
      {"Makefile", T::TextoPlano}, {"README", T::TextoPlano}, {"x.", T::TextoPlano},
      {"x.PNG", T::Imagen},        {"x.Rs", T::CodigoFuente}, {"x.jpg ", T::Desconocido},
      {".x", T::Desconocido},      {".bashrc", T::Desconocido}, {"x.lock", T::Binario},
      {"x.epub", T::TextoPlano},   {"x.cxx", T::Desconocido}, {"a.b.tar.gz", T::Comprimido},
      {"bin", T::TextoPlano},      {"x.bin", T::Binario},     {"x.conf", T::CodigoFuente},
      {"x.doc", T::Documento},     {"x.MDX", T::Markdown},    {"x.woff2", T::Fuente},
      {"x.parquet", T::Tabla},     {"x.ivf", T::Video},       {"x.midi", T::Audio},
      {"x.\xC3\x89XE", T::Desconocido},  // non-ASCII letters are not folded
  };
  for (const Caso& c : casos) EXPECT_EQ(tipo_por_nombre(c.nombre, false), c.tipo) << c.nombre;
}

// These names, some of which look like folder roles, have no row in the folder table and must give
// an empty result rather than Generica.
TEST(Tipos, RolesWithoutNamesAreNeverSelected) {
  for (const char* n : {"inicio", "home", "downloads", "descargas", "pictures", "music", "videos",
                        "desktop", "globo", "generica", ""}) {
    EXPECT_EQ(lugar_de_proyecto(n), std::nullopt) << n;
  }
  // Shows that lugar_de_proyecto folds case itself, without help from tipo_por_nombre.
  EXPECT_EQ(lugar_de_proyecto("DOCS"), L::Documentos);
}

}  // namespace
}  // namespace simbra_iconos
