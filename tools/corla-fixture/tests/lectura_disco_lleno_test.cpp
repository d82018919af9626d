// The commands that only read a repository answer on a full disk, also for a database an
// import killed outright left behind (its opening writes what it recovered, which the
// full disk refuses). The disk is a small memory file system of a mount namespace of the
// test's own (skipped where one cannot be made); the tool runs as its own process.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "prueba/comandos.hpp"
#include "prueba/dir_temporal.hpp"
#include "texto_prueba.hpp"

namespace lectura_lleno {

namespace fs = std::filesystem;
using corla_fixture_prueba::leer;
using corla_fixture_prueba::lineas;
using prueba::escribir;

int sistema(const std::string& cmd) {
  const int st = std::system(cmd.c_str());
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST(LecturaDiscoLleno, LeerNoNecesitaEscribirAunqueLaBaseQuedaraDeUnImportMatado) {
  if (!prueba::hay_comando("git") || !prueba::hay_comando("unshare") || sistema("unshare -rm true 2>/dev/null") != 0)
    GTEST_SKIP() << "sin git o sin espacios de montaje propios";
  prueba::DirTemporal d{"corla-fixture-lectura-llena"};
  const fs::path g = d.ruta() / "g", pass = d.ruta() / "pass", disco = d.ruta() / "disco";
  escribir(pass, "una frase larga\n");
  fs::permissions(pass, fs::perms::owner_read | fs::perms::owner_write);
  // A history long enough that the import is still storing versions when its first batch
  // is out: the kill below lands in the middle of it.
  std::string flujo;
  for (int i = 1; i <= 400; ++i) {
    const std::string texto = "version " + std::to_string(i) + "\n";
    flujo += "commit refs/heads/main\ncommitter t <t@t> " + std::to_string(1600000000 + i) + " +0000\ndata 2\nv\n";
    flujo += "M 100644 inline a.txt\ndata " + std::to_string(texto.size()) + "\n" + texto + "\n";
  }
  escribir(d.ruta() / "flujo", flujo);
  ASSERT_EQ(sistema("git init -q '" + g.string() + "' && git -C '" + g.string() + "' fast-import --quiet < '" +
                    (d.ruta() / "flujo").string() + "' && git -C '" + g.string() + "' symbolic-ref HEAD refs/heads/main"),
            0);
  fs::create_directories(disco);
  const std::string bin = std::string("'") + CORLA_FIXTURE_BIN + "'";
  const std::string r = "--repo '" + (disco / ".corla").string() + "' ";
  const std::string clave = "--passphrase-file '" + pass.string() + "' ";
  const std::string D = "'" + d.ruta().string() + "'";
  // In the namespace: the disk, a repository on it, an import killed once its first batch
  // is stored, the disk filled to the last byte, then the readings; again once room is made.
  const std::string guion =
      "set -u; mount -t tmpfs -o size=24m tmpfs '" + disco.string() + "' || exit 90; " +
      bin + " init " + r + clave + ">/dev/null || exit 91; " +
      "( exec " + bin + " import-git " + r + clave + "--work '" + (disco / "w").string() + "' --git '" + g.string() +
      "' --parse-threads 0 > " + D + "/imp.out 2>/dev/null ) & p=$!; " +
      "while [ ! -s " + D + "/imp.out ] && kill -0 $p 2>/dev/null; do sleep 0.05; done; kill -KILL $p; wait $p; "
      "echo $? > " + D + "/imp.rc; " +
      "dd if=/dev/zero of='" + (disco / "relleno").string() + "' bs=64k 2>/dev/null; " +
      "df -k '" + disco.string() + "' | tail -1 | awk '{print $4}' > " + D + "/libre; " +
      "for c in log status ls-tree; do TMPDIR=" + D + " " + bin + " $c " + r + "> " + D + "/lleno.$c 2>" + D +
      "/lleno.$c.err; echo $? >> " + D + "/lleno.$c.err; done; " +
      "rm -f '" + (disco / "relleno").string() + "'; " +
      "for c in log status ls-tree; do " + bin + " $c " + r + "> " + D + "/libre.$c 2>/dev/null; done; exit 0";
  escribir(d.ruta() / "guion.sh", guion);
  ASSERT_EQ(sistema("unshare -rm sh " + D + "/guion.sh"), 0);
  // Killed by the signal, with versions stored, on a disk with no room left.
  ASSERT_EQ(leer(d.ruta() / "imp.rc"), "137\n");
  ASSERT_FALSE(lineas(leer(d.ruta() / "imp.out")).empty());
  ASSERT_EQ(leer(d.ruta() / "libre"), "0\n");
  for (const char* c : {"log", "status", "ls-tree"}) {
    SCOPED_TRACE(c);
    EXPECT_EQ(leer(d.ruta() / ("lleno." + std::string(c) + ".err")), "0\n");
    EXPECT_EQ(leer(d.ruta() / ("lleno." + std::string(c))), leer(d.ruta() / ("libre." + std::string(c))));
    EXPECT_FALSE(leer(d.ruta() / ("libre." + std::string(c))).empty());
  }
  // Every version whose line the import printed is read back.
  EXPECT_GE(lineas(leer(d.ruta() / "lleno.log")).size(), lineas(leer(d.ruta() / "imp.out")).size());
}

}  // namespace lectura_lleno
