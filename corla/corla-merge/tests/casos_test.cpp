// Hand-written small files, one per dialect (casos/fuentes), with one case per class
// (casos/<file>/<class>/): the marked merge must equal esperado byte for byte, and each
// class must come out as the class demands: a commuting case clean and equal to the
// oracle (the base with both edits) byte for byte, a true conflict or a delete against a
// modify as a conflict, two different insertions at one place of an ordered top level as
// one double-insertion conflict. (Top levels of kind "source_file" keep both insertions,
// the left's first.)
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "corla_merge/texto.hpp"

namespace {

namespace fs = std::filesystem;
using corla_core::parse::Dialect;

enum class Espera { Limpio, Conflicto, DobleInsercion, SoloTexto };

struct Lenguaje {
  const char* archivo;
  const char* ext;
  Dialect d;
  bool orden_libre;  // top level "source_file"
};

const Lenguaje kLenguajes[] = {
    {"inventario", ".py", Dialect::Python, false}, {"pila", ".c", Dialect::C, false},
    {"red", ".go", Dialect::Go, true},             {"cola", ".rs", Dialect::Rust, true},
    {"tareas", ".js", Dialect::JavaScript, false}, {"vista", ".ts", Dialect::TypeScript, false},
};

struct Clase {
  const char* nombre;
  Espera ordenado;    // on an ordered top level
  Espera sin_orden;   // on an order-insensitive one
};

const Clase kClases[] = {
    {"cuerpos-disjuntos", Espera::Limpio, Espera::Limpio},
    {"definiciones-adyacentes", Espera::Limpio, Espera::Limpio},
    {"altas-distintas", Espera::DobleInsercion, Espera::Limpio},
    {"alta-igual", Espera::Limpio, Espera::Limpio},
    {"mover-contra-editar", Espera::Limpio, Espera::Limpio},
    {"renombrar-contra-editar", Espera::Limpio, Espera::Limpio},
    {"imports", Espera::DobleInsercion, Espera::Limpio},
    {"conflicto-real", Espera::Conflicto, Espera::Conflicto},
    {"borrar-contra-modificar", Espera::Conflicto, Espera::Conflicto},
    {"reformatear-contra-editar", Espera::Limpio, Espera::Limpio},
    {"error-sintaxis", Espera::SoloTexto, Espera::SoloTexto},
};

std::string leer(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  EXPECT_TRUE(f) << p;
  std::ostringstream s;
  s << f.rdbuf();
  return std::move(s).str();
}

TEST(Casos, EveryClassInEveryDialect) {
  for (const auto& l : kLenguajes) {
    for (const auto& c : kClases) {
      fs::path dir = fs::path("tests/casos") / l.archivo / c.nombre;
      SCOPED_TRACE(dir.string());
      ASSERT_TRUE(fs::is_directory(dir));
      std::string base = leer(dir / (std::string("base") + l.ext));
      std::string izq = leer(dir / (std::string("izquierda") + l.ext));
      std::string der = leer(dir / (std::string("derecha") + l.ext));
      auto r = corla_merge::merge_texto(l.d, base, izq, der);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->texto_con_marcas, leer(dir / (std::string("esperado") + l.ext)));
      switch (l.orden_libre ? c.sin_orden : c.ordenado) {
        case Espera::Limpio:
          // Judged by bytes: a tree without trivia cannot see a lost comment or re-indent.
          EXPECT_TRUE(r->conflictos.empty());
          EXPECT_EQ(r->texto, leer(dir / (std::string("oraculo") + l.ext)));
          break;
        case Espera::Conflicto:
          EXPECT_FALSE(r->conflictos.empty());
          break;
        case Espera::DobleInsercion:
          ASSERT_EQ(r->conflictos.size(), 1u);
          EXPECT_TRUE(r->conflictos[0].base.empty());
          EXPECT_FALSE(r->conflictos[0].izquierda.empty());
          EXPECT_FALSE(r->conflictos[0].derecha.empty());
          break;
        case Espera::SoloTexto:
          break;
      }
    }
  }
}

}  // namespace
