// The error line for a write the disk has no room for names the repository's database and
// says why in plain words, however many times the engine copied its error; every other
// error keeps the library's text.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "../src/interno.hpp"
#include "corla_vista/error.hpp"
#include "kardo/result.hpp"

namespace texto_claro_prueba {

using corla_vista::error::VistaError;

// The query layer's text of the engine's I/O error `codigo`, copied `copias` times on the way.
std::string texto_del_motor(int codigo, int copias) {
  kardo::result::Error e = kardo::result::Error::io(kardo::io::IoError::from_errno(codigo));
  for (int i = 0; i < copias; ++i) {
    kardo::result::Error copia(e);
    e = std::move(copia);
  }
  return VistaError::store(corla_store::error::StoreError::kardo(std::move(e))).texto();
}

TEST(TextoClaro, SinLugarSeDiceClaroLoDemasQuedaComoEs) {
  struct Caso {
    int codigo, copias;
    bool sin_lugar;
  };
  const Caso casos[] = {{ENOSPC, 0, true}, {ENOSPC, 1, true},  {ENOSPC, 2, true}, {EDQUOT, 2, true},
                        {EFBIG, 2, false}, {EACCES, 1, false}, {EIO, 0, false}};
  for (const auto& c : casos) {
    SCOPED_TRACE(std::to_string(c.codigo) + " copiado " + std::to_string(c.copias));
    const std::string original = texto_del_motor(c.codigo, c.copias);
    const std::string claro = corla_fixture::interno::texto_claro(original);
    // A copied error carries the source's debug form: what a user must not be shown raw.
    if (c.copias > 0) {
      EXPECT_NE(original.find("Os { code: "), std::string::npos) << original;
    }
    if (!c.sin_lugar) {
      EXPECT_EQ(claro, original);
      continue;
    }
    EXPECT_TRUE(claro.starts_with("store: ")) << claro;
    EXPECT_NE(claro.find("base de datos del repositorio"), std::string::npos) << claro;
    EXPECT_NE(claro.find(std::strerror(c.codigo)), std::string::npos) << claro;
    EXPECT_EQ(claro.find("Custom {"), std::string::npos) << claro;
    EXPECT_EQ(claro.find("Os {"), std::string::npos) << claro;
  }
  // An error of the working folder's own names its path already: left as it is.
  const std::string carpeta = "io: No space left on device: /w/a.txt";
  EXPECT_EQ(corla_fixture::interno::texto_claro(carpeta), carpeta);
}

}  // namespace texto_claro_prueba
