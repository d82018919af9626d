#pragma once
// A text merge case for the table tests: run both ways round (left and right swapped), a
// clean result judged byte for byte, an empty expected text asking for a conflict.
#include <gtest/gtest.h>

#include <string>

#include "corla_merge/texto.hpp"

namespace prueba_merge {

struct CasoTexto {
  const char* nombre;
  corla_core::parse::Dialect d;
  std::string base, izquierda, derecha;
  // The clean result, byte for byte; empty when the merge must report a conflict.
  std::string esperado;
};

inline void comprobar_texto(const CasoTexto& c) {
  for (bool girado : {false, true}) {
    SCOPED_TRACE(std::string(c.nombre) + (girado ? " (swapped)" : ""));
    auto r = corla_merge::merge_texto(c.d, c.base, girado ? c.derecha : c.izquierda, girado ? c.izquierda : c.derecha);
    ASSERT_TRUE(r);
    if (c.esperado.empty()) {
      EXPECT_FALSE(r->conflictos.empty()) << r->texto;
    } else {
      EXPECT_TRUE(r->conflictos.empty()) << r->texto_con_marcas;
      EXPECT_EQ(r->texto, c.esperado);
    }
  }
}

}  // namespace prueba_merge
