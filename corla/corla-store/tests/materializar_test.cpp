// Writing a stored tree into a folder: contents, conflict entries, and what the walk
// refuses to touch.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

#include "corla_store/arbol_fs.hpp"
#include "format/blake3.hpp"
#include "format/grafo.hpp"
#include "format/grafo_conflicto.hpp"
#include "prueba.hpp"

namespace materializar_prueba {

namespace fs = std::filesystem;
using corla_object::Hash;
using corla_object::MemObjetoStore;
using corla_object::Objeto;
using corla_store::arbol_fs::materializar_arbol;
using corla_store::error::StoreError;
using format::grafo::EntradaArbol;
using format::grafo::ModoEntrada;
using format::grafo::TerminoConflicto;

// The name goes in as given, with no check here, so a test can store names such as "../fuera" and
// leave it to materializar_arbol to refuse them.
EntradaArbol entrada(std::string n, ModoEntrada m, Hash h) { return {format::Texto::de_confianza(std::move(n)), m, h}; }

class Dir : public prueba::DirTemporal {
 public:
  Dir() : prueba::DirTemporal("corla-materializar") {}
};

// Opened as binary so the bytes come back unchanged. A path that cannot be opened reads as an
// empty string, not as an error, so a comparison with "" does not prove that the file exists.
std::string leer_todo(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Every path below `raiz` with its kind and, for files, content: a picture to compare.
std::map<std::string, std::string> foto(const fs::path& raiz) {
  // Keys are relative to `raiz`, so pictures of two different folders can be compared directly, as
  // the round trip does.
  std::map<std::string, std::string> m;
  for (auto it = fs::recursive_directory_iterator(raiz); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), raiz).string();
    // The link test must come first: is_directory() follows links, so a link to a folder would
    // otherwise show as "dir". The iterator does not descend into linked folders by default, so
    // what lies behind a link stays out of the picture.
    if (it->is_symlink())
      m[rel] = "link:" + fs::read_symlink(it->path()).string();
    else if (it->is_directory())
      m[rel] = "dir";
    else
      m[rel] = "file:" + leer_todo(it->path());
  }
  return m;
}

// An in-memory store with short ways to fill it. Each helper stores its object and returns the
// hash that a parent needs, so trees are built from the leaves up.
struct Almacen {
  MemObjetoStore s;
  Hash blob(std::string_view t) { return s.put(Objeto{prueba::bytes(t), {}}); }
  Hash arbol(std::vector<EntradaArbol> e) { return s.put(format::grafo::objeto_arbol(std::move(e))); }
  // `sumas` are the sides and `restas` the bases; std::nullopt stands for a version in which the
  // entry does not exist. Callers in this test file pass one more side than bases: 2 and 1, or 3
  // and 2.
  Hash conflicto(std::vector<std::optional<TerminoConflicto>> sumas,
                 std::vector<std::optional<TerminoConflicto>> restas) {
    format::grafo::ValorConflictuado v;
    v.sumas = std::move(sumas);
    v.restas = std::move(restas);
    // The result is dereferenced unchecked, so this helper suits only values that objeto_conflicto
    // accepts. The malformed conflict in the Errores test is serialised directly instead.
    return s.put(*format::grafo::objeto_conflicto(v));
  }
  // Stores the text as a blob and returns it as a plain file version, already optional so that it
  // can stand in a list beside std::nullopt.
  std::optional<TerminoConflicto> t(std::string_view texto) {
    return TerminoConflicto{ModoEntrada::Archivo, blob(texto)};
  }
};

TEST(Materializar, IdaYVueltaByteABByte) {
  Dir d;
  prueba::escribir(d.ruta() / "src/a.txt", "hola\n");
  // The explicit length is needed because the content starts with a zero byte; taken as a C string
  // it would be empty.
  prueba::escribir(d.ruta() / "src/sub/b.bin", std::string("\0\xFF\x01", 3));
  prueba::escribir(d.ruta() / "vacio.txt", "");
  fs::create_directories(d.ruta() / "src/dir_vacio");
  // Ends 17 bytes past a multiple of kTamTrozo, so that the round trip also covers content
  // spanning more than two such lengths with a short rest.
  std::string grande(corla_object::kTamTrozo * 2 + 17, 'g');
  prueba::escribir(d.ruta() / "grande.dat", grande);
  MemObjetoStore s;
  auto h = corla_store::arbol_fs::construir_arbol(s, d.ruta());
  ASSERT_TRUE(h) << h.error().texto();
  // For a source folder X the target is X-copia/a/b beside it: outside the source, so neither
  // picture contains the other, and with parents that do not exist yet, so materializar_arbol has
  // to create them.
  fs::path destino = d.ruta().parent_path() / (d.ruta().filename().string() + "-copia/a/b");
  auto r = materializar_arbol(s, *h, destino);
  ASSERT_TRUE(r) << r.error().texto();
  // Compares kinds as well as bytes, so the empty folder and the empty file must come back too.
  EXPECT_EQ(foto(destino), foto(d.ruta()));
  // The copy lies outside the folder that `d` stands for, so it is removed here. Two parents up
  // from a/b is X-copia itself.
  fs::remove_all(destino.parent_path().parent_path());
}

// A link entry is written as an ordinary file whose content is the link's target text, hence
// "file:../lib" and not "link:" in the picture. Files in the target that the tree does not name
// are kept, and a tree without entries still yields its folder.
TEST(Materializar, EnlaceSeEscribeComoArchivoYLoAjenoQueda) {
  Almacen a;
  Dir d;
  prueba::escribir(d.ruta() / "ajeno.txt", "no me toques");
  Hash t = a.arbol(
      {entrada("lib", ModoEntrada::Enlace, a.blob("../lib")), entrada("e", ModoEntrada::Directorio, a.arbol({}))});
  ASSERT_TRUE(materializar_arbol(a.s, t, d.ruta()));
  EXPECT_EQ(foto(d.ruta()), (std::map<std::string, std::string>{
                                {"ajeno.txt", "file:no me toques"}, {"e", "dir"}, {"lib", "file:../lib"}}));
}

TEST(Materializar, EntradasEnConflicto) {
  Almacen a;
  Dir d;
  const std::string base = "fn a() -> i32 {\n    1\n}\n";
  std::string izq = base, der = base, der_otra = base;
  // The first "1" in the text is the function body, since "i32" contains none. The two sides
  // therefore change the same line, to 2 and to 3, and cannot be merged cleanly.
  izq.replace(izq.find("1"), 1, "2");
  der.replace(der.find("1"), 1, "3");
  const std::string limpia_base = "fn a() -> i32 {\n    1\n}\n\nfn b() -> i32 {\n    1\n}\n";
  std::string limpia_i = limpia_base, limpia_d = limpia_base;
  // find() hits the body of fn a and rfind() that of fn b, so each side changes a different
  // function. The replaced piece is five bytes long, four spaces and the digit.
  limpia_i.replace(limpia_i.find("    1"), 5, "    5");
  limpia_d.replace(limpia_d.rfind("    1"), 5, "    6");
  Hash t = a.arbol({
      entrada("a.rs", ModoEntrada::Conflicto, a.conflicto({a.t(izq), a.t(der)}, {a.t(base)})),
      entrada("limpio.rs", ModoEntrada::Conflicto, a.conflicto({a.t(limpia_i), a.t(limpia_d)}, {a.t(limpia_base)})),
      entrada("notas.txt", ModoEntrada::Conflicto, a.conflicto({a.t("izq\n"), a.t("der\n")}, {a.t("base\n")})),
      entrada("borrado.rs", ModoEntrada::Conflicto, a.conflicto({std::nullopt, a.t(der)}, {a.t(base)})),
      entrada("tres.rs", ModoEntrada::Conflicto, a.conflicto({a.t(izq), a.t(der), a.t("x")}, {a.t(base), a.t("y")})),
      entrada("no_utf8.txt", ModoEntrada::Conflicto, a.conflicto({a.t("a\xFF"), a.t("b")}, {a.t("c")})),
  });
  auto r = materializar_arbol(a.s, t, d.ruta());
  ASSERT_TRUE(r) << r.error().texto();
  // Only the presence of the three marks is checked for a.rs, so this test leaves open where the
  // blocks start and end around the function.
  std::string marcado = leer_todo(d.ruta() / "a.rs");
  EXPECT_NE(marcado.find("<<<<<<< izquierda\n"), std::string::npos) << marcado;
  EXPECT_NE(marcado.find("||||||| base\n"), std::string::npos) << marcado;
  EXPECT_NE(marcado.find(">>>>>>> derecha"), std::string::npos) << marcado;
  // A clean merge leaves no marks: the 5 comes from the left side and the 6 from the right.
  EXPECT_EQ(leer_todo(d.ruta() / "limpio.rs"), "fn a() -> i32 {\n    5\n}\n\nfn b() -> i32 {\n    6\n}\n");
  EXPECT_EQ(leer_todo(d.ruta() / "notas.txt"),
            "<<<<<<< izquierda\nizq\n||||||| base\nbase\n=======\nder\n>>>>>>> derecha\n");
  // One side lacks the entry, so the versions are written out whole, with "(sin entrada)" in place
  // of the missing one. The file is created even though one side deleted it.
  EXPECT_EQ(leer_todo(d.ruta() / "borrado.rs"),
            "<<<<<<< izquierda\n(sin entrada)\n||||||| base\n" + base + "=======\n" + der + ">>>>>>> derecha\n");
  // With five terms the order is the first side, then each base under its own base mark, then the
  // remaining sides, each after a "=======" line. "x" and "y" are stored without a final newline
  // and get one, so that the next mark starts a line.
  EXPECT_EQ(leer_todo(d.ruta() / "tres.rs"), "<<<<<<< izquierda\n" + izq + "||||||| base\n" + base +
                                                 "||||||| base\ny\n=======\n" + der + "=======\nx\n>>>>>>> derecha\n");
  // Storing the same bytes again gives the same hash, so this recovers the object id that the note
  // must show. One version that is not UTF-8 is replaced by its size and id; the other two, "b"
  // and "c", still appear as text.
  const std::string objeto = format::blake3::hex(*a.t("a\xFF").transform([](auto termino) { return termino.hash; }));
  EXPECT_EQ(leer_todo(d.ruta() / "no_utf8.txt"), "<<<<<<< izquierda\n(binario de 2 bytes, objeto " + objeto +
                                                     ")\n||||||| base\nc\n=======\nb\n>>>>>>> derecha\n");
}

// A conflict over a file with no dialect, or whose texts do not parse: a line merge,
// clean where the sides changed different lines, with labelled blocks where they changed
// the same ones; never one side alone.
TEST(Materializar, ConflictoSinDialectoSeFusionaPorLineas) {
  Almacen a;
  Dir d;
  struct CasoLineas {
    std::string nombre, base, izq, der, esperado;
  };
  const CasoLineas casos[] = {
      {"notas.txt", "a\nb\nc\nd\n", "A\nb\nc\nd\n", "a\nb\nc\nD\n", "A\nb\nc\nD\n"},
      {"LEEME", "uno\ndos\n", "uno\nDOS\n", "uno\n2\n",
       "uno\n<<<<<<< izquierda\nDOS\n||||||| base\ndos\n=======\n2\n>>>>>>> derecha\n"},
      {"roto.rs", "fn a( {\nx\n", "fn a( {\ny\n", "fn a( {\nz\n",
       "fn a( {\n<<<<<<< izquierda\ny\n||||||| base\nx\n=======\nz\n>>>>>>> derecha\n"},
  };
  std::vector<EntradaArbol> entradas;
  for (const auto& c : casos)
    entradas.push_back(entrada(c.nombre, ModoEntrada::Conflicto, a.conflicto({a.t(c.izq), a.t(c.der)}, {a.t(c.base)})));
  auto r = materializar_arbol(a.s, a.arbol(std::move(entradas)), d.ruta());
  ASSERT_TRUE(r) << r.error().texto();
  // Every case is an entry of one tree, written by a single call; the name says which one failed.
  for (const auto& c : casos) EXPECT_EQ(leer_todo(d.ruta() / c.nombre), c.esperado) << c.nombre;
}

// A version that is not a file (a directory against a file, either way) is never taken
// as text: the entry gets the note with a labelled block, not the directory's files.
TEST(Materializar, ConflictoArchivoContraDirectorioEscribeLaNota) {
  Almacen a;
  Dir d;
  Hash sub = a.arbol({entrada("dentro.txt", ModoEntrada::Archivo, a.blob("de dentro\n"))});
  const std::optional<TerminoConflicto> dir = TerminoConflicto{ModoEntrada::Directorio, sub};
  // The note identifies the directory by the hash of its tree, on one line that replaces the whole
  // version.
  const std::string nota_dir = "(directorio, árbol " + format::blake3::hex(sub) + ")\n";
  struct CasoDir {
    std::string nombre;
    std::vector<std::optional<TerminoConflicto>> sumas, restas;
    std::string esperado;
  };
  // The directory takes each place in turn: left side, right side and base. The second case also
  // has no base entry, so both kinds of note occur in one file.
  const CasoDir casos[] = {
      {"izq_dir", {dir, a.t("archivo\n")}, {a.t("base\n")},
       "<<<<<<< izquierda\n" + nota_dir + "||||||| base\nbase\n=======\narchivo\n>>>>>>> derecha\n"},
      {"der_dir", {a.t("archivo\n"), dir}, {std::nullopt},
       "<<<<<<< izquierda\narchivo\n||||||| base\n(sin entrada)\n=======\n" + nota_dir + ">>>>>>> derecha\n"},
      {"base_dir.txt", {a.t("l\n"), a.t("r\n")}, {dir},
       "<<<<<<< izquierda\nl\n||||||| base\n" + nota_dir + "=======\nr\n>>>>>>> derecha\n"},
  };
  std::vector<EntradaArbol> entradas;
  for (const auto& c : casos)
    entradas.push_back(entrada(c.nombre, ModoEntrada::Conflicto, a.conflicto(c.sumas, c.restas)));
  auto r = materializar_arbol(a.s, a.arbol(std::move(entradas)), d.ruta());
  ASSERT_TRUE(r) << r.error().texto();
  for (const auto& c : casos) {
    const std::string escrito = leer_todo(d.ruta() / c.nombre);
    EXPECT_EQ(escrito, c.esperado) << c.nombre;
    // "de dentro" is the content of the file inside the directory; finding it would mean that the
    // walk had expanded the directory into the text.
    EXPECT_EQ(escrito.find("de dentro"), std::string::npos) << c.nombre;
  }
}

// Covers names that are empty, that mean the folder itself or its parent, that hold a separator or
// a zero byte, and the two reserved folder names. The explicit length keeps the zero byte inside
// "a\0b".
TEST(Materializar, NombresInutilizablesNoSeEscriben) {
  const std::string malos[] = {"", ".", "..", "a/b", "../fuera", "a\\b", std::string("a\0b", 3), ".corla", ".git"};
  for (const auto& nombre : malos) {
    Almacen a;
    Dir d;
    // Not created beforehand, so an empty picture of the parent proves that the refused call made
    // no folder either.
    fs::path destino = d.ruta() / "destino";
    Hash t = a.arbol({entrada(nombre, ModoEntrada::Archivo, a.blob("x"))});
    auto r = materializar_arbol(a.s, t, destino);
    ASSERT_FALSE(r) << "nombre de " << nombre.size() << " bytes";
    EXPECT_EQ(r.error(), StoreError::objeto("nombre de entrada inutilizable como componente de ruta"));
    // Nothing beside or inside the target, which is not even created: every name is
    // checked before the first write.
    EXPECT_EQ(foto(d.ruta()), (std::map<std::string, std::string>{}));
    // Also below a subdirectory, which is not created either.
    Hash anidado = a.arbol({entrada("s", ModoEntrada::Directorio, t)});
    // Here the bad name sits one level down, under the valid name "s". Checking names folder by
    // folder while writing would already have created "s", so the whole tree has to be checked
    // first.
    EXPECT_FALSE(materializar_arbol(a.s, anidado, destino));
    EXPECT_EQ(foto(d.ruta()), (std::map<std::string, std::string>{}));
  }
}

// The links point out of the target to things the test can inspect. Following "lib" would
// overwrite ../x with the link text, and following "dir" would create a file in ../fuera.
TEST(Materializar, NuncaEscribeAtravesDeUnEnlace) {
  Almacen a;
  Dir d;
  fs::path destino = d.ruta() / "destino";
  prueba::escribir(d.ruta() / "x", "ORIGINAL");
  fs::create_directories(d.ruta() / "fuera");
  fs::create_directories(destino);
  fs::create_symlink("../x", destino / "lib");      // a tracked link already written out
  fs::create_symlink("../fuera", destino / "dir");  // a link where the tree has a directory

  // The link entry comes back as a file in place of the link; ../x stays as it was.
  Hash t = a.arbol({entrada("lib", ModoEntrada::Enlace, a.blob("../x"))});
  ASSERT_TRUE(materializar_arbol(a.s, t, destino));
  EXPECT_EQ(leer_todo(d.ruta() / "x"), "ORIGINAL");
  EXPECT_FALSE(fs::is_symlink(destino / "lib"));
  EXPECT_EQ(leer_todo(destino / "lib"), "../x");

  // A directory component that is a link stops the walk with an error naming the path.
  Hash t2 =
      a.arbol({entrada("dir", ModoEntrada::Directorio, a.arbol({entrada("f", ModoEntrada::Archivo, a.blob("f"))}))});
  auto r = materializar_arbol(a.s, t2, destino);
  ASSERT_FALSE(r);
  ASSERT_EQ(r.error().tipo(), StoreError::Tipo::Io);
  EXPECT_NE(r.error().texto().find("destino/dir"), std::string::npos) << r.error().texto();
  // An error alone is not enough: nothing may have gone through the link before the walk stopped.
  EXPECT_TRUE(fs::is_empty(d.ruta() / "fuera"));

  // A file where the tree has a directory, and a directory where it has a file.
  prueba::escribir(destino / "archivo", "a");
  fs::create_directories(destino / "carpeta");
  Hash t3 = a.arbol({entrada("archivo", ModoEntrada::Directorio, a.arbol({}))});
  auto r3 = materializar_arbol(a.s, t3, destino);
  ASSERT_FALSE(r3);
  EXPECT_NE(r3.error().texto().find("destino/archivo"), std::string::npos) << r3.error().texto();
  // "carpeta" is empty, yet it is still not replaced by the file: a change of kind between file
  // and folder is an error in both directions.
  Hash t4 = a.arbol({entrada("carpeta", ModoEntrada::Archivo, a.blob("c"))});
  auto r4 = materializar_arbol(a.s, t4, destino);
  ASSERT_FALSE(r4);
  EXPECT_NE(r4.error().texto().find("destino/carpeta"), std::string::npos) << r4.error().texto();
  EXPECT_EQ(leer_todo(destino / "archivo"), "a");
}

// Requires that new content arrives in a new file put under the old name. Truncating and rewriting
// the old file would change the bytes seen by its second name and by a reader that already has it
// open.
TEST(Materializar, CadaArchivoSeReemplazaEnteroSinEscribirSobreElViejo) {
  Almacen a;
  Dir d;
  fs::path destino = d.ruta() / "destino";
  fs::create_directories(destino);
  prueba::escribir(destino / "f.txt", "VIEJO");
  prueba::escribir(destino / "run.sh", "echo viejo\n");
  fs::permissions(destino / "run.sh", fs::perms(0750));
  // Another name of the user's file, and a reader that has it open: neither sees the
  // new bytes, nor ever a file cut short.
  fs::create_hard_link(destino / "f.txt", d.ruta() / "copia.txt");
  // Must be opened before the checkout and read after it: the stream keeps the old file, while
  // opening the name again would give the new one.
  std::ifstream abierto(destino / "f.txt", std::ios::binary);
  ASSERT_TRUE(abierto);

  Hash t = a.arbol({entrada("f.txt", ModoEntrada::Archivo, a.blob("NUEVO, MÁS LARGO")),
                    entrada("run.sh", ModoEntrada::Archivo, a.blob("echo nuevo\n"))});
  auto r = materializar_arbol(a.s, t, destino);
  ASSERT_TRUE(r) << r.error().texto();
  EXPECT_EQ(foto(destino), (std::map<std::string, std::string>{{"f.txt", "file:NUEVO, MÁS LARGO"},
                                                               {"run.sh", "file:echo nuevo\n"}}));
  EXPECT_EQ(leer_todo(d.ruta() / "copia.txt"), "VIEJO");
  std::ostringstream visto;
  visto << abierto.rdbuf();
  EXPECT_EQ(visto.str(), "VIEJO");
  // The tree keeps no permission bits: the old file's stay.
  EXPECT_EQ(fs::status(destino / "run.sh").permissions() & fs::perms::all, fs::perms(0750));
}

// Checks the exact shape of the name: the prefix, a process id from 1 to 2147483647, a dash and a
// number from 0 to 63, both in plain decimal without leading zeros or sign, and nothing after it.
// Anything else yields no id, so a user's file with a similar name is not taken for a temporary.
TEST(Materializar, NombreDeUnTemporalDeCheckout) {
  struct Caso {
    const char* nombre;
    std::optional<std::uint32_t> pid;
  };
  const Caso casos[] = {
      {".corla-checkout-123-0", 123},
      {".corla-checkout-1-63", 1},
      {".corla-checkout-2147483647-9", 2147483647u},
      {".corla-checkout-123-64", std::nullopt},          // never tried
      {".corla-checkout-0-0", std::nullopt},             // no process 0
      {".corla-checkout-0123-0", std::nullopt},          // leading zero
      {".corla-checkout-123-00", std::nullopt},
      {".corla-checkout-2147483648-0", std::nullopt},    // beyond a process id
      {".corla-checkout-123", std::nullopt},
      {".corla-checkout-123-", std::nullopt},
      {".corla-checkout--0", std::nullopt},
      {".corla-checkout-+12-0", std::nullopt},
      {".corla-checkout-12-0.txt", std::nullopt},
      {".corla-checkout-12-0-1", std::nullopt},
      {"x.corla-checkout-12-0", std::nullopt},
      {".corla-checkout-notas", std::nullopt},
  };
  for (const auto& c : casos) EXPECT_EQ(corla_store::arbol_fs::temporal_de_checkout(c.nombre), c.pid) << c.nombre;
}

// A process that has ended: its id is free until the system hands it out again.
pid_t proceso_terminado() {
  // The child leaves through _exit so that it does not run the test program's exit handlers or
  // flush copied buffers. Waiting for it matters: until it is reaped, an ended process still holds
  // its id and would look alive.
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int st = 0;
  ::waitpid(pid, &st, 0);
  return pid;
}

TEST(Materializar, QuitaLosTemporalesDeUnCheckoutQueYaNoCorreYNadaMas) {
  Almacen a;
  Dir d;
  const std::string muerto = std::to_string(proceso_terminado());
  // The parent of the test process stands for some other running process; its temporaries must be
  // left alone, like those under the test's own id.
  const std::string vivo = std::to_string(::getppid());
  const std::string propio = std::to_string(::getpid());
  // What a stopped checkout left, in the root and in a folder of the tree, beside what
  // only looks like it or belongs to a running process.
  for (const std::string& n : {".corla-checkout-" + muerto + "-0", "sub/.corla-checkout-" + muerto + "-3",
                               ".corla-checkout-" + vivo + "-0", ".corla-checkout-" + propio + "-1",
                               ".corla-checkout-0" + muerto + "-0", ".corla-checkout-" + muerto + "-0.bak",
                               "otra/.corla-checkout-" + muerto + "-0"})
    prueba::escribir(d.ruta() / n, "medio escrito");
  // The name alone is not enough: a folder and a dangling link with fully valid names and an ended
  // process id must both stay.
  fs::create_directories(d.ruta() / (".corla-checkout-" + muerto + "-1"));
  fs::create_symlink("ninguna", d.ruta() / (".corla-checkout-" + muerto + "-2"));
  Hash t = a.arbol({entrada("a.txt", ModoEntrada::Archivo, a.blob("a")),
                    entrada("sub", ModoEntrada::Directorio, a.arbol({entrada("b", ModoEntrada::Archivo, a.blob("b"))}))});
  ASSERT_TRUE(materializar_arbol(a.s, t, d.ruta()));
  // Missing from this picture are the "-0" file in the root and the "-3" file in "sub", the two
  // regular files of the ended process in folders that the walk visits.
  EXPECT_EQ(foto(d.ruta()), (std::map<std::string, std::string>{
                                {".corla-checkout-" + vivo + "-0", "file:medio escrito"},
                                {".corla-checkout-" + propio + "-1", "file:medio escrito"},
                                {".corla-checkout-0" + muerto + "-0", "file:medio escrito"},
                                {".corla-checkout-" + muerto + "-0.bak", "file:medio escrito"},
                                {".corla-checkout-" + muerto + "-1", "dir"},
                                {".corla-checkout-" + muerto + "-2", "link:ninguna"},
                                {"otra", "dir"},  // not a folder of the tree
                                {"otra/.corla-checkout-" + muerto + "-0", "file:medio escrito"},
                                {"a.txt", "file:a"},
                                {"sub", "dir"},
                                {"sub/b", "file:b"},
                            }));
}

// A signal that ends the process while a file is being written (here the write past the
// file size limit raises it, as a write can on any file) ends a checkout once that file is
// gone again: the folder holds what was written before, the user's files as they were,
// and no half-written file beside them.
TEST(Materializar, UnaSenalQueTerminaElProcesoNoDejaArchivosAMedias) {
  struct Caso {
    const char* que;
    std::string ruta;      // the file too large to write
    bool del_usuario;      // a file of the user's under that name already
    std::set<std::string> escritos;  // what stands complete before it, in walk order
  };
  // Four times the 1024-byte limit set in the child, while the other files have one byte and fit.
  // Only this file can raise the signal.
  const std::string grande(4096, 'g');
  const Caso casos[] = {
      {"nuevo, en la raíz", "m.dat", false, {"a.txt"}},
      {"sobre uno del usuario", "m.dat", true, {"a.txt"}},
      {"en una carpeta", "sub/m.dat", true, {"a.txt", "sub/b.txt"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    Almacen a;
    Dir d;
    const fs::path destino = d.ruta() / "destino";
    // "sub" exists in every case, so it is part of the picture taken beforehand, and creating it
    // cannot count as a change.
    fs::create_directories(destino / "sub");
    prueba::escribir(destino / "mio.txt", "lo mío");
    if (c.del_usuario) prueba::escribir(destino / c.ruta, "DEL USUARIO");
    const Hash archivo = a.blob(grande);
    // The large file goes either into "sub" after b.txt or into the root before "sub". In the root
    // cases the walk therefore ends before it reaches sub/b.txt, which is why only a.txt is
    // expected there.
    const Hash sub = c.ruta.starts_with("sub/")
                         ? a.arbol({entrada("b.txt", ModoEntrada::Archivo, a.blob("b")),
                                    entrada("m.dat", ModoEntrada::Archivo, archivo)})
                         : a.arbol({entrada("b.txt", ModoEntrada::Archivo, a.blob("b"))});
    std::vector<EntradaArbol> raiz{entrada("a.txt", ModoEntrada::Archivo, a.blob("a"))};
    if (!c.ruta.starts_with("sub/")) raiz.push_back(entrada("m.dat", ModoEntrada::Archivo, archivo));
    raiz.push_back(entrada("sub", ModoEntrada::Directorio, sub));
    // Comes after the large file in every case and must never appear.
    raiz.push_back(entrada("z.txt", ModoEntrada::Archivo, a.blob("z")));
    const Hash t = a.arbol(std::move(raiz));
    // Taken once the user's files are in place and before the fork, so it holds what has to
    // survive unchanged.
    std::map<std::string, std::string> antes = foto(destino);

    // The checkout runs in a child because the signal ends the process and the size limit cannot
    // be raised again; the test process keeps neither effect. The child has its own copy of the
    // in-memory store.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::signal(SIGXFSZ, SIG_DFL);
      const rlimit limite{1024, 1024};
      // 125 means that the limit could not be set, 0 or 3 that the checkout returned. All are
      // normal exits, so the WIFSIGNALED check below fails on them and prints the status.
      if (::setrlimit(RLIMIT_FSIZE, &limite) != 0) ::_exit(125);
      ::_exit(materializar_arbol(a.s, t, destino) ? 0 : 3);
    }
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(st)) << st;
    // Whatever cleans up must still let the process end by the original signal, so that a parent
    // sees the true cause.
    EXPECT_EQ(WTERMSIG(st), SIGXFSZ);
    // Everything before the file complete, the rest not begun, nothing else new.
    std::map<std::string, std::string> esperado = antes;
    // The content is derived from the path: "a" for a.txt and "b" for anything else. A new case
    // with other files needs this line changed as well.
    for (const auto& e : c.escritos) esperado[e] = "file:" + std::string(e == "a.txt" ? "a" : "b");
    // A leftover temporary would show up as an extra key, and a damaged user's file as different
    // content under m.dat.
    EXPECT_EQ(foto(destino), esperado);
  }
}

// Opening a FIFO can wait until another process opens the other end, and here none does. The walk
// has to answer with an error instead; if it did open the FIFO, the test would hang rather than
// fail.
TEST(Materializar, FifoEnElLugarDeUnArchivoNoBloquea) {
  Almacen a;
  Dir d;
  ASSERT_EQ(::mkfifo((d.ruta() / "f").c_str(), 0600), 0);
  auto r = materializar_arbol(a.s, a.arbol({entrada("f", ModoEntrada::Archivo, a.blob("x"))}), d.ruta());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().tipo(), StoreError::Tipo::Io);
}

TEST(Materializar, Errores) {
  Almacen a;
  Dir d;
  // A hash under which nothing is stored; it plays the absent object in each kind of entry.
  Hash fantasma{};
  fantasma.fill(5);
  struct Caso {
    Hash arbol;
    StoreError error;
  };
  // Two sides and no base make an even number of terms, which breaks the odd-count rule. It is
  // stored in serialised form so that the walk is what meets it.
  format::grafo::ValorConflictuado par;
  par.sumas = {std::nullopt, std::nullopt};
  // A tree cannot contain its own real hash, so the cycle needs a made-up key. The walk must end
  // with a hash mismatch instead of descending forever.
  Hash ciclo{};
  ciclo.fill(0xC1);
  a.s.put_con_hash(ciclo, format::grafo::objeto_arbol({entrada("d", ModoEntrada::Directorio, ciclo)}));
  // The message depends on the kind of entry: the same absent hash is reported differently for a
  // file, a link, a conflict and a directory. A link's target must also be UTF-8, while a file's
  // content may be any bytes.
  const Caso casos[] = {
      {fantasma, StoreError::objeto("árbol ausente en el store")},
      {a.arbol({entrada("f", ModoEntrada::Archivo, fantasma)}), StoreError::objeto("blob de archivo ausente")},
      {a.arbol({entrada("l", ModoEntrada::Enlace, fantasma)}), StoreError::objeto("blob de symlink ausente")},
      {a.arbol({entrada("l", ModoEntrada::Enlace, a.blob("\xFF"))}),
       StoreError::objeto("destino de symlink no es UTF-8")},
      {a.arbol({entrada("c", ModoEntrada::Conflicto, fantasma)}), StoreError::objeto("objeto de conflicto ausente")},
      {a.arbol({entrada("c", ModoEntrada::Conflicto, a.s.put(Objeto{par.serializar(), {}}))}),
       StoreError::objeto("conflicto :: invariante impar violado")},
      {a.arbol({entrada("s", ModoEntrada::Directorio, fantasma)}), StoreError::objeto("árbol ausente en el store")},
      {ciclo, StoreError::hash_mismatch()},
  };
  int k = 0;
  for (const auto& c : casos) {
    // Each case gets its own target folder, so that nothing a failed call leaves can affect the
    // next.
    auto r = materializar_arbol(a.s, c.arbol, d.ruta() / std::to_string(k));
    ASSERT_FALSE(r) << "caso " << k;
    EXPECT_EQ(r.error(), c.error) << "caso " << k;
    ++k;
  }
}

}  // namespace materializar_prueba
