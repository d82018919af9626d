// The shared file primitives: bounded reads of regular files only, and replacement that
// never writes through anything planted at the temporary name.
#include "format/archivo.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "prueba/dir_temporal.hpp"

namespace {

namespace fs = std::filesystem;
namespace archivo = format::archivo;

// Each test runs in a temporary directory of its own. raiz_ must stay declared after dir_, because
// members initialise in declaration order and raiz_ is built from dir_.
class Archivo : public ::testing::Test {
 protected:
  prueba::DirTemporal dir_{"format-archivo"};
  const fs::path raiz_ = dir_.ruta();
};

using prueba::escribir;
using prueba::leer;

// The span only borrows the characters, so the string behind it must outlive the call that reads
// it. The tests pass a named local for that reason.
std::span<const std::uint8_t> bytes_de(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST_F(Archivo, ReadTable) {
  escribir(raiz_ / "real", "contenido");
  fs::create_symlink(raiz_ / "real", raiz_ / "enlace");
  // Nothing opens this fifo for writing, so a plain blocking open for reading would wait forever.
  // The fifo row therefore also shows that the read returns at all.
  ASSERT_EQ(::mkfifo((raiz_ / "fifo").c_str(), 0600), 0);
  fs::create_directories(raiz_ / "dir");
  struct Caso {
    const char* nombre;
    fs::path ruta;
    archivo::Limites lim;
    archivo::Lectura esperada;
    int err;  // when not Ok
    std::string contenido;  // when Ok
  };
  // "contenido" is nine bytes long, so a cap of 9 still succeeds and a cap of 8 gives EFBIG: the
  // cap is inclusive.
  const Caso casos[] = {
      {"regular", raiz_ / "real", {}, archivo::Lectura::Ok, 0, "contenido"},
      {"at the cap", raiz_ / "real", {.tope = 9}, archivo::Lectura::Ok, 0, "contenido"},
      {"over the cap", raiz_ / "real", {.tope = 8}, archivo::Lectura::Error, EFBIG, ""},
      {"link followed", raiz_ / "enlace", {}, archivo::Lectura::Ok, 0, "contenido"},
      {"link refused", raiz_ / "enlace", {.sin_enlace = true}, archivo::Lectura::Error, ELOOP, ""},
      {"missing", raiz_ / "nada", {}, archivo::Lectura::NoExiste, ENOENT, ""},
      {"fifo", raiz_ / "fifo", {}, archivo::Lectura::Error, archivo::kNoRegular, ""},
      {"device", "/dev/zero", {}, archivo::Lectura::Error, archivo::kNoRegular, ""},
      {"directory", raiz_ / "dir", {}, archivo::Lectura::Error, EISDIR, ""},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    std::string out;
    int err = 0;
    EXPECT_EQ(archivo::leer_todo(c.ruta, out, err, c.lim), c.esperada);
    if (c.esperada == archivo::Lectura::Ok) {
      EXPECT_EQ(out, c.contenido);
    } else {
      EXPECT_EQ(err, c.err);
    }
  }
  EXPECT_EQ(archivo::texto_de_lectura(archivo::kNoRegular), "not a regular file");
}

TEST_F(Archivo, ReplaceRemovesWhatIsPlantedAtTheTemporaryName) {
  escribir(raiz_ / "victima", "intacto");
  const fs::path destino = raiz_ / "f.json";
  const fs::path temporal = raiz_ / "f.json.tmp";
  // Writing through the first link would change victima, and writing through the dangling one
  // would create no-existe. The checks in the loop look for both effects.
  const std::function<void()> plantas[] = {
      [&] { fs::create_symlink(raiz_ / "victima", temporal); },
      [&] { fs::create_symlink(raiz_ / "no-existe", temporal); },
      [&] { escribir(temporal, "resto de un guardado interrumpido"); },
  };
  int i = 0;
  for (const auto& plantar : plantas) {
    SCOPED_TRACE(i);
    // create_symlink throws when the name is taken, so each round relies on the previous
    // replacement having freed the temporary name.
    plantar();
    // The counter makes the text differ per round ("nuevo 0", "nuevo 1"), so content left from an
    // earlier round cannot satisfy the next check.
    const std::string nuevo = "nuevo " + std::to_string(i++);
    ASSERT_TRUE(archivo::reemplazar_atomico(destino, temporal, bytes_de(nuevo), 0640));
    EXPECT_EQ(leer(destino), nuevo);
    EXPECT_EQ(leer(raiz_ / "victima"), "intacto");
    EXPECT_FALSE(fs::exists(raiz_ / "no-existe"));
    // symlink_status looks at the name itself. A plain exists would follow a dangling link and
    // report it as absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(temporal)));
    struct stat st {};
    // lstat is needed because stat would follow a link that had been renamed onto the destination
    // and report its target as a regular file.
    ASSERT_EQ(::lstat(destino.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The mask 0077 & ~0640 is 0037: group write and execute, plus all bits for others. Only an
    // upper bound is tested, since the umask may clear more.
    EXPECT_EQ(st.st_mode & 0077 & ~0640u, 0u);  // never wider than asked
  }
}

fs::path ultimo_temporal;
void anotar_temporal(const fs::path& t) { ultimo_temporal = t; }

// The variant for files among other people's: the preferred name when it is free, else
// a name of its own; what stands under the preferred name is never touched.
TEST_F(Archivo, ReplaceThroughItsOwnTemporaryLeavesOthersAlone) {
  escribir(raiz_ / "victima", "intacto");
  const fs::path destino = raiz_ / "idx.bin";
  const fs::path preferido = raiz_ / "idx.tmp";
  struct Caso {
    const char* nombre;
    std::function<void()> plantar;
    bool usa_preferido;
  };
  const Caso casos[] = {
      {"libre", [] {}, true},
      {"archivo ajeno", [&] { escribir(preferido, "ajeno"); }, false},
      {"enlace", [&] { fs::create_symlink(raiz_ / "victima", preferido); }, false},
      {"enlace colgante", [&] { fs::create_symlink(raiz_ / "no-existe", preferido); }, false},
  };
  // The temporary name is gone once the rename is done, so the hook records it while it is still
  // known.
  archivo::antes_de_renombrar = &anotar_temporal;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    // This removes a planted link, not its target, and does nothing when the name is missing, as
    // in the first round.
    fs::remove(preferido);
    c.plantar();
    const fs::file_status antes = fs::symlink_status(preferido);
    const std::string nuevo = std::string("nuevo ") + c.nombre;
    // Cleared so that a round where the hook did not run fails the parent_path check instead of
    // passing on the previous round's path.
    ultimo_temporal.clear();
    ASSERT_TRUE(archivo::reemplazar_atomico_propio(destino, preferido, bytes_de(nuevo), 0644));
    EXPECT_EQ(leer(destino), nuevo);
    EXPECT_EQ(ultimo_temporal == preferido, c.usa_preferido);
    // A rename is atomic only within one filesystem, so the temporary must sit beside the
    // destination.
    EXPECT_EQ(ultimo_temporal.parent_path(), raiz_);
    EXPECT_FALSE(fs::exists(fs::symlink_status(ultimo_temporal)) && ultimo_temporal != preferido);
    EXPECT_EQ(leer(raiz_ / "victima"), "intacto");
    EXPECT_FALSE(fs::exists(raiz_ / "no-existe"));
    if (c.usa_preferido) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(preferido)));
    } else {
      // Comparing types without following links shows that a planted link is still a link and was
      // not replaced by a file.
      EXPECT_EQ(fs::symlink_status(preferido).type(), antes.type());
      if (fs::is_regular_file(fs::symlink_status(preferido))) {
        EXPECT_EQ(leer(preferido), "ajeno");
      }
    }
  }
  archivo::antes_de_renombrar = nullptr;
  // A private temporary left behind in any round would raise this count.
  std::size_t entradas = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(raiz_)) ++entradas;
  EXPECT_EQ(entradas, 3u);  // victima, idx.bin and the last planted link
}

TEST_F(Archivo, RemoveIsFineWhenMissing) {
  escribir(raiz_ / "x", "1");
  EXPECT_TRUE(archivo::borrar_si_existe(raiz_ / "x"));
  EXPECT_FALSE(fs::exists(raiz_ / "x"));
  // The name is already gone here, and that still counts as success.
  EXPECT_TRUE(archivo::borrar_si_existe(raiz_ / "x"));
}

}  // namespace
