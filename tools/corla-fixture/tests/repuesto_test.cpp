// Files written whole through the import's spare file: each write leaves the new bytes
// at the path with the mode it should have, never touches bytes other names share, and
// the spare is gone once the writer is.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "../src/interno.hpp"
#include "prueba/dir_temporal.hpp"

namespace repuesto_prueba {

namespace fs = std::filesystem;
using corla_fixture::interno::escribir_reemplazando;
using corla_fixture::interno::Repuesto;

// Uses lstat, so a link reports its own mode and not its target's. The mask 07777 drops the file
// type and keeps the permission, set-id and sticky bits. A path that cannot be examined gives 0,
// which shows up as a mismatch against an expected mode such as 0600.
mode_t modo(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The names in `w` (recursively) that are none of the given ones.
std::vector<std::string> sobrantes(const fs::path& w, const std::vector<std::string>& esperadas) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(w)) {
    const std::string rel = e.path().lexically_relative(w).generic_string();
    // Folders are passed over, so the "sub" folder a case prepares needs no entry in the expected
    // names; a spare left in any subfolder is still found.
    if (!e.is_directory() && std::find(esperadas.begin(), esperadas.end(), rel) == esperadas.end())
      out.push_back(rel);
  }
  return out;
}

TEST(Repuesto, CadaEscrituraDejaLosBytesYElModoQueTocan) {
  // A new file's mode, as the process creates files.
  prueba::DirTemporal d0("repuesto");
  prueba::escribir(d0.ruta() / "x", "x");
  // Measured on a real file and not written as a constant, because the mode of a new file depends
  // on the umask the test runs under.
  const mode_t nuevo = modo(d0.ruta() / "x");

  struct Escritura {
    std::string ruta, bytes;
  };
  struct Caso {
    const char* que;
    std::function<void(const fs::path&)> antes;
    // Carried out in this order through one spare, so what an earlier write leaves behind can
    // affect a later one; a path may appear twice.
    std::vector<Escritura> escrituras;
    // path -> (bytes, mode) expected afterwards; every other file is unexpected.
    std::vector<std::tuple<std::string, std::string, mode_t>> despues;
  };
  const Caso casos[] = {
      {"new files, one in a folder", [](const fs::path& w) { fs::create_directories(w / "sub"); },
       {{"a", "uno\n"}, {"sub/b", "dos\n"}},
       {{"a", "uno\n", nuevo}, {"sub/b", "dos\n", nuevo}}},
      {"written over: a private file stays private, the next new file does not inherit it",
       [](const fs::path& w) {
         prueba::escribir(w / "privado", "viejo\n");
         fs::permissions(w / "privado", fs::perms::owner_read | fs::perms::owner_write);
       },
       {{"privado", "nuevo y más largo\n"}, {"otro", "otro\n"}},
       {{"privado", "nuevo y más largo\n", 0600}, {"otro", "otro\n", nuevo}}},
      {"written over twice, shorter then longer",
       [](const fs::path& w) {
         prueba::escribir(w / "a", "aaaaaaaaaaaaaaaa\n");
         prueba::escribir(w / "b", "bbbbbbbb\n");
       },
       {{"a", "a\n"}, {"b", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\n"}, {"a", "otra vez a\n"}},
       {{"a", "otra vez a\n", nuevo}, {"b", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\n", nuevo}}},
      {"an executable stays executable, and its old inode is not the next file's mode",
       [](const fs::path& w) {
         prueba::escribir(w / "exe", "#!/bin/sh\n");
         fs::permissions(w / "exe", fs::perms::owner_all);
         prueba::escribir(w / "c", "c\n");
       },
       {{"exe", "#!/bin/sh\nexit 0\n"}, {"c", "cc\n"}, {"d", "d\n"}},
       {{"exe", "#!/bin/sh\nexit 0\n", 0700}, {"c", "cc\n", nuevo}, {"d", "d\n", nuevo}}},
      {"a file with another name keeps its bytes under that name",
       [](const fs::path& w) {
         prueba::escribir(w / "a", "compartido\n");
         // Both names now share one inode. Writing through "a" in place would change "enlace-duro"
         // as well, so the expected "compartido" there proves that "a" got an inode of its own.
         fs::create_hard_link(w / "a", w / "enlace-duro");
         prueba::escribir(w / "b", "b\n");
       },
       {{"a", "nuevo a\n"}, {"b", "nuevo b\n"}, {"c", "c\n"}},
       {{"a", "nuevo a\n", nuevo}, {"enlace-duro", "compartido\n", nuevo}, {"b", "nuevo b\n", nuevo},
        {"c", "c\n", nuevo}}},
      {"a link is replaced, its target untouched",
       [](const fs::path& w) {
         prueba::escribir(w / "destino", "destino\n");
         // The target is relative and resolves inside the case's folder. Following the link would
         // overwrite "destino"; the case expects "l" to end as a regular file instead.
         fs::create_symlink("destino", w / "l");
       },
       {{"l", "archivo\n"}},
       {{"destino", "destino\n", nuevo}, {"l", "archivo\n", nuevo}}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    prueba::DirTemporal d("repuesto");
    const fs::path w = d.ruta();
    c.antes(w);
    {
      // The inner block ends the spare's life before the folder is listed below; with the spare
      // still alive, its file could be counted as a leftover.
      Repuesto r(w);
      for (const auto& e : c.escrituras) {
        struct stat st {};
        ASSERT_TRUE(escribir_reemplazando(w / e.ruta, e.bytes, &st, &r)) << e.ruta;
        EXPECT_EQ(prueba::leer(w / e.ruta), e.bytes) << e.ruta;
        // The status given is the file's in place.
        struct stat ahora {};
        ASSERT_EQ(::lstat((w / e.ruta).c_str(), &ahora), 0);
        // The inode shows that the status belongs to the file now at the path, and the change time
        // that nothing altered that inode after the status was taken, as a later chmod would.
        EXPECT_EQ(st.st_ino, ahora.st_ino) << e.ruta;
        EXPECT_EQ(st.st_ctim.tv_nsec, ahora.st_ctim.tv_nsec) << e.ruta;
      }
    }
    std::vector<std::string> nombres;
    for (const auto& [ruta, bytes, m] : c.despues) {
      nombres.push_back(ruta);
      // Tested apart from the bytes, since reading through a link would show its target's text and
      // could match by chance.
      EXPECT_FALSE(fs::is_symlink(w / ruta)) << ruta;
      EXPECT_EQ(prueba::leer(w / ruta), bytes) << ruta;
      EXPECT_EQ(modo(w / ruta), m) << ruta;
    }
    EXPECT_EQ(sobrantes(w, nombres), std::vector<std::string>{});
  }
}

// A folder at the path fails the write and leaves the folder and the spare's absence as
// they were.
TEST(Repuesto, UnaCarpetaEnLaRutaFalla) {
  prueba::DirTemporal d("repuesto");
  const fs::path w = d.ruta();
  // The folder is given content so that a write which removed and replaced it could not go
  // unnoticed.
  fs::create_directories(w / "carpeta" / "dentro");
  {
    Repuesto r(w);
    // A successful write comes first, so the failure below meets a spare already in use. Both
    // calls pass a null status, which the function accepts.
    EXPECT_TRUE(escribir_reemplazando(w / "a", "a\n", nullptr, &r));
    EXPECT_FALSE(escribir_reemplazando(w / "carpeta", "no\n", nullptr, &r));
    EXPECT_TRUE(fs::is_directory(w / "carpeta" / "dentro"));
  }
  // Only "a" may remain: the failed write must not leave its "no" bytes under any other name.
  EXPECT_EQ(sobrantes(w, {"a"}), std::vector<std::string>{});
}

}  // namespace repuesto_prueba
