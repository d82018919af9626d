// Project root search: nested working copies, ".git" as file or link, a structural
// repository as a root, paths that do not exist, relative paths, the error text when
// nothing above holds either, and a directory that cannot be looked into.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "apoyo_puente.hpp"
#include "ovido_f0/puente.hpp"

namespace {
namespace fs = std::filesystem;
using ovido_f0::puente::raiz_del_repo;

// Restores the working directory at scope end.
class EnDirectorio {
 public:
  explicit EnDirectorio(const fs::path& p) : antes_(fs::current_path()) { fs::current_path(p); }
  ~EnDirectorio() { fs::current_path(antes_); }
  EnDirectorio(const EnDirectorio&) = delete;
  EnDirectorio& operator=(const EnDirectorio&) = delete;

 private:
  fs::path antes_;
};

class Raiz : public ::testing::Test {
 protected:
  void SetUp() override {
    // The temporary directory must have no ".git" above it, or every "no root" case
    // would find that one.
    if (raiz_del_repo(t.ruta())) GTEST_SKIP() << "a .git lies above " << t.ruta();
    base = fs::canonical(t.ruta());
    for (const char* d : {"externa/.git", "externa/interna/.git", "externa/interna/a/b", "externa/x/y",
                          "archivo/sub", "enlace/sub", "roto/sub", "nada/sub", "destino-de-enlace",
                          "con-corla/.git", "con-corla/.corla/repo", "con-corla/x", "con-corla/anidado/.corla/repo",
                          "con-corla/anidado/src/a", "solo-corla/.corla/repo", "solo-corla/sub",
                          "corla-sin-repo/.corla", "corla-sin-repo/sub"})
      fs::create_directories(base / d);
    std::ofstream(base / "archivo/.git") << "gitdir: ../otro/.git/modules/archivo\n";
    fs::create_directory_symlink(base / "destino-de-enlace", base / "enlace/.git");
    fs::create_directory_symlink(base / "no-existe", base / "roto/.git");
    fs::create_directory_symlink(base / "externa/interna/a", base / "atajo");
  }

  prueba::DirTemporal t;
  fs::path base;
};

TEST_F(Raiz, EncuentraElGitMasCercano) {
  struct Caso {
    std::string desde;
    std::string raiz;  // relative to the base
  } casos[] = {
      {"externa/interna/a/b", "externa/interna"},  // nested: the innermost
      {"externa/interna", "externa/interna"},
      {"externa/interna/.git", "externa/interna"},  // the .git directory itself lies inside
      {"externa/x/y", "externa"},
      {"externa", "externa"},
      {"archivo/sub", "archivo"},  // ".git" as a plain file
      {"enlace/sub", "enlace"},    // ".git" as a link that resolves
      {"externa/interna/a/no/existe", "externa/interna"},  // does not exist: walked as given
      {"externa/fantasma/../interna/a/nuevo", "externa/interna"},  // ".." taken lexically
      {"externa/x/../interna/a", "externa/interna"},
      {"atajo", "externa/interna"},          // a link is resolved before walking
      {"atajo/b/no-existe", "externa/interna"},
      // A structural repository of its own makes a project root too, nested or not.
      {"con-corla/anidado/src/a", "con-corla/anidado"},
      {"con-corla/anidado", "con-corla/anidado"},
      {"con-corla/anidado/.corla", "con-corla/anidado"},
      {"con-corla/x", "con-corla"},
      {"solo-corla/sub", "solo-corla"},
  };
  for (const auto& c : casos) {
    auto r = raiz_del_repo(base / c.desde);
    ASSERT_TRUE(r.has_value()) << c.desde << ": " << r.error();
    EXPECT_EQ(*r, base / c.raiz) << c.desde;
  }
}

TEST_F(Raiz, SinGitArribaDaElTextoConLaRutaDelLlamador) {
  // A dangling link named ".git" does not count.
  // Nor does a ".corla" without its database.
  for (const std::string desde :
       {"nada/sub", "nada", "roto/sub", "nada/sub/../sub", "nada/no-existe/x", "corla-sin-repo/sub"}) {
    const fs::path p = t.ruta() / desde;  // the caller's form, not the canonical one
    auto r = raiz_del_repo(p);
    ASSERT_FALSE(r.has_value()) << desde << " -> " << *r;
    EXPECT_EQ(r.error(), "ovido: no encontré la raíz del repo desde " + p.string() + " (falta un .git arriba)");
  }
}

TEST_F(Raiz, RutaRelativaDesdeElDirectorioDeTrabajo) {
  EnDirectorio en(base / "externa/interna/a");
  struct Caso {
    std::string desde;
    std::string raiz;
  } casos[] = {
      {".", "externa/interna"},
      {"b", "externa/interna"},
      {"no-existe/x", "externa/interna"},  // its ancestors run on through the working directory
      {"../../x/y", "externa"},
      {"../../fantasma/../x", "externa"},
  };
  for (const auto& c : casos) {
    auto r = raiz_del_repo(c.desde);
    ASSERT_TRUE(r.has_value()) << c.desde << ": " << r.error();
    EXPECT_EQ(*r, base / c.raiz) << c.desde;
  }
  EnDirectorio fuera(base / "nada/sub");
  auto r = raiz_del_repo("no-existe");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "ovido: no encontré la raíz del repo desde no-existe (falta un .git arriba)");
}

// The answer of raiz_del_repo(p) as one line: "ok {root}" or "error {text}".
std::string respuesta(const fs::path& p) {
  auto r = raiz_del_repo(p);
  return r ? "ok " + r->string() : "error " + r.error();
}

// `respuesta(p)` as a user without privileges gets it: run in a child that drops to
// "nobody" when the test runs as root, since root reads any directory.
std::string respuesta_sin_privilegios(const fs::path& p) {
  if (::geteuid() != 0) return respuesta(p);
  int tubo[2];
  if (::pipe(tubo) != 0) return "pipe";
  const pid_t hijo = ::fork();
  if (hijo == 0) {
    ::close(tubo[0]);
    const bool bajo = ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0;
    const std::string r = bajo ? respuesta(p) : std::string("setuid");
    (void)!::write(tubo[1], r.data(), r.size());
    ::_exit(0);
  }
  ::close(tubo[1]);
  std::string r;
  char buf[512];
  for (ssize_t n; (n = ::read(tubo[0], buf, sizeof buf)) > 0;) r.append(buf, static_cast<std::size_t>(n));
  ::close(tubo[0]);
  int estado = 0;
  ::waitpid(hijo, &estado, 0);
  return r;
}

TEST_F(Raiz, UnDirectorioQueNoSePuedeMirarEsUnErrorNoElProyectoDeAfuera) {
  // A loop of links on the way: the enclosing project "externa" must not be taken for it.
  fs::create_directory_symlink(base / "externa/ciclo", base / "externa/ciclo");
  for (const std::string desde : {"externa/ciclo", "externa/ciclo/sub"}) {
    auto r = raiz_del_repo(base / desde);
    ASSERT_FALSE(r.has_value()) << desde << " -> " << *r;
    EXPECT_EQ(r.error(), "ovido: no pude mirar dentro de " + (base / desde).string() +
                             " buscando la raíz del repo: " + std::make_error_code(std::errc::too_many_symbolic_link_levels).message());
  }
  // A ".git" that is itself a loop of links is a link that does not resolve: not a root,
  // and no error (the directory holding it can be looked into).
  fs::create_directories(base / "nada/bucle");
  fs::create_directory_symlink(base / "nada/bucle/.git", base / "nada/bucle/.git");
  EXPECT_EQ(respuesta(base / "nada/bucle"),
            "error ovido: no encontré la raíz del repo desde " + (base / "nada/bucle").string() + " (falta un .git arriba)");

  // A project without permission to be read: its own error, never the enclosing one.
  fs::permissions(t.ruta(), fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
  fs::permissions(base / "externa/interna", fs::perms::none);
  const std::string negado = std::make_error_code(std::errc::permission_denied).message();
  for (const std::string desde : {"externa/interna", "externa/interna/a/b"}) {
    EXPECT_EQ(respuesta_sin_privilegios(base / desde), "error ovido: no pude mirar dentro de " +
                                                           (base / desde).string() +
                                                           " buscando la raíz del repo: " + negado)
        << desde;
  }
  // The directories above a readable one are looked into as before.
  EXPECT_EQ(respuesta_sin_privilegios(base / "externa/x/y"), "ok " + (base / "externa").string());
  fs::permissions(base / "externa/interna", fs::perms::owner_all);
}

}  // namespace
