// Display texts and kinds of the query layer's error.
#include <gtest/gtest.h>

#include "corla_vista/error.hpp"

namespace {

using corla_vista::error::VistaError;
using Tipo = VistaError::Tipo;

// Each row pairs an error with the kind and the exact text users see, so a reworded message must
// be changed here too.
TEST(VistaError, TextosYTipos) {
  struct Caso {
    VistaError e;
    Tipo tipo;
    std::string texto;
  };
  // The last row builds its expectation from StoreError's own text, so it pins just the "store: "
  // prefix and that the inner text follows unchanged.
  const Caso casos[] = {
      {VistaError::no_existe("falta x"), Tipo::Io, "io: falta x"},
      {VistaError::sin_commits("principal"), Tipo::SinCommits,
       "la rama actual «principal» no tiene commits todavía — haz `corla commit` primero"},
      {VistaError::nada_que_enmendar(), Tipo::NadaQueEnmendar,
       "nada que enmendar: el working tree y el mensaje son idénticos al commit actual"},
      {VistaError::repo_ya_existe("/r/.corla"), Tipo::RepoYaExiste, "el directorio del repo ya existe: /r/.corla"},
      {VistaError::conflictos({"a.rs", "b/c.py"}), Tipo::ConflictosSinResolver,
       "quedan conflictos sin resolver en 2: a.rs, b/c.py — borrá el bloque que no va y volvé a intentar"},
      {VistaError::store(corla_store::error::StoreError::objeto("commit corrupto")), Tipo::Store,
       "store: " + corla_store::error::StoreError::objeto("commit corrupto").texto()},
  };
  for (const auto& c : casos) {
    // The expected text is streamed so that a failure says which row it came from.
    EXPECT_EQ(c.e.tipo(), c.tipo) << c.texto;
    EXPECT_EQ(c.e.texto(), c.texto);
  }
  // Adding a kind ahead of NadaQueEnmendar would shift its number and fail here.
  EXPECT_EQ(static_cast<int>(Tipo::NadaQueEnmendar), 4);  // declaration order
}

}  // namespace
