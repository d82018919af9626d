// Building trees from directories: kinds, order, filter, special files, lossy names,
// the snapshot cache and its reuse rule, and failures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>

#include "corla_store/arbol_fs.hpp"
#include "corla_store/objeto_store.hpp"
#include "format/grafo.hpp"
#include "prueba.hpp"

namespace {

using corla_object::MemObjetoStore;
using corla_object::Objeto;
using corla_store::arbol_bytes::MemArbolBytes;
using corla_store::arbol_fs::ConteoSnapshot;
using corla_store::arbol_fs::construir_arbol;
using corla_store::arbol_fs::construir_arbol_cacheado;
using corla_store::arbol_fs::construir_arbol_filtrado;
using corla_store::arbol_fs::Hash;
using corla_store::error::StoreError;
using corla_store::snapshot_cache_store::EntradaCache;
using corla_store::snapshot_cache_store::KardoSnapshotCacheStore;
using format::grafo::EntradaArbol;
using format::grafo::ModoEntrada;
namespace fs = std::filesystem;

// Computes the hash of a leaf object without storing it, so a test can also ask a store whether it
// holds content that should never have reached it. It stands for files small enough to be one
// object; ArchivoGrandeSeTrocea takes its expected hash from insertar_archivo instead.
Hash blob(std::string_view s) { return corla_object::hash_objeto(Objeto{prueba::bytes(s), {}}); }

EntradaArbol ent(std::string n, ModoEntrada m, Hash h) { return {format::Texto::de_confianza(std::move(n)), m, h}; }

// Gives the hash a tree with these entries should have, again without a store. Callers list the
// entries in name order, and a subdirectory's hash has to be computed before the parent that names
// it.
Hash arbol(std::vector<EntradaArbol> e) { return corla_object::hash_objeto(format::grafo::objeto_arbol(std::move(e))); }

// Sets access and modification time alike, on a link itself rather than its target. The call also
// moves the file's status-change time to the present, which no caller can set back; the cache
// tests rely on that. It returns void because ASSERT_EQ needs it, so a failure here leaves this
// helper but not the calling test.
void fijar_mtime(const fs::path& p, std::int64_t seg, long ns) {
  struct timespec t[2];
  t[0].tv_sec = static_cast<time_t>(seg);
  t[0].tv_nsec = ns;
  t[1] = t[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, AT_SYMLINK_NOFOLLOW), 0);
}

// The cache entry `e` of the file at `p`, with that file's device, inode and
// status-change time.
EntradaCache de_archivo(EntradaCache e, const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  e.dispositivo = static_cast<std::uint64_t>(st.st_dev);
  e.inodo = static_cast<std::uint64_t>(st.st_ino);
  // Seconds and nanoseconds are joined into one unsigned count: 1'700'000'000 s and 5 ns give
  // 1'700'000'000'000'000'005. The seconds are widened to 64 bits before multiplying.
  e.cambiado_ns = static_cast<std::uint64_t>(st.st_ctim.tv_sec) * 1'000'000'000u +
                  static_cast<std::uint64_t>(st.st_ctim.tv_nsec);
  return e;
}

// A filter returns true for a name to leave out, so this one keeps everything.
const auto nada = [](std::string_view) { return false; };
// Compares the bare entry name, not its path, so the same two names match at whatever depth they
// appear.
const auto sin_git = [](std::string_view n) { return n == ".git" || n == ".corla"; };

TEST(ArbolFs, DirectorioVacio) {
  prueba::DirTemporal d;
  MemObjetoStore s;
  auto a = construir_arbol(s, d.ruta());
  auto b = construir_arbol(s, d.ruta());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(*a, arbol({}));
  // The second build arrives at the same empty tree, and an object with the same hash is not
  // counted twice.
  EXPECT_EQ(s.size(), 1u);
}

TEST(ArbolFs, ClasesOrdenYContenido) {
  prueba::DirTemporal d;
  const auto& r = d.ruta();
  prueba::escribir(r / "b.txt", "bee");
  prueba::escribir(r / "a.txt", "aa");
  prueba::escribir(r / "src" / "z.rs", "fn z() {}");
  fs::create_directory(r / "vacio");
  // The target is the relative text "src". The tree must hold that text as the link's content, and
  // the directory it points to must not be walked a second time through the link.
  fs::create_directory_symlink("src", r / "enlace");

  MemObjetoStore s;
  auto h = construir_arbol(s, r);
  ASSERT_TRUE(h) << h.error().texto();
  Hash sub = arbol({ent("z.rs", ModoEntrada::Archivo, blob("fn z() {}"))});
  Hash esperado = arbol({
      ent("a.txt", ModoEntrada::Archivo, blob("aa")),
      ent("b.txt", ModoEntrada::Archivo, blob("bee")),
      ent("enlace", ModoEntrada::Enlace, blob("src")),
      ent("src", ModoEntrada::Directorio, sub),
      ent("vacio", ModoEntrada::Directorio, arbol({})),
  });
  EXPECT_EQ(*h, esperado);
  auto leido = corla_object::leer_arbol(s, *h);
  // The outer check is that the read succeeded, the inner one that the store had the tree.
  ASSERT_TRUE(leido && *leido);
  std::vector<std::string> nombres;
  for (const auto& e : (*leido)->entradas) nombres.push_back(e.nombre.str());
  EXPECT_EQ(nombres, (std::vector<std::string>{"a.txt", "b.txt", "enlace", "src", "vacio"}));
  EXPECT_EQ(corla_object::leer_archivo(s, blob("fn z() {}")), prueba::bytes("fn z() {}"));
}

TEST(ArbolFs, ArchivoGrandeSeTrocea) {
  prueba::DirTemporal d;
  // One byte past the chunk size is the smallest file that no longer fits in a single chunk.
  std::string grande(corla_object::kTamTrozo + 1, 'x');
  prueba::escribir(d.ruta() / "g", grande);
  MemObjetoStore s;
  auto h = construir_arbol(s, d.ruta());
  ASSERT_TRUE(h);
  // The expected hash is made in a separate store. The read from `s` below therefore succeeds only
  // if the walk itself stored the file's pieces.
  MemObjetoStore solo;
  Hash hg = corla_store::objeto_store::insertar_archivo(solo, prueba::bytes(grande));
  EXPECT_EQ(*h, arbol({ent("g", ModoEntrada::Archivo, hg)}));
  EXPECT_EQ(corla_object::leer_archivo(s, hg)->size(), grande.size());
}

TEST(ArbolFs, FiltroEnCadaNivel) {
  prueba::DirTemporal d;
  const auto& r = d.ruta();
  prueba::escribir(r / ".git" / "HEAD", "ref");
  prueba::escribir(r / "sub" / ".git" / "x", "y");
  prueba::escribir(r / "sub" / "k", "k");
  prueba::escribir(r / ".corla" / "keypair", "secreto");
  MemObjetoStore s;
  auto h = construir_arbol_filtrado(s, r, sin_git);
  ASSERT_TRUE(h);
  EXPECT_EQ(*h, arbol({ent("sub", ModoEntrada::Directorio, arbol({ent("k", ModoEntrada::Archivo, blob("k"))}))}));
  // An excluded file must not be read into the store at all; leaving it out of the tree while
  // keeping its bytes would still fail here.
  EXPECT_FALSE(s.contains(blob("secreto")));
  EXPECT_FALSE(s.contains(blob("ref")));
}

TEST(ArbolFs, ElTemporalDeUnCheckoutNoSeToma) {
  prueba::DirTemporal d;
  const auto& r = d.ruta();
  prueba::escribir(r / "a", "a");
  prueba::escribir(r / ".corla-checkout-4242-0", "medio escrito");
  prueba::escribir(r / "sub" / ".corla-checkout-7-63", "medio escrito");
  prueba::escribir(r / "sub" / ".corla-checkout-7-64", "mío");  // not the form
  // No filter is passed to the build below, so skipping these names is the builder's own rule. It
  // holds in subdirectories too, and a name just outside the form, 7-64, stays an ordinary file.
  MemObjetoStore s;
  const Hash esperado =
      arbol({ent("a", ModoEntrada::Archivo, blob("a")),
             ent("sub", ModoEntrada::Directorio, arbol({ent(".corla-checkout-7-64", ModoEntrada::Archivo, blob("mío"))}))});
  auto h = construir_arbol(s, r);
  ASSERT_TRUE(h) << h.error().texto();
  EXPECT_EQ(*h, esperado);
  EXPECT_FALSE(s.contains(blob("medio escrito")));
}

TEST(ArbolFs, FifoYSocketSeOmitenSinBloquear) {
  prueba::DirTemporal d;
  const auto& r = d.ruta();
  prueba::escribir(r / "a", "a");
  // Opening a FIFO for reading waits until a writer appears, and none ever does here. A walk that
  // opened entries before looking at their kind would hang this test.
  ASSERT_EQ(::mkfifo((r / "tuberia").c_str(), 0600), 0);
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  struct sockaddr_un dir {};
  dir.sun_family = AF_UNIX;
  std::string p = (r / "enchufe").string();
  // The socket path lives in a fixed array. A strictly smaller size leaves room for the final
  // zero, which the `{}` initialisation already put there.
  ASSERT_LT(p.size(), sizeof dir.sun_path);
  std::copy(p.begin(), p.end(), dir.sun_path);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&dir), sizeof dir), 0);

  Hash esperado = arbol({ent("a", ModoEntrada::Archivo, blob("a"))});
  MemObjetoStore s;
  auto h = construir_arbol(s, r);
  ASSERT_TRUE(h) << h.error().texto();
  EXPECT_EQ(*h, esperado);
  KardoSnapshotCacheStore cache(std::make_shared<MemArbolBytes>());
  auto c = construir_arbol_cacheado(s, cache, r, nada);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->first, esperado);
  // The counts are files read, then files taken from the cache. One file was read, and the FIFO
  // and the socket add to neither.
  EXPECT_EQ(c->second, (ConteoSnapshot{1, 0, {}}));
  EXPECT_EQ(*cache.get("tuberia"), std::nullopt);
  ::close(sock);
}

TEST(ArbolFs, NombresNoUtf8) {
  prueba::DirTemporal d;
  const auto& r = d.ruta();
  prueba::escribir(r / "b\xff", "uno");
  MemObjetoStore s;
  auto h = construir_arbol(s, r);
  ASSERT_TRUE(h);
  // The byte 0xFF cannot occur in UTF-8, so it becomes U+FFFD, written EF BF BD. The stored name
  // thus differs from the one on disk.
  EXPECT_EQ(*h, arbol({ent("b\xEF\xBF\xBD", ModoEntrada::Archivo, blob("uno"))}));

  // Two names that read the same once made UTF-8 are refused, naming the path.
  prueba::escribir(r / "sub" / "a\xfe", "1");
  // The names a\xfe and a\xff are distinct on disk, but both turn into "a" plus U+FFFD, and a tree
  // cannot hold two entries with one name.
  prueba::escribir(r / "sub" / "a\xff", "2");
  auto e = construir_arbol(s, r);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().tipo(), StoreError::Tipo::Io);
  EXPECT_NE(e.error().texto().find("sub/a\xEF\xBF\xBD"), std::string::npos) << e.error().texto();
  // Excluding one of them by its (lossy) name does not help the other: both read the same.
  auto f = construir_arbol_filtrado(s, r, [](std::string_view n) { return n == "sub"; });
  // This filter drops the whole of `sub`, so the walk never meets the clashing pair and the build
  // succeeds with the file in the root.
  EXPECT_TRUE(f);
}

// A name legal on disk that a checkout could not write back (a backslash) is refused,
// naming the path, at any depth and also below a directory that is otherwise fine; with
// it gone the same folder builds and checks out.
TEST(ArbolFs, NombreQueNoSePodriaSacarSeRechaza) {
  struct Caso {
    std::string rel;        // the file written
    std::string rechazado;  // the path the error names
  };
  // The two paths differ when a directory is at fault: for "sub\\dir/f.txt" the error stops at
  // "sub\\dir" and never gets to the file inside.
  const std::vector<Caso> casos = {{"a\\b.txt", "a\\b.txt"},
                                   {"sub/a\\b.txt", "sub/a\\b.txt"},
                                   {"sub\\dir/f.txt", "sub\\dir"},
                                   {"\\", "\\"}};
  for (const auto& [rel, rechazado] : casos) {
    SCOPED_TRACE(rel);
    prueba::DirTemporal d;
    const auto& r = d.ruta();
    prueba::escribir(r / "bien.txt", "uno");
    prueba::escribir(r / rel, "dos");
    MemObjetoStore s;
    auto e = construir_arbol(s, r);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().tipo(), StoreError::Tipo::Io);
    // The path must close the message and include the root, so a bare file name or trailing text
    // would fail.
    EXPECT_TRUE(e.error().texto().ends_with(r.string() + "/" + rechazado)) << e.error().texto();
    // Removes the first path component. On POSIX a backslash is an ordinary character, so
    // "sub\\dir/f.txt" loses "sub\\dir", while "sub/a\\b.txt" loses all of `sub`. Only bien.txt is
    // left for the second build.
    fs::remove_all(r / fs::path(rel).begin()->string());
    auto h = construir_arbol(s, r);
    ASSERT_TRUE(h) << h.error().texto();
    prueba::DirTemporal fuera;
    ASSERT_TRUE(corla_store::arbol_fs::materializar_arbol(s, *h, fuera.ruta() / "co"));
    EXPECT_EQ(prueba::leer(fuera.ruta() / "co" / "bien.txt"), "uno");
  }
}

TEST(ArbolFs, CacheClavesReusoYReescritura) {
  prueba::DirTemporal d;
  const auto& r = d.ruta();
  prueba::escribir(r / "a.txt", "hola");
  prueba::escribir(r / "src" / "a.txt", "chau");
  fs::create_symlink("a.txt", r / "l");
  // An old modification time is what makes the entry reusable on the next walk; a file left with
  // its fresh time would be read again each time. The odd nanoseconds show that the cache keeps
  // full precision.
  fijar_mtime(r / "a.txt", 1'700'000'000, 5);
  fijar_mtime(r / "src" / "a.txt", 1'700'000'001, 6);

  MemObjetoStore s;
  auto arbol_cache = std::make_shared<MemArbolBytes>();
  KardoSnapshotCacheStore cache(arbol_cache);
  auto uno = construir_arbol_cacheado(s, cache, r, nada);
  ASSERT_TRUE(uno) << uno.error().texto();
  EXPECT_EQ(uno->second, (ConteoSnapshot{3, 0, {}}));  // two files and the link
  EXPECT_EQ(uno->first, *construir_arbol(s, r));
  // The entry holds modification time in nanoseconds, size, mode and content hash; de_archivo adds
  // the device, inode and status-change time. Here "hola" gives size 4.
  EXPECT_EQ(**cache.get("a.txt"), de_archivo({1'700'000'000'000'000'005ull, 4, 0, blob("hola")}, r / "a.txt"));
  EXPECT_EQ(**cache.get("src/a.txt"),
            de_archivo({1'700'000'001'000'000'006ull, 4, 0, blob("chau")}, r / "src" / "a.txt"));
  EXPECT_EQ(arbol_cache->entradas().size(), 2u);  // links are not cached

  auto dos = construir_arbol_cacheado(s, cache, r, nada);
  ASSERT_TRUE(dos);
  EXPECT_EQ(dos->first, uno->first);
  // The link is read on every walk as it has no cache entry, and the two files are reused.
  EXPECT_EQ(dos->second, (ConteoSnapshot{1, 2, {}}));

  // Rewritten in place with the same size and its time put back: the status-change time
  // moved, so the file is read again, as a build without the cache reads it.
  prueba::escribir(r / "a.txt", "HOLA");
  fijar_mtime(r / "a.txt", 1'700'000'000, 5);
  auto tres = construir_arbol_cacheado(s, cache, r, nada);
  ASSERT_TRUE(tres);
  // The build without the cache is the reference: whatever the cache decides, both must give the
  // same tree.
  EXPECT_EQ(tres->first, *construir_arbol(s, r));
  EXPECT_NE(tres->first, uno->first);
  // The two reads are a.txt and the link; src/a.txt is still reused.
  EXPECT_EQ(tres->second, (ConteoSnapshot{2, 1, {}}));
  EXPECT_EQ(**cache.get("a.txt"), de_archivo({1'700'000'000'000'000'005ull, 4, 0, blob("HOLA")}, r / "a.txt"));

  // Touched: read again, new time in the cache.
  fijar_mtime(r / "a.txt", 1'750'000'000, 0);
  auto cuatro = construir_arbol_cacheado(s, cache, r, nada);
  ASSERT_TRUE(cuatro);
  EXPECT_EQ(cuatro->second, (ConteoSnapshot{2, 1, {}}));
  EXPECT_EQ(**cache.get("a.txt"), de_archivo({1'750'000'000'000'000'000ull, 4, 0, blob("HOLA")}, r / "a.txt"));
  // Times serve the cache alone and are not part of the tree, so touching a file does not change
  // the root hash.
  EXPECT_EQ(cuatro->first, tres->first);
}

TEST(ArbolFs, CacheNoTomaElArchivoDeOtraCarpetaConLaMismaRuta) {
  // Two working folders share one repository's cache; a file of the same relative path,
  // size and time in each is still two files.
  prueba::DirTemporal d;
  MemObjetoStore s;
  auto arbol_cache = std::make_shared<MemArbolBytes>();
  KardoSnapshotCacheStore cache(arbol_cache);
  // The text is both the folder's name and the file's content. Both words have three bytes, so the
  // two files agree in path, size and time and differ in identity and content.
  for (std::string_view texto : {"izq", "der"}) {
    fs::path carpeta = d.ruta() / texto;
    prueba::escribir(carpeta / "sub" / "f.txt", texto);
    fijar_mtime(carpeta / "sub" / "f.txt", 1'700'000'000, 7);
    auto r = construir_arbol_cacheado(s, cache, carpeta, nada);
    ASSERT_TRUE(r) << r.error().texto();
    EXPECT_EQ(r->first, arbol({ent("sub", ModoEntrada::Directorio,
                                   arbol({ent("f.txt", ModoEntrada::Archivo, blob(texto))}))})) << texto;
    // The second folder finds the first one's entry under the key "sub/f.txt", must refuse it, and
    // then replaces it with its own. That is why "der" hits afterwards.
    EXPECT_EQ(r->second, (ConteoSnapshot{1, 0, {}})) << texto;
  }
  // The folder itself, unchanged, still hits.
  auto otra_vez = construir_arbol_cacheado(s, cache, d.ruta() / "der", nada);
  ASSERT_TRUE(otra_vez);
  EXPECT_EQ(otra_vez->second, (ConteoSnapshot{0, 1, {}}));
  // An entry written before the device and inode were kept is read again, not trusted.
  codec::Bytes sin_identidad = codec::codificar(EntradaCache{1'700'000'000'000'000'007ull, 3, 0, blob("izq")});
  // Goes straight to the byte store to plant the entry. It has the right time and size but names
  // the content of "izq", whose blob is in `s`, so trusting it would put the wrong file in the
  // tree, and the comparison with `otra_vez` would fail.
  ASSERT_TRUE(arbol_cache->insert(prueba::bytes("sub/f.txt"), sin_identidad));
  auto vieja = construir_arbol_cacheado(s, cache, d.ruta() / "der", nada);
  ASSERT_TRUE(vieja);
  EXPECT_EQ(vieja->second, (ConteoSnapshot{1, 0, {}}));
  EXPECT_EQ(vieja->first, otra_vez->first);
}

TEST(ArbolFs, CacheSinElBlobEnElAlmacenNoCuenta) {
  prueba::DirTemporal d;
  prueba::escribir(d.ruta() / "f", "contenido");
  KardoSnapshotCacheStore cache(std::make_shared<MemArbolBytes>());
  MemObjetoStore antes;
  auto uno = construir_arbol_cacheado(antes, cache, d.ruta(), nada);
  ASSERT_TRUE(uno);

  // The objects are gone (as after a collection) while the cache still names them.
  MemObjetoStore despues;
  auto dos = construir_arbol_cacheado(despues, cache, d.ruta(), nada);
  ASSERT_TRUE(dos);
  EXPECT_EQ(dos->second, (ConteoSnapshot{1, 0, {}}));
  EXPECT_EQ(dos->first, uno->first);
  EXPECT_TRUE(despues.contains(blob("contenido")));
  // The objects reachable from the root and the objects stored must be equal in number, so the
  // rebuild left no stray object behind.
  EXPECT_EQ(corla_object::alcanzables(despues, std::vector<Hash>{dos->first}).size(), despues.size());
}

// A file written just now could change again within the same tick of the file clock
// after the walk read it, keeping its size and times: its entry vouches for nothing, and
// the next walk reads it again, until its times are old.
TEST(ArbolFs, CacheNoFiaDeUnArchivoRecien) {
  prueba::DirTemporal d;
  const fs::path f = d.ruta() / "f.txt";
  prueba::escribir(f, "uno");
  MemObjetoStore s;
  KardoSnapshotCacheStore cache(std::make_shared<MemArbolBytes>());
  for (int i = 0; i < 2; ++i) {
    auto r = construir_arbol_cacheado(s, cache, d.ruta(), nada);
    ASSERT_TRUE(r) << r.error().texto();
    EXPECT_EQ(r->second, (ConteoSnapshot{1, 0, {}})) << i;
    // Zero in the status-change field marks an entry that cannot vouch for its file. The entry is
    // still written, but the second pass reads the file again.
    EXPECT_EQ((**cache.get("f.txt")).cambiado_ns, 0u) << i;
  }
  fijar_mtime(f, 1'700'000'000, 0);
  auto leido = construir_arbol_cacheado(s, cache, d.ruta(), nada);
  ASSERT_TRUE(leido);
  // Ageing the file is not enough for a hit: the stored entry still carries the zero. This walk
  // reads once more and writes a full entry, which the next walk can reuse.
  EXPECT_EQ(leido->second, (ConteoSnapshot{1, 0, {}}));
  EXPECT_EQ(**cache.get("f.txt"), de_archivo({1'700'000'000'000'000'000ull, 3, 0, blob("uno")}, f));
  auto reusado = construir_arbol_cacheado(s, cache, d.ruta(), nada);
  ASSERT_TRUE(reusado);
  EXPECT_EQ(reusado->second, (ConteoSnapshot{0, 1, {}}));
  EXPECT_EQ(reusado->first, leido->first);
}

TEST(ArbolFs, CacheConModoDistintoNoCuenta) {
  prueba::DirTemporal d;
  prueba::escribir(d.ruta() / "f", "x");
  fijar_mtime(d.ruta() / "f", 10, 0);
  MemObjetoStore s;
  KardoSnapshotCacheStore cache(std::make_shared<MemArbolBytes>());
  ASSERT_TRUE(construir_arbol_cacheado(s, cache, d.ruta(), nada));
  // Everything but the mode stays as the walk wrote it, so the mode alone can cause the refusal.
  auto e = **cache.get("f");
  e.modo = 1;
  ASSERT_TRUE(cache.put("f", e));
  auto r = construir_arbol_cacheado(s, cache, d.ruta(), nada);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->second, (ConteoSnapshot{1, 0, {}}));
  // Reading the file again also repairs the entry, putting mode 0 back.
  EXPECT_EQ((**cache.get("f")).modo, 0);
}

TEST(ArbolFs, TiempoAnteriorAlEpochNoUsaLaCache) {
  prueba::DirTemporal d;
  prueba::escribir(d.ruta() / "viejo", "v");
  // This is 100 seconds before 1970. The cache counts time in unsigned nanoseconds, where a
  // negative value has no place, so such a file is read on each walk and gets no entry.
  fijar_mtime(d.ruta() / "viejo", -100, 0);
  MemObjetoStore s;
  auto arbol_cache = std::make_shared<MemArbolBytes>();
  KardoSnapshotCacheStore cache(arbol_cache);
  for (int i = 0; i < 2; ++i) {
    auto r = construir_arbol_cacheado(s, cache, d.ruta(), nada);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->second, (ConteoSnapshot{1, 0, {}}));
  }
  EXPECT_TRUE(arbol_cache->entradas().empty());
}

TEST(ArbolFs, Fallos) {
  prueba::DirTemporal d;
  MemObjetoStore s;
  auto no = construir_arbol(s, d.ruta() / "no-existe");
  ASSERT_FALSE(no);
  EXPECT_EQ(no.error().tipo(), StoreError::Tipo::Io);

  prueba::escribir(d.ruta() / "sub" / "f", "x");
  // The cache store's error ends the build unchanged, also from a subdirectory.
  auto malo = std::make_shared<prueba::ArbolQueFalla>();
  // Refuses every insert. The file to be cached lies in `sub`, so the error has to travel up
  // through the recursion to the caller.
  malo->falla_insert = [](codec::ByteView) { return true; };
  KardoSnapshotCacheStore cache(malo);
  auto r = construir_arbol_cacheado(s, cache, d.ruta(), nada);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().texto(), prueba::ArbolQueFalla::error().texto());
  // A damaged cache entry too.
  auto arbol_cache = std::make_shared<MemArbolBytes>();
  // A single byte under the file's exact key is not a complete entry. Unlike a stale entry, which
  // just causes a new read, one that cannot be decoded ends the build.
  ASSERT_TRUE(arbol_cache->insert(prueba::bytes("sub/f"), codec::Bytes{1}));
  KardoSnapshotCacheStore roto(arbol_cache);
  auto r2 = construir_arbol_cacheado(s, roto, d.ruta(), nada);
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error(), StoreError::objeto("caché de snapshot corrupta"));

  // Root can read a file whatever its permission bits say, so this case means something only for
  // other users.
  if (::geteuid() != 0) {
    fs::permissions(d.ruta() / "sub" / "f", fs::perms::none);
    auto r3 = construir_arbol(s, d.ruta());
    ASSERT_FALSE(r3);
    EXPECT_EQ(r3.error().tipo(), StoreError::Tipo::Io);
    fs::permissions(d.ruta() / "sub" / "f", fs::perms::owner_all);
  }
}

// An OS error inside the folder names the entry it happened on, relative to the root.
// Descriptors run out (a low limit in a child process) while opening nested folders.
TEST(ArbolFs, ElErrorDelSistemaNombraLaRuta) {
  prueba::DirTemporal d;
  fs::path hondo = d.ruta();
  // Makes n0/n1/.../n11, twelve levels, far more than the few descriptors the child is allowed.
  for (int i = 0; i < 12; ++i) hondo /= "n" + std::to_string(i);
  prueba::escribir(hondo / "f", "x");
  int tubo[2];
  ASSERT_EQ(::pipe(tubo), 0);
  // The limit applies to a whole process, so it is lowered in a child and the test runner keeps
  // its own descriptors.
  pid_t hijo = ::fork();
  ASSERT_NE(hijo, -1);
  if (hijo == 0) {
    ::close(tubo[0]);
    // New descriptors take the lowest free number: room for three more, while the walk
    // keeps one per level.
    int libre = ::dup(0);
    ::close(libre);
    // The limit is one above the highest descriptor number allowed. If `libre` is 5 the limit is
    // 8, and 5, 6 and 7 can still be opened.
    rlimit lim{static_cast<rlim_t>(libre + 3), static_cast<rlim_t>(libre + 3)};
    ::setrlimit(RLIMIT_NOFILE, &lim);
    MemObjetoStore s;
    auto r = construir_arbol(s, d.ruta());
    // The text goes to the parent through the pipe. The child then leaves with _exit, so it runs
    // neither gtest's shutdown nor the destructor of `d`, which belong to the parent.
    std::string texto = r ? std::string("ok") : r.error().texto();
    ::_exit(::write(tubo[1], texto.data(), texto.size()) == static_cast<ssize_t>(texto.size()) ? 0 : 1);
  }
  ::close(tubo[1]);
  std::string texto;
  char buf[512];
  // Reads until end of file, which comes only when no write end is open; hence the parent closes
  // its own copy first. Draining the pipe before waitpid also means the child cannot get stuck on
  // a full one.
  for (ssize_t n; (n = ::read(tubo[0], buf, sizeof buf)) > 0;) texto.append(buf, static_cast<std::size_t>(n));
  ::close(tubo[0]);
  int estado = 0;
  ASSERT_EQ(::waitpid(hijo, &estado, 0), hijo);
  // Error 24 is EMFILE on Linux. Only the start of the path is checked, so the test does not fix
  // the level at which descriptors run out.
  EXPECT_TRUE(texto.starts_with("io: Too many open files (os error 24): n0")) << texto;
}

}  // namespace

namespace {

// A directory described in memory: files (name -> content) and subdirectories.
struct Desc {
  std::map<std::string, std::string> archivos;
  std::map<std::string, Desc> dirs;
};

// Describes a random directory. At depth 0 it makes files only, which ends the recursion, and a
// draw of zero entries gives an empty directory.
Desc aleatorio(std::mt19937& rng, int profundidad) {
  // Several names sort close to the path separator: '-' and '.' come just before '/', and '0' just
  // after. Ordering by full path instead of by name would show up as a different tree.
  static const std::vector<std::string> nombres = {"a", "a.b", "a-b", "B", "_", "zz", "a0", "é", "x.rs"};
  Desc d;
  int n = static_cast<int>(rng() % 6);
  for (int i = 0; i < n; ++i) {
    const std::string& nombre = nombres[rng() % nombres.size()];
    // A repeated name is dropped, not drawn again, so a directory may get fewer than `n` entries
    // and no name is both file and directory.
    if (d.archivos.contains(nombre) || d.dirs.contains(nombre)) continue;
    if (profundidad > 0 && rng() % 3 == 0)
      d.dirs[nombre] = aleatorio(rng, profundidad - 1);
    else
      d.archivos[nombre] = std::string(rng() % 40, static_cast<char>('a' + rng() % 26));
  }
  return d;
}

void materializar(const Desc& d, const fs::path& p) {
  // The directory is created before its content, so an empty description still leaves an empty
  // directory, which the oracle also counts.
  fs::create_directories(p);
  for (const auto& [n, c] : d.archivos) prueba::escribir(p / n, c);
  for (const auto& [n, sub] : d.dirs) materializar(sub, p / n);
}

// Works out the expected root from the description alone, children first, without looking at the
// disk or using the builder.
Hash oraculo(const Desc& d) {
  std::vector<EntradaArbol> e;
  for (const auto& [n, c] : d.archivos) e.push_back(ent(n, ModoEntrada::Archivo, blob(c)));
  for (const auto& [n, sub] : d.dirs) e.push_back(ent(n, ModoEntrada::Directorio, oraculo(sub)));
  // Each map is already in order, but files were added before directories: a file "zz" and a
  // directory "a" would otherwise end up reversed.
  std::stable_sort(e.begin(), e.end(), [](const auto& x, const auto& y) { return x.nombre < y.nombre; });
  return arbol(std::move(e));
}

TEST(ArbolFs, ArbolesAleatoriosContraUnOraculo) {
  // A fixed seed repeats the same number sequence on each run.
  std::mt19937 rng(20261214);
  for (int i = 0; i < 25; ++i) {
    SCOPED_TRACE(i);
    prueba::DirTemporal d;
    Desc desc = aleatorio(rng, 3);
    materializar(desc, d.ruta());
    // Old times: files written just now are read again by every walk.
    for (const auto& e : fs::recursive_directory_iterator(d.ruta()))
      if (e.is_regular_file()) fijar_mtime(e.path(), 1'700'000'000, 0);
    MemObjetoStore s;
    auto plano = construir_arbol(s, d.ruta());
    ASSERT_TRUE(plano) << plano.error().texto();
    EXPECT_EQ(*plano, oraculo(desc));
    KardoSnapshotCacheStore cache(std::make_shared<MemArbolBytes>());
    auto c1 = construir_arbol_cacheado(s, cache, d.ruta(), nada);
    auto c2 = construir_arbol_cacheado(s, cache, d.ruta(), nada);
    ASSERT_TRUE(c1 && c2);
    EXPECT_EQ(c1->first, *plano);
    EXPECT_EQ(c2->first, *plano);
    // These trees hold no links and every file has an old time, so the second walk has nothing to
    // read and reuses exactly what the first one read.
    EXPECT_EQ(c2->second.leidos, 0u);
    EXPECT_EQ(c2->second.reusados, c1->second.leidos);
  }
}

}  // namespace
