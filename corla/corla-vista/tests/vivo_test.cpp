// The live working tree: walking a directory, editing, joining replicas, writing out
// (with the refusals that keep writes inside the target) and versioning.
#include "corla_vista/vivo.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "corla_vista/base.hpp"
#include "corla_vista/commit.hpp"
#include "prueba/dir_temporal.hpp"

namespace {

namespace fs = std::filesystem;
using corla_vista::error::VistaError;
using corla_vista::vivo::ArbolVivo;
using prueba::escribir;

// Gives each test its own temporary directory under one fixed name prefix, with no argument to
// repeat.
class DirVivo : public prueba::DirTemporal {
 public:
  DirVivo() : prueba::DirTemporal("corla-vivo") {}
};

// A file that cannot be read gives "<nada>", so a comparison fails showing that text. Tests that
// must tell a missing file from its contents call leer_regular themselves.
std::string leer_archivo(const fs::path& p) { return corla_vista::base::leer_regular(p).value_or("<nada>"); }

// Every path below `d`, sorted (links not followed).
std::vector<std::string> listado(const fs::path& d) {
  std::vector<std::string> out;
  // Directories are listed as well as files, so a test that expects an empty list also catches a
  // stray directory. The iteration order is unspecified, hence the sort below.
  for (auto it = fs::recursive_directory_iterator(d); it != fs::recursive_directory_iterator(); ++it)
    out.push_back(it->path().lexically_relative(d).string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Vivo, RecorridoExcluyeGitYCorlaYTextoNoUtf8) {
  DirVivo d;
  escribir(d.ruta() / ".git" / "HEAD", "ref\n");
  escribir(d.ruta() / ".corla" / "x", "y\n");
  // Here `.git` is a plain file and not a directory; it must be left out all the same.
  escribir(d.ruta() / "sub" / ".git", "gitdir: ..\n");
  escribir(d.ruta() / "sub" / "a.txt", "uno\r\ndos");
  // The length is given because the last byte is NUL, which would otherwise end the string early.
  escribir(d.ruta() / "binario.bin", std::string("\xff\xfe\x00", 3));
  // On POSIX the backslash is an ordinary character, so this is one file in the root. The tree
  // reads it as a separator and names it src/main.rs.
  escribir(d.ruta() / "src\\main.rs", "fn main() {}\n");
  auto a = ArbolVivo::desde_directorio(d.ruta(), 1);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->rutas(), (std::vector<std::string_view>{"src/main.rs", "sub/a.txt"}));
  // CRLF became LF and the last line, which had no line end, gained one.
  EXPECT_EQ(a->leer("sub/a.txt"), "uno\ndos\n");
  EXPECT_FALSE(a->leer("binario.bin"));

  // Two paths with content, so two files; the binary one never entered the tree and is not
  // touched.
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
  // An empty file keeps its entry in archivos(), but rutas() does not list it, leer() gives
  // nothing for it and volcar() neither writes it nor makes its directories.
  EXPECT_TRUE(a.archivos().contains("hondo/dir/vacio.txt"));
  EXPECT_EQ(a.rutas(), std::vector<std::string_view>{"b.txt"});
  EXPECT_FALSE(a.leer("hondo/dir/vacio.txt"));
  DirVivo destino;
  EXPECT_EQ(*a.volcar(destino.ruta() / "w"), 1u);
  EXPECT_FALSE(fs::exists(destino.ruta() / "w" / "hondo"));

  a.borrar("b.txt");
  // Deleting an unknown path must not leave an entry for it.
  a.borrar("no-existe");
  EXPECT_FALSE(a.archivos().contains("no-existe"));
  EXPECT_FALSE(a.leer("b.txt"));
  EXPECT_TRUE(a.rutas().empty());
  escribir(destino.ruta() / "w" / "b.txt", "viejo\n");
  // A deleted path is skipped when writing: the file already on disk is neither overwritten nor
  // removed, and the count is 0.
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
  // The same file read under another replica number gives its lines other ids. The join therefore
  // takes them for different lines and keeps both copies, a b a b.
  auto r2 = *ArbolVivo::desde_directorio(d.ruta(), 2);
  auto doble = r1.join(r2);
  EXPECT_EQ(doble.leer("f.txt"), "a\nb\na\nb\n");
  std::vector<std::uint64_t> replicas;
  for (const auto& id : doble.archivos().at("f.txt").orden()) replicas.push_back(id.replica);
  EXPECT_EQ(replicas, (std::vector<std::uint64_t>{2, 2, 1, 1}));  // equal counters: larger replica first
  EXPECT_EQ(r2.join(r1).leer("f.txt"), doble.leer("f.txt"));
  // Replicas that start from one shared tree converge on each other's edits.
  ArbolVivo x = r1, y = r1;
  // Each side edits its own copy under its own replica number: x adds a line between a and b, y
  // adds one after b. The join keeps both, and gives the same tree in either order.
  x.escribir("f.txt", "a\nde x\nb\n", 1);
  y.escribir("f.txt", "a\nb\nde y\n", 2);
  y.escribir("solo-y.txt", "y\n", 2);
  auto xy = x.join(y), yx = y.join(x);
  EXPECT_EQ(xy, yx);
  EXPECT_EQ(xy.leer("f.txt"), "a\nde x\nb\nde y\n");
  EXPECT_EQ(xy.leer("solo-y.txt"), "y\n");
  // Joining a tree with itself changes nothing, so receiving the same state twice does no harm.
  EXPECT_EQ(x.join(x), x);
}

TEST(Vivo, VolcarRechazaRutasQueSalen) {
  // The path with a NUL needs its length, 7: without it the string would end at "a", which is a
  // valid path.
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
    // Two levels down, so that a path climbing out of the target, such as ../fuera.txt, would
    // still land inside `d`, where the listing below would show it.
    fs::path destino = d.ruta() / "dentro" / "w";
    ArbolVivo a;
    // Put straight into the map, without going through escribir, so the refusal checked here is
    // the one made by volcar.
    a.archivos()[ruta] = corla_vista::vivo::Secuencia::desde_texto("malicioso\n", 9);
    auto r = a.volcar(destino);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().tipo(), VistaError::Tipo::Io);
    EXPECT_TRUE(listado(d.ruta()).empty());  // nothing created anywhere, target included
  }
  // Near misses that must pass: dots are refused only as a whole component, so "..a/b.." is valid,
  // and "ab:c" has two letters before the colon, unlike the refused "c:fuera.txt".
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
  // In turn: an existing file behind a linked directory, a new file behind it, and a link as the
  // last component. The text check covers the first and the third, the listing of `fuera` the
  // second.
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

// Sets the modification time of `p` to `s` seconds exactly.
void fijar_mtime(const fs::path& p, std::int64_t s) {
  // The first entry is the access time, the second the modification time. Zero nanoseconds let two
  // files be given exactly equal times.
  struct timespec t[2] = {{s, 0}, {s, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
}

// Writing back into the directory the tree was read from never replaces, recreates or
// overwrites what changed on disk since the read; the file stays as the disk has it.
TEST(Vivo, VolcarNoPisaLoCambiadoEnDiscoDesdeLaLectura) {
  struct Caso {
    const char* nombre;
    std::function<void(const fs::path&)> en_disco;  // done after the read
    std::string ruta;                                // the path refused
    std::string error;
    std::optional<std::string> queda;                // its bytes on disk afterwards
  };
  const std::string binario("\xff\xfe\x00", 3);
  const Caso casos[] = {
      {"editado", [](const fs::path& w) { escribir(w / "f.txt", "editado en disco\n"); }, "f.txt",
       "io: «f.txt» cambió en disco desde que se leyó; no se sobrescribe", "editado en disco\n"},
      {"mismo tamaño, otra hora",
       [](const fs::path& w) {
         // "F\n" has two bytes like the "f\n" that was read, so the size does not give the change
         // away; the time is 100 seconds later.
         escribir(w / "f.txt", "F\n");
         fijar_mtime(w / "f.txt", 1'600'000'100);
       },
       "f.txt", "io: «f.txt» cambió en disco desde que se leyó; no se sobrescribe", "F\n"},
      {"reemplazado con la misma hora y tamaño",
       [](const fs::path& w) {
         escribir(w / "otro", "F\n");
         fijar_mtime(w / "otro", 1'600'000'000);
         // The rename carries over the time just set, so f.txt has the old size and modification
         // time but is another file.
         fs::rename(w / "otro", w / "f.txt");
       },
       "f.txt", "io: «f.txt» cambió en disco desde que se leyó; no se sobrescribe", "F\n"},
      {"mismo inodo, tamaño y hora (dentro de un tic del reloj)",
       [](const fs::path& w) {
         escribir(w / "f.txt", "g\n");  // truncates and rewrites the same inode
         // Puts back the time that f.txt had when read. Size, inode and modification time now all
         // match, yet the change must still be noticed.
         fijar_mtime(w / "f.txt", 1'600'000'000);
       },
       "f.txt", "io: «f.txt» cambió en disco desde que se leyó; no se sobrescribe", "g\n"},
      {"borrado", [](const fs::path& w) { fs::remove(w / "f.txt"); }, "f.txt",
       "io: «f.txt» se borró en disco desde que se leyó; no se vuelve a crear", std::nullopt},
      {"creado después", [](const fs::path& w) { escribir(w / "nuevo.txt", "de otro\n"); }, "nuevo.txt",
       "io: «nuevo.txt» cambió en disco desde que se leyó; no se sobrescribe", "de otro\n"},
      {"no leído por binario", [](const fs::path&) {}, "bin.dat",
       "io: «bin.dat» cambió en disco desde que se leyó; no se sobrescribe", binario},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    DirVivo d;
    const fs::path w = d.ruta();
    escribir(w / "bin.dat", binario);
    escribir(w / "f.txt", "f\n");
    // Set before the read, so that the cases above can give a changed file the very time the tree
    // saw.
    fijar_mtime(w / "f.txt", 1'600'000'000);
    auto a = *ArbolVivo::desde_directorio(w, 1);
    // The disk changes after the read and before the write. Done earlier, the change would simply
    // be read into the tree.
    c.en_disco(w);
    a.escribir(c.ruta, "del árbol\n", 1);
    auto r = a.volcar(w);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().texto(), c.error);
    // Compares the optional itself: for the deleted file both sides are empty, which shows that it
    // was not created again.
    EXPECT_EQ(corla_vista::base::leer_regular(w / c.ruta), c.queda);
  }
}

TEST(Vivo, VolcarSobreLoLeidoSinCambiosYOtraVez) {
  DirVivo d;
  escribir(d.ruta() / "f.txt", "f\n");
  escribir(d.ruta() / "sub" / "g.txt", "g\n");
  auto a = *ArbolVivo::desde_directorio(d.ruta(), 1);
  a.escribir("f.txt", "F\n", 1);
  a.escribir("nuevo.txt", "n\n", 1);
  // All three paths are counted, sub/g.txt included, although its text did not change.
  ASSERT_EQ(a.volcar(d.ruta()), 3u);
  EXPECT_EQ(leer_archivo(d.ruta() / "f.txt"), "F\n");
  EXPECT_EQ(leer_archivo(d.ruta() / "nuevo.txt"), "n\n");
  // What it wrote counts as read: a second write goes through, an edit after it does not.
  a.escribir("nuevo.txt", "n2\n", 1);
  ASSERT_EQ(a.volcar(d.ruta()), 3u);
  EXPECT_EQ(leer_archivo(d.ruta() / "nuevo.txt"), "n2\n");
  escribir(d.ruta() / "sub" / "g.txt", "editado a mano, más largo\n");
  auto r = a.volcar(d.ruta());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().texto(), "io: «sub/g.txt» cambió en disco desde que se leyó; no se sobrescribe");
  EXPECT_EQ(leer_archivo(d.ruta() / "sub" / "g.txt"), "editado a mano, más largo\n");
}

// Two names that become one path: refused when read, and refused before anything is
// written when written.
TEST(Vivo, NombresQueChocanSeRechazan) {
  DirVivo leer;
  // One file whose name holds a backslash, beside a file b in directory a: both would become a/b
  // in the tree.
  escribir(leer.ruta() / "a\\b", "con barra invertida\n");
  escribir(leer.ruta() / "a" / "b", "en un directorio\n");
  auto a = ArbolVivo::desde_directorio(leer.ruta(), 1);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().tipo(), VistaError::Tipo::Io);
  EXPECT_NE(a.error().texto().find("dos archivos se leen como la misma ruta «a/b»"), std::string::npos)
      << a.error().texto();

  struct Caso {
    std::vector<std::string> rutas;
    std::string error;
  };
  const Caso casos[] = {
      {{"x/y", "x\\y"}, "io: «x/y» y «x\\y» se escriben en el mismo lugar"},
      {{"p", "p/q"}, "io: «p» es un archivo y «p/q» lo necesita como directorio"},
      {{"a.txt", "s/.git/hooks/pre-commit"}, "io: ruta dentro de un repositorio: «s/.git/hooks/pre-commit»"},
      {{".corla/keypair"}, "io: ruta dentro de un repositorio: «.corla/keypair»"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.error);
    DirVivo d;
    ArbolVivo t;
    for (const auto& r : c.rutas) t.escribir(r, r + "\n", 1);
    auto r = t.volcar(d.ruta() / "w");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().texto(), c.error);
    const auto hay = listado(d.ruta());
    // The case with a.txt may leave that valid file written ahead of the refused path; nothing
    // else may be on disk.
    EXPECT_TRUE(hay.empty() || hay == (std::vector<std::string>{"w", "w/a.txt"})) << hay.size();
  }
}

// A peer's tree whose lines carry a counter that leaves no room is refused whole; a
// sound one joins as `join` does, and later lines all stay.
TEST(Vivo, UnirRechazaContadoresFueraDeRango) {
  ArbolVivo local;
  local.escribir("f.txt", "a\n", 1);
  ArbolVivo par;
  par.escribir("b.txt", "b\n", 2);
  // Built from parts to give the line the largest counter there is: adding one to UINT64_MAX wraps
  // to 0, so no later line could count above it.
  par.archivos()["f.txt"] = corla_vista::vivo::Secuencia::desde_partes(
      {{crdt::secuencia::Id{UINT64_MAX, 2}, {std::nullopt, "x"}}}, {});
  auto r = local.unir(par);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().texto(), "io: «f.txt» trae un contador de línea fuera de rango; no se une");
  // The same peer tree is used again with an ordinary f.txt, so only the counter accounts for the
  // refusal above.
  par.archivos().erase("f.txt");
  par.escribir("f.txt", "a\nde par\n", 2);
  auto u = local.unir(par);
  ASSERT_TRUE(u);
  EXPECT_EQ(*u, local.join(par));
  // Edits the joined tree as replica 1, whose own line was joined with those of replica 2; the
  // three lines must read back whole and in order.
  u->escribir("f.txt", "uno\ndos\ntres\n", 1);
  EXPECT_EQ(u->leer("f.txt"), "uno\ndos\ntres\n");
}

TEST(Vivo, RecorridoTerminaConEnlacesEnBucle) {
  DirVivo d;
  escribir(d.ruta() / "a.txt", "a\n");
  escribir(d.ruta() / "sub" / "b.txt", "b\n");
  // Points to the directory that holds it, so following it without a check would never end;
  // sub/arriba does the same one level further down.
  fs::create_directory_symlink(".", d.ruta() / "loop");
  fs::create_directory_symlink("..", d.ruta() / "sub" / "arriba");
  fs::create_directory_symlink("sub", d.ruta() / "atajo");  // not on the path: walked once
  auto a = ArbolVivo::desde_directorio(d.ruta(), 1);
  ASSERT_TRUE(a);
  // The file b.txt appears under both of its names, while loop and sub/arriba add no paths, since
  // they lead back to a directory already being walked.
  EXPECT_EQ(a->rutas(), (std::vector<std::string_view>{"a.txt", "atajo/b.txt", "sub/b.txt"}));
}

TEST(Vivo, DirectorioInexistenteEsIo) {
  DirVivo d;
  auto a = ArbolVivo::desde_directorio(d.ruta() / "no", 1);
  // A missing directory is an error and not an empty tree, which a caller could take for a
  // directory without files.
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().tipo(), VistaError::Tipo::Io);
}

// Only a view: the characters must outlive its use. The callers below pass string literals, which
// last for the whole program.
std::span<const std::uint8_t> como_bytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

TEST(Vivo, VersionarConvergido) {
  DirVivo d;
  // The repository lies inside the working directory, under the name .corla that the walk leaves
  // out.
  fs::path repo = d.ruta() / ".corla", trabajo = d.ruta();
  ASSERT_TRUE(corla_vista::commit::iniciar(repo, como_bytes("clave")));
  ArbolVivo a;
  a.escribir("src/lib.rs", "fn a() {}\n", 1);
  auto v = a.versionar_convergido(repo, como_bytes("clave"), trabajo, "convergido");
  ASSERT_TRUE(v) << v.error().texto();
  EXPECT_EQ(v->rama, "principal");
  // The call also writes the tree into the working directory, creating src on the way.
  EXPECT_EQ(leer_archivo(trabajo / "src" / "lib.rs"), "fn a() {}\n");
  ArbolVivo malo;
  // The path climbs out of the working directory; the refusal must reach the caller as an Io
  // error, the kind volcar gives.
  malo.archivos()["../x"] = corla_vista::vivo::Secuencia::desde_texto("x\n", 1);
  EXPECT_EQ(malo.versionar_convergido(repo, como_bytes("clave"), trabajo, "no").error().tipo(), VistaError::Tipo::Io);
}

}  // namespace
