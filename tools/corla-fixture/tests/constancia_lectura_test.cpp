// Whether a working folder is exactly as an import left it is told without reading its
// files when its entries already differ from the record (a folder written over with
// --overwrite holds others), and reading stops at the first file whose bytes differ: the
// writing over it then reads each file once. Bytes read are this process's own count.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "../src/interno.hpp"
#include "prueba/dir_temporal.hpp"

namespace constancia_lectura {

namespace fs = std::filesystem;

// Bytes this process has read through read(2) and its kin so far.
std::uint64_t leidos() {
  std::ifstream f("/proc/self/io");
  std::string clave;
  std::uint64_t v = 0;
  while (f >> clave >> v)
    if (clave == "rchar:") return v;
  return 0;
}

TEST(ConstanciaLectura, UnaCarpetaAjenaSeReconoceSinLeerSusArchivos) {
  if (!fs::exists("/proc/self/io")) GTEST_SKIP() << "sin /proc/self/io";
  constexpr std::uint64_t kGrande = 4u << 20;
  struct Caso {
    const char* nombre;
    void (*cambio)(const fs::path& w);
    bool propia;
    bool lee_poco;  // told before the large file is read
  };
  const Caso casos[] = {
      {"sin cambios", [](const fs::path&) {}, true, false},
      {"un archivo ajeno", [](const fs::path& w) { prueba::escribir(w / "ajeno.txt", "mío\n"); }, false, true},
      {"una carpeta ajena", [](const fs::path& w) { fs::create_directories(w / "sub" / "otra"); }, false, true},
      {"un archivo de menos", [](const fs::path& w) { fs::remove(w / "sub" / "c.txt"); }, false, true},
      {"un enlace cambiado",
       [](const fs::path& w) {
         fs::remove(w / "enlace");
         fs::create_symlink("sub", w / "enlace");
       },
       false, true},
      {"el primer archivo cambiado", [](const fs::path& w) { prueba::escribir(w / "a.txt", "otro a\n"); }, false,
       true},
      {"el grande cambiado en su último byte",
       [](const fs::path& w) {
         std::fstream f(w / "grande.bin", std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(kGrande - 1);
         f.put('y');
       },
       false, false},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    prueba::DirTemporal d{"corla-fixture-constancia"};
    const fs::path w = d.ruta() / "w", constancia = d.ruta() / "repo" / "import-git" / "constancia";
    prueba::escribir(w / "a.txt", "a\n");
    prueba::escribir(w / "grande.bin", std::string(kGrande, 'x'));
    prueba::escribir(w / "sub" / "c.txt", "c\n");
    fs::create_symlink("a.txt", w / "enlace");
    ASSERT_TRUE(corla_fixture::interno::guardar_constancia(constancia, w).has_value());
    c.cambio(w);
    const std::uint64_t antes = leidos();
    const auto propia = corla_fixture::interno::es_de_import(constancia, w);
    const std::uint64_t leido = leidos() - antes;
    ASSERT_TRUE(propia.has_value()) << propia.error();
    EXPECT_EQ(*propia, c.propia);
    if (c.lee_poco) {
      EXPECT_LT(leido, kGrande / 4) << leido;
    }
    // The answer is the one a whole listing compared with the record gives.
    const auto listado = corla_fixture::interno::listado_de_trabajo(w);
    ASSERT_TRUE(listado.has_value());
    std::ifstream f(constancia, std::ios::binary);
    const std::string guardada((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(*listado == guardada, c.propia);
  }
}

}  // namespace constancia_lectura
