// import-git says, where its outcome is read, what of git's newest commit the versions do
// not keep as git has it: executables, links (checked out as files), submodules, and each
// name or link target that is not UTF-8 (kept with U+FFFD in place of its invalid bytes),
// and what lies under a folder named ".corla" (left out).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "prueba/comandos.hpp"
#include "prueba/dir_temporal.hpp"
#include "texto_prueba.hpp"

namespace {

namespace fs = std::filesystem;

using prueba::escribir;

// The cases below fill this by position, so the order of the fields matters. bajo_corla stands
// after avisos, which lets the cases that don't use it stop at the list and get false.
struct Caso {
  std::string nombre;
  bool ejecutable, enlace, submodulo;
  bool nombre_no_utf8 = false;   // a file named "mal\xff.txt"
  bool destino_no_utf8 = false;  // a link "roto" to "a\xfe"
  // Compared whole, so an empty list means that no such warning may appear.
  std::vector<std::string> avisos;  // the warning lines expected, in order
  bool bajo_corla = false;  // ".corla/notas.txt" and an executable "sub/.corla/correr.sh"
};

// gtest finds this through the argument's namespace and shows the case's name when it prints the
// parameter.
void PrintTo(const Caso& c, std::ostream* os) { *os << c.nombre; }

// d must stay the first member, since the paths after it are built from it. The repository lies
// beside g, not inside it, so "add -A" can't commit it.
class ImportAviso : public ::testing::TestWithParam<Caso> {
 protected:
  prueba::DirTemporal d{"corla-fixture-aviso"};
  fs::path g = d.ruta() / "g";
  fs::path pass = d.ruta() / "pass";
  fs::path repo = d.ruta() / "repo";

  // Needs g to exist already, because of the cd. Dates, identity and signing are set here so that
  // the commit doesn't depend on the user's settings. Output is discarded: a failure shows only as
  // a nonzero status.
  int git(const std::string& args) {
    return std::system(("cd '" + g.string() +
                        "' && GIT_AUTHOR_DATE='@1600000001 +0000' GIT_COMMITTER_DATE='@1600000001 +0000' git -c "
                        "user.name=t -c user.email=t@t -c commit.gpgsign=false " +
                        args + " >/dev/null 2>&1")
                           .c_str());
  }
  // Returns the tool's exit code, or -1 if it didn't exit normally. Each run overwrites the err
  // file, so err() speaks only of the latest one.
  int correr(const std::string& args) {
    const std::string cmd = "'" + std::string(CORLA_FIXTURE_BIN) + "' " + args + " --repo '" + repo.string() +
                            "' --passphrase-file '" + pass.string() + "' >/dev/null 2>'" + (d.ruta() / "err").string() +
                            "'";
    const int st = std::system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  std::string err() { return corla_fixture_prueba::leer(d.ruta() / "err"); }
};

TEST_P(ImportAviso, NombraLoQueNoGuardaComoGit) {
  if (!prueba::hay_comando("git")) GTEST_SKIP() << "git no está instalado";
  const Caso& c = GetParam();
  escribir(pass, "una frase larga\n");
  fs::permissions(pass, fs::perms::owner_read | fs::perms::owner_write);
  // Written before "init" because this also creates g, which git() enters.
  escribir(g / "a.txt", "de git\n");
  ASSERT_EQ(git("init -q"), 0);
  if (c.ejecutable) {
    escribir(g / "correr.sh", "#!/bin/sh\necho hola\n");
    fs::permissions(g / "correr.sh", fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add);
  }
  if (c.enlace) fs::create_symlink("a.txt", g / "enlace");
  if (c.nombre_no_utf8) escribir(g / "mal\xff.txt", "nombre roto\n");
  // The target doesn't exist, and needn't: git stores the link's text. This is a link too, so
  // DestinoNoUtf8 expects the count of 1 link as well as the line about its target, though enlace
  // is false.
  if (c.destino_no_utf8) fs::create_symlink("a\xfe", g / "roto");
  // Both files count as left out, and the executable one isn't counted again: BajoCorla expects 2
  // entries under .corla but 1 executable, the correr.sh at the top.
  if (c.bajo_corla) {
    escribir(g / ".corla" / "notas.txt", "de git\n");
    escribir(g / "sub" / ".corla" / "correr.sh", "#!/bin/sh\n");
    fs::permissions(g / "sub" / ".corla" / "correr.sh", fs::perms::owner_exec, fs::perm_options::add);
  }
  ASSERT_EQ(git("add -A"), 0);
  if (c.submodulo) {
    // Mode 160000 records a submodule's commit without needing that commit or a folder. It has to
    // follow "add -A", which would drop the entry because vendor/sub isn't on disk.
    ASSERT_EQ(git("update-index --add --cacheinfo 160000,0123456789abcdef0123456789abcdef01234567,vendor/sub"), 0);
  }
  ASSERT_EQ(git("commit -q -m uno"), 0);

  ASSERT_EQ(correr("init --time 1700000000"), 0) << err();
  ASSERT_EQ(correr("import-git --git '" + g.string() + "'"), 0) << err();
  // Other lines on the error output are ignored; only those with this opening are compared.
  std::vector<std::string> avisos;
  for (const auto& l : corla_fixture_prueba::lineas(err()))
    if (l.starts_with("aviso: en la versión más nueva")) avisos.push_back(l);
  EXPECT_EQ(avisos, c.avisos) << err();
}

// Counts share one line, joined by "; ", while each bad name or target has its own line after it.
// The last argument makes nombre part of the test's name, so it must be unique and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Casos, ImportAviso,
    ::testing::Values(
        Caso{"Todo", true, true, true, false, false,
             {"aviso: en la versión más nueva, 1 ejecutables quedan como archivos sin permiso de ejecución; 1 enlaces "
              "quedan como enlaces, que checkout escribe como archivos con su destino; 1 submódulos quedan como "
              "carpetas vacías"}},
        Caso{"SoloEjecutable", true, false, false, false, false,
             {"aviso: en la versión más nueva, 1 ejecutables quedan como archivos sin permiso de ejecución"}},
        Caso{"SoloSubmodulo", false, false, true, false, false,
             {"aviso: en la versión más nueva, 1 submódulos quedan como carpetas vacías"}},
        Caso{"NombreNoUtf8", false, false, false, true, false,
             {"aviso: en la versión más nueva, el nombre mal\\xff.txt no es UTF-8: queda con U+FFFD en lugar de "
              "sus bytes no válidos"}},
        Caso{"DestinoNoUtf8", false, false, false, false, true,
             {"aviso: en la versión más nueva, 1 enlaces quedan como enlaces, que checkout escribe como archivos con "
              "su destino",
              "aviso: en la versión más nueva, el destino del enlace roto no es UTF-8: queda con U+FFFD en lugar de "
              "sus bytes no válidos"}},
        Caso{"BajoCorla",
             true,
             false,
             false,
             false,
             false,
             {"aviso: en la versión más nueva, 1 ejecutables quedan como archivos sin permiso de ejecución; 2 "
              "entradas bajo una carpeta .corla quedan fuera de la versión"},
             true},
        Caso{"ArchivosComunes", false, false, false, false, false, {}}),
    [](const ::testing::TestParamInfo<Caso>& i) { return i.param.nombre; });

}  // namespace
