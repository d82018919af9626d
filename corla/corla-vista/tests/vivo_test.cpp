// The live working tree: walking a directory, editing, joining replicas, writing out
// (with the refusals that keep writes inside the target) and versioning.
#include "corla_vista/vivo.hpp"

#include <gtest/gtest.h>
#include <unistd.h>


#include "corla_vista/base.hpp"
#include "corla_vista/commit.hpp"
#include "prueba/dir_temporal.hpp"

namespace {

namespace fs = std::filesystem;
using corla_vista::error::VistaError;
using corla_vista::vivo::ArbolVivo;
using prueba::escribir;

class DirVivo : public prueba::DirTemporal {
 public:
  DirVivo() : prueba::DirTemporal("corla-vivo") {}
};

std::string leer_archivo(const fs::path& p) { return corla_vista::base::leer_regular(p).value_or("<nada>"); }

// Every path below `d`, sorted (links not followed).
std::vector<std::string> listado(const fs::path& d) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(d); it != fs::recursive_directory_iterator(); ++it)
    out.push_back(it->path().lexically_relative(d).string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Vivo, RecorridoExcluyeGitYCorlaYTextoNoUtf8) {
  DirVivo d;
  escribir(d.ruta() / ".git" / "HEAD", "ref\n");
  escribir(d.ruta() / ".corla" / "x", "y\n");
  escribir(d.ruta() / "sub" / ".git", "gitdir: ..\n");
  escribir(d.ruta() / "sub" / "a.txt", "uno\r\ndos");
  escribir(d.ruta() / "binario.bin", std::string("\xff\xfe\x00", 3));
  escribir(d.ruta() / "src\\main.rs", "fn main() {}\n");
  auto a = ArbolVivo::desde_directorio(d.ruta(), 1);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->rutas(), (std::vector<std::string_view>{"src/main.rs", "sub/a.txt"}));
  EXPECT_EQ(a->leer("sub/a.txt"), "uno\ndos\n");
  EXPECT_FALSE(a->leer("binario.bin"));

  EXPECT_EQ(*a->volcar(d.ruta()), 2u);
  EXPECT_EQ(leer_archivo(d.ruta() / "binario.bin"), std::string("\xff\xfe\x00", 3));  // untouched
  EXPECT_EQ(leer_archivo(d.ruta() / "sub" / "a.txt"), "uno\ndos\n");
  EXPECT_EQ(leer_archivo(d.ruta() / "src" / "main.rs"), "fn main() {}\n");
}

TEST(Vivo, ArchivoVacioYBorrado) {
  DirVivo d;
  escribir(d.ruta() / "hondo" / "dir" / "vacio.txt", "");
  escribir(d.ruta() / "b.txt", "b\n");
  auto a = *ArbolVivo::desde_directorio(d.ruta(), 1);
  EXPECT_TRUE(a.archivos().contains("hondo/dir/vacio.txt"));
  EXPECT_EQ(a.rutas(), std::vector<std::string_view>{"b.txt"});
  EXPECT_FALSE(a.leer("hondo/dir/vacio.txt"));
  DirVivo destino;
  EXPECT_EQ(*a.volcar(destino.ruta() / "w"), 1u);
  EXPECT_FALSE(fs::exists(destino.ruta() / "w" / "hondo"));

  a.borrar("b.txt");
  a.borrar("no-existe");
  EXPECT_FALSE(a.archivos().contains("no-existe"));
  EXPECT_FALSE(a.leer("b.txt"));
  EXPECT_TRUE(a.rutas().empty());
  escribir(destino.ruta() / "w" / "b.txt", "viejo\n");
  EXPECT_EQ(*a.volcar(destino.ruta() / "w"), 0u);
  EXPECT_EQ(leer_archivo(destino.ruta() / "w" / "b.txt"), "viejo\n");
}

TEST(Vivo, EscribirLeerYJoinDeDosReplicas) {
  ArbolVivo a;
  a.escribir("nuevo/x.txt", "uno\ndos", 1);
  EXPECT_EQ(a.leer("nuevo/x.txt"), "uno\ndos\n");
  a.escribir("nuevo/x.txt", "", 1);  // all lines tombstoned
  EXPECT_FALSE(a.leer("nuevo/x.txt"));
  a.escribir("otro.txt", "", 1);     // a new path without content
  EXPECT_TRUE(a.archivos().contains("otro.txt"));
  EXPECT_TRUE(a.rutas().empty());

  DirVivo d;
  escribir(d.ruta() / "f.txt", "a\nb\n");
  auto r1 = *ArbolVivo::desde_directorio(d.ruta(), 1);
  auto r2 = *ArbolVivo::desde_directorio(d.ruta(), 2);
  auto doble = r1.join(r2);
  EXPECT_EQ(doble.leer("f.txt"), "a\nb\na\nb\n");
  std::vector<std::uint64_t> replicas;
  for (const auto& id : doble.archivos().at("f.txt").orden()) replicas.push_back(id.replica);
  EXPECT_EQ(replicas, (std::vector<std::uint64_t>{2, 2, 1, 1}));  // equal counters: larger replica first
  EXPECT_EQ(r2.join(r1).leer("f.txt"), doble.leer("f.txt"));
  // Replicas that start from one shared tree converge on each other's edits.
  ArbolVivo x = r1, y = r1;
  x.escribir("f.txt", "a\nde x\nb\n", 1);
  y.escribir("f.txt", "a\nb\nde y\n", 2);
  y.escribir("solo-y.txt", "y\n", 2);
  auto xy = x.join(y), yx = y.join(x);
  EXPECT_EQ(xy, yx);
  EXPECT_EQ(xy.leer("f.txt"), "a\nde x\nb\nde y\n");
  EXPECT_EQ(xy.leer("solo-y.txt"), "y\n");
  EXPECT_EQ(x.join(x), x);
}

TEST(Vivo, VolcarRechazaRutasQueSalen) {
  const std::vector<std::string> malas{
      "../fuera.txt",   "a/../../fuera.txt", "/tmp/absoluta.txt", "\\\\servidor\\recurso\\x.txt",
      "C:\\fuera.txt",  "c:fuera.txt",       "a\\..\\..\\x.txt",  "a/./b.txt",
      "a//b.txt",       "./x.txt",           "a/",                std::string("a\0b.txt", 7),
      "..",             "a\\",
  };
  for (const auto& ruta : malas) {
    SCOPED_TRACE(ruta);
    EXPECT_FALSE(corla_vista::vivo::ruta_segura(ruta));
    DirVivo d;
    fs::path destino = d.ruta() / "dentro" / "w";
    ArbolVivo a;
    a.archivos()[ruta] = corla_vista::vivo::Secuencia::desde_texto("malicioso\n", 9);
    auto r = a.volcar(destino);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().tipo(), VistaError::Tipo::Io);
    EXPECT_TRUE(listado(d.ruta()).empty());  // nothing created anywhere, target included
  }
  for (const char* buena : {"a.txt", "a/b/c.txt", "a\\b.txt", "..a/b..", ".oculto", "ab:c"})
    EXPECT_TRUE(corla_vista::vivo::ruta_segura(buena)) << buena;

  // Paths before the bad one are written, inside the target.
  DirVivo d;
  ArbolVivo a;
  a.escribir("a.txt", "a\n", 1);
  a.archivos()["b/../../fuera.txt"] = corla_vista::vivo::Secuencia::desde_texto("x\n", 9);
  EXPECT_FALSE(a.volcar(d.ruta() / "w"));
  EXPECT_EQ(listado(d.ruta()), (std::vector<std::string>{"w", "w/a.txt"}));
}

TEST(Vivo, VolcarNoEscribeAtravesDeEnlaces) {
  DirVivo d;
  fs::path w = d.ruta() / "w", fuera = d.ruta() / "fuera";
  fs::create_directories(w);
  escribir(fuera / "secreto.txt", "original\n");
  fs::create_directory_symlink(fuera, w / "enlace");
  fs::create_symlink(fuera / "secreto.txt", w / "archivo.txt");
  for (const char* ruta : {"enlace/secreto.txt", "enlace/nuevo.txt", "archivo.txt"}) {
    SCOPED_TRACE(ruta);
    ArbolVivo a;
    a.escribir(ruta, "pisado\n", 1);
    auto r = a.volcar(w);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().tipo(), VistaError::Tipo::Io);
    EXPECT_EQ(leer_archivo(fuera / "secreto.txt"), "original\n");
    EXPECT_EQ(listado(fuera), std::vector<std::string>{"secreto.txt"});
  }
  // A FIFO at the destination is refused without blocking.
  ASSERT_EQ(::mkfifo((w / "tubo").c_str(), 0600), 0);
  ArbolVivo a;
  a.escribir("tubo", "x\n", 1);
  EXPECT_FALSE(a.volcar(w));
}

TEST(Vivo, RecorridoTerminaConEnlacesEnBucle) {
  DirVivo d;
  escribir(d.ruta() / "a.txt", "a\n");
  escribir(d.ruta() / "sub" / "b.txt", "b\n");
  fs::create_directory_symlink(".", d.ruta() / "loop");
  fs::create_directory_symlink("..", d.ruta() / "sub" / "arriba");
  fs::create_directory_symlink("sub", d.ruta() / "atajo");  // not on the path: walked once
  auto a = ArbolVivo::desde_directorio(d.ruta(), 1);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->rutas(), (std::vector<std::string_view>{"a.txt", "atajo/b.txt", "sub/b.txt"}));
}

TEST(Vivo, DirectorioInexistenteEsIo) {
  DirVivo d;
  auto a = ArbolVivo::desde_directorio(d.ruta() / "no", 1);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().tipo(), VistaError::Tipo::Io);
}

std::span<const std::uint8_t> como_bytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

TEST(Vivo, VersionarConvergido) {
  DirVivo d;
  fs::path repo = d.ruta() / ".corla", trabajo = d.ruta();
  ASSERT_TRUE(corla_vista::commit::iniciar(repo, como_bytes("clave")));
  ArbolVivo a;
  a.escribir("src/lib.rs", "fn a() {}\n", 1);
  auto v = a.versionar_convergido(repo, como_bytes("clave"), trabajo, "convergido");
  ASSERT_TRUE(v) << v.error().texto();
  EXPECT_EQ(v->rama, "principal");
  EXPECT_EQ(leer_archivo(trabajo / "src" / "lib.rs"), "fn a() {}\n");
  ArbolVivo malo;
  malo.archivos()["../x"] = corla_vista::vivo::Secuencia::desde_texto("x\n", 1);
  EXPECT_EQ(malo.versionar_convergido(repo, como_bytes("clave"), trabajo, "no").error().tipo(), VistaError::Tipo::Io);
}

}  // namespace
