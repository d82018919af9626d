// A snapshot that re-reads only the directories a change touched gives, version after
// version, the tree, the stored objects and the snapshot cache a whole walk gives; what
// it takes unread is only what the caller vouched for.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>

#include "corla_store/arbol_fs.hpp"
#include "corla_store/objeto_store.hpp"
#include "prueba.hpp"

// Named: the tests of this folder share one translation unit.
namespace arbol_fs_incremental {

using corla_object::MemObjetoStore;
using corla_object::Objeto;
using corla_store::arbol_bytes::MemArbolBytes;
using corla_store::arbol_fs::con_ancestros;
using corla_store::arbol_fs::construir_arbol_cacheado;
using corla_store::arbol_fs::construir_arbol_filtrado;
using corla_store::arbol_fs::construir_arbol_incremental;
using corla_store::arbol_fs::Hash;
using corla_store::arbol_fs::MemoriaArbol;
using corla_store::snapshot_cache_store::KardoSnapshotCacheStore;
namespace fs = std::filesystem;

const auto sin_git = [](std::string_view n) { return n == ".git" || n == ".corla"; };

// Every write gets its own modification time, a second apart: the cache sees each one.
struct Escritor {
  fs::path raiz;
  std::int64_t segundo = 1'700'000'000;
  void operator()(const std::string& ruta, const std::string& bytes) {
    prueba::escribir(raiz / ruta, bytes);
    struct timespec t[2];
    t[0].tv_sec = static_cast<time_t>(++segundo);
    t[0].tv_nsec = 0;
    t[1] = t[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, (raiz / ruta).c_str(), t, AT_SYMLINK_NOFOLLOW), 0);
  }
};

std::map<Hash, Objeto> objetos(const MemObjetoStore& s) {
  std::map<Hash, Objeto> out;
  s.iter([&](const Hash& h, const Objeto& o) { out.emplace(h, o); });
  return out;
}

// One version: what is done to the working copy and the files it reports as changed.
struct Paso {
  const char* que;
  std::function<void(const fs::path&, Escritor&)> hacer;
  std::vector<std::string> cambiadas;
};

TEST(ArbolFsIncremental, CadaVersionIgualQueElRecorridoEntero) {
  prueba::DirTemporal d;
  const fs::path& r = d.ruta();
  Escritor w{r};
  const std::vector<Paso> pasos{
      {"primera versión",
       [](const fs::path& t, Escritor& e) {
         e("a.txt", "uno\n");
         e("d/e/b.txt", "be\n");
         e("d/f/queda.txt", "sin tocar\n");
         e("m/n/o.txt", "se muda\n");
         e("x", "archivo\n");
         e("z/uno.txt", "1\n");
         e("z/dos.txt", "2\n");
         e("quieto/hondo/mas/c.txt", "nunca cambia\n");
         e(".git/HEAD", "fuera\n");
         fs::create_symlink("a.txt", t / "l");
       },
       {}},
      {"un archivo borrado",
       [](const fs::path& t, Escritor&) { fs::remove(t / "z" / "uno.txt"); },
       {"z/uno.txt"}},
      {"un directorio vaciado y quitado",
       [](const fs::path& t, Escritor&) { fs::remove_all(t / "d" / "e"); },
       {"d/e/b.txt"}},
      {"un archivo que pasa a directorio",
       [](const fs::path& t, Escritor& e) {
         fs::remove(t / "x");
         e("x/y.txt", "ahora dentro\n");
       },
       {"x", "x/y.txt"}},
      {"una mudanza entre directorios",
       [](const fs::path& t, Escritor&) {
         fs::rename(t / "m" / "n" / "o.txt", t / "d" / "f" / "o.txt");
         fs::remove_all(t / "m");
       },
       {"m/n/o.txt", "d/f/o.txt"}},
      {"un enlace que cambia de destino y un bit de ejecución",
       [](const fs::path& t, Escritor&) {
         fs::remove(t / "l");
         fs::create_symlink("x", t / "l");
         fs::permissions(t / "a.txt", fs::perms::owner_exec, fs::perm_options::add);
       },
       {"l", "a.txt"}},
      {"un archivo cambiado sin cambiar de tamaño",
       [](const fs::path&, Escritor& e) { e("a.txt", "dos\n"); },
       {"a.txt"}},
      {"un directorio que pasa a archivo",
       [](const fs::path& t, Escritor& e) {
         fs::remove_all(t / "x");
         e("x", "otra vez archivo\n");
       },
       {"x/y.txt", "x"}},
      {"un enlace que pasa a archivo, dentro de un directorio sin otros cambios",
       [](const fs::path& t, Escritor& e) {
         fs::remove(t / "l");
         e("l", "ya no es enlace\n");
         e("quieto/hondo/nuevo.txt", "vecino\n");
       },
       {"l", "quieto/hondo/nuevo.txt"}},
      {"ningún cambio", [](const fs::path&, Escritor&) {}, {}},
  };

  MemObjetoStore entero_s, parcial_s;
  auto entero_c = std::make_shared<MemArbolBytes>(), parcial_c = std::make_shared<MemArbolBytes>();
  KardoSnapshotCacheStore entero_cache(entero_c), parcial_cache(parcial_c);
  MemoriaArbol memoria;
  for (std::size_t i = 0; i < pasos.size(); ++i) {
    SCOPED_TRACE(pasos[i].que);
    pasos[i].hacer(r, w);
    auto entero = construir_arbol_cacheado(entero_s, entero_cache, r, sin_git);
    ASSERT_TRUE(entero) << entero.error().texto();
    auto cambiadas = con_ancestros(pasos[i].cambiadas);
    ASSERT_TRUE(cambiadas);
    auto parcial =
        construir_arbol_incremental(parcial_s, parcial_cache, r, sin_git, memoria, i == 0 ? nullptr : &*cambiadas);
    ASSERT_TRUE(parcial) << parcial.error().texto();
    EXPECT_EQ(parcial->first, entero->first);
    EXPECT_EQ(memoria.hash, entero->first);
    // Ground truth: the tree read without any cache.
    MemObjetoStore plano;
    EXPECT_EQ(entero->first, *construir_arbol_filtrado(plano, r, sin_git));
    EXPECT_EQ(objetos(parcial_s), objetos(entero_s));
    EXPECT_EQ(parcial_c->entradas(), entero_c->entradas());
    // The untouched directories were indeed not read: fewer cached files looked at.
    if (i > 0) {
      EXPECT_LT(parcial->second.reusados, entero->second.reusados);
    }
  }
}

// The trees a snapshot stores are handed out as reading each object back gives them: the
// first snapshot's every tree, then only those of the directories a change rebuilt.
TEST(ArbolFsIncremental, LosArbolesHechosSonLosGuardados) {
  prueba::DirTemporal d;
  const fs::path& r = d.ruta();
  Escritor w{r};
  w("s/b.txt", "be\n");
  w("s/a.txt", "uno\n");
  w("s/u/z.rs", "fn z() {}\n");
  w("t/c.txt", "ce\n");
  w("Z.txt", "mayúscula\n");
  fs::create_symlink("s/a.txt", r / "enlace");
  MemObjetoStore s;
  KardoSnapshotCacheStore cache(std::make_shared<MemArbolBytes>());
  MemoriaArbol memoria;
  corla_store::arbol_fs::ArbolesHechos hechos;
  auto comprobar = [&](std::size_t esperados) {
    EXPECT_EQ(hechos.size(), esperados);
    for (const auto& [h, entradas] : hechos) {
      auto a = corla_object::leer_arbol(s, h);
      ASSERT_TRUE(a && *a);
      EXPECT_EQ((*a)->entradas, *entradas);
    }
  };
  auto uno = construir_arbol_incremental(s, cache, r, sin_git, memoria, nullptr, nullptr, &hechos);
  ASSERT_TRUE(uno);
  ASSERT_TRUE(hechos.contains(uno->first));
  comprobar(4);  // the root, s, s/u, t
  hechos.clear();
  w("s/a.txt", "otro texto\n");
  const std::set<std::string> cambiadas{"", "s", "s/a.txt"};
  auto dos = construir_arbol_incremental(s, cache, r, sin_git, memoria, &cambiadas, nullptr, &hechos);
  ASSERT_TRUE(dos);
  ASSERT_TRUE(hechos.contains(dos->first));
  comprobar(2);  // the root and s; s/u and t are taken from the memory
}

// Paths not named as changed are taken from the memory unread: a change the caller does
// not report stays unseen (which is why only the writer of the working copy may report),
// and a report without memory reads everything.
TEST(ArbolFsIncremental, LoNoNombradoSeTomaDeLaMemoria) {
  prueba::DirTemporal d;
  const fs::path& r = d.ruta();
  Escritor w{r};
  w("s/a.txt", "uno\n");
  w("t/b.txt", "be\n");
  MemObjetoStore s;
  KardoSnapshotCacheStore cache(std::make_shared<MemArbolBytes>());
  MemoriaArbol memoria;
  auto uno = construir_arbol_incremental(s, cache, r, sin_git, memoria, nullptr);
  ASSERT_TRUE(uno);
  w("s/a.txt", "otro texto\n");
  const std::set<std::string> solo_t{"", "t"};
  auto dos = construir_arbol_incremental(s, cache, r, sin_git, memoria, &solo_t);
  ASSERT_TRUE(dos);
  EXPECT_EQ(dos->first, uno->first);
  // Without memory (a fresh one) the same report reads everything.
  MemoriaArbol nueva;
  auto tres = construir_arbol_incremental(s, cache, r, sin_git, nueva, &solo_t);
  ASSERT_TRUE(tres);
  EXPECT_NE(tres->first, uno->first);
  EXPECT_EQ(tres->first, *construir_arbol_filtrado(s, r, sin_git));
}

// In a directory named as changed, only the files named as changed are looked at: the
// others keep the entry of the previous snapshot, and nothing of theirs is read from
// disk, the cache or the store (a file swapped for a directory behind the caller's back
// stays the file it was).
TEST(ArbolFsIncremental, ArchivoNoNombradoDeDirectorioNombradoSeTomaDeLaMemoria) {
  prueba::DirTemporal d, ref;
  const fs::path& r = d.ruta();
  Escritor w{r}, wref{ref.ruta()};
  w("s/a.txt", "uno\n");
  w("s/b.txt", "be\n");
  w("s/c.txt", "ce\n");
  fs::create_symlink("a.txt", r / "s" / "l");
  MemObjetoStore s;
  auto cache_bytes = std::make_shared<MemArbolBytes>();
  KardoSnapshotCacheStore cache(cache_bytes);
  MemoriaArbol memoria;
  ASSERT_TRUE(construir_arbol_incremental(s, cache, r, sin_git, memoria, nullptr));
  const auto cache_antes = cache_bytes->entradas();
  // Unreported: a.txt rewritten, c.txt turned into a directory, the link retargeted.
  w("s/a.txt", "otro texto\n");
  fs::remove(r / "s" / "c.txt");
  w("s/c.txt/dentro.txt", "d\n");
  fs::remove(r / "s" / "l");
  fs::create_symlink("b.txt", r / "s" / "l");
  // Reported: b.txt.
  w("s/b.txt", "be dos\n");
  const auto cambiadas = *con_ancestros({"s/b.txt"});
  auto dos = construir_arbol_incremental(s, cache, r, sin_git, memoria, &cambiadas);
  ASSERT_TRUE(dos) << dos.error().texto();
  EXPECT_EQ(dos->second.leidos, 1u);
  EXPECT_EQ(dos->second.reusados, 0u);
  // Only b.txt's cache entry was written again.
  auto cache_despues = cache_bytes->entradas();
  ASSERT_EQ(cache_despues.size(), cache_antes.size());
  std::size_t distintas = 0;
  for (const auto& [k, v] : cache_despues) distintas += cache_antes.at(k) != v;
  EXPECT_EQ(distintas, 1u);
  // The tree of the old a.txt, c.txt and link with the new b.txt.
  wref("s/a.txt", "uno\n");
  wref("s/b.txt", "be dos\n");
  wref("s/c.txt", "ce\n");
  fs::create_symlink("a.txt", ref.ruta() / "s" / "l");
  MemObjetoStore plano;
  EXPECT_EQ(dos->first, *construir_arbol_filtrado(plano, ref.ruta(), sin_git));
  EXPECT_EQ(memoria.hash, dos->first);
}

// A file the caller lists as just written is stored from the listed bytes while its entry
// is the one written (same inode, size and times), unread; one replaced or touched since,
// and one listed under another path, are read from disk. Honest bytes give the tree and
// the cache entries a whole walk gives.
TEST(ArbolFsIncremental, LoEscritoSeTomaDeLosBytesDelQueEscribe) {
  prueba::DirTemporal d;
  const fs::path& r = d.ruta();
  Escritor w{r};
  w("a.txt", "en disco a\n");
  w("s/b.txt", "en disco b\n");
  w("s/c.txt", "en disco c\n");
  w("s/d.txt", "en disco d\n");
  auto estado = [&](const std::string& ruta) {
    struct stat st {};
    EXPECT_EQ(::lstat((r / ruta).c_str(), &st), 0);
    return st;
  };
  auto vista = [](const std::string& t) {
    return codec::ByteView(reinterpret_cast<const std::uint8_t*>(t.data()), t.size());
  };
  const std::string dada_a = "dada a\n", dada_b = "dada b\n", dada_c = "dada c\n", dada_d = "dada d\n";
  corla_store::arbol_fs::Escritos escritos;
  escritos.emplace("a.txt", *corla_store::arbol_fs::escrito(vista(dada_a), estado("a.txt")));
  escritos.emplace("s/b.txt", *corla_store::arbol_fs::escrito(vista(dada_b), estado("s/b.txt")));
  escritos.emplace("s/c.txt", *corla_store::arbol_fs::escrito(vista(dada_c), estado("s/c.txt")));
  escritos.emplace("s/otro.txt", *corla_store::arbol_fs::escrito(vista(dada_d), estado("s/d.txt")));
  // Since listed: b.txt replaced by another file of the same size, c.txt's times changed.
  fs::remove(r / "s" / "b.txt");
  w("s/b.txt", "en disco B\n");
  w("s/c.txt", "en disco c\n");
  MemObjetoStore s;
  auto cache_bytes = std::make_shared<MemArbolBytes>();
  KardoSnapshotCacheStore cache(cache_bytes);
  MemoriaArbol memoria;
  auto t = construir_arbol_incremental(s, cache, r, sin_git, memoria, nullptr, &escritos);
  ASSERT_TRUE(t) << t.error().texto();
  EXPECT_EQ(t->second.leidos, 4u);
  // Only a.txt comes from the listed bytes.
  prueba::DirTemporal ref;
  Escritor wref{ref.ruta()};
  wref("a.txt", dada_a);
  wref("s/b.txt", "en disco B\n");
  wref("s/c.txt", "en disco c\n");
  wref("s/d.txt", "en disco d\n");
  MemObjetoStore plano;
  EXPECT_EQ(t->first, *construir_arbol_filtrado(plano, ref.ruta(), sin_git));

  // Honest bytes: the tree, the objects and the cache entries of a walk that reads them.
  // One folder walked twice (the cache entries name the file's device and inode).
  prueba::DirTemporal e1;
  Escritor w1{e1.ruta()};
  const std::string texto = "fn a() {}\n";
  w1("m/a.rs", texto);
  struct stat st {};
  ASSERT_EQ(::lstat((e1.ruta() / "m" / "a.rs").c_str(), &st), 0);
  const corla_store::arbol_fs::Escritos honestos{{"m/a.rs", *corla_store::arbol_fs::escrito(vista(texto), st)}};
  MemObjetoStore s1, s2;
  auto c1 = std::make_shared<MemArbolBytes>(), c2 = std::make_shared<MemArbolBytes>();
  KardoSnapshotCacheStore k1(c1), k2(c2);
  MemoriaArbol m1, m2;
  auto dados = construir_arbol_incremental(s1, k1, e1.ruta(), sin_git, m1, nullptr, &honestos);
  auto leidos = construir_arbol_incremental(s2, k2, e1.ruta(), sin_git, m2, nullptr);
  ASSERT_TRUE(dados && leidos);
  EXPECT_EQ(dados->first, leidos->first);
  EXPECT_EQ(dados->second, leidos->second);
  EXPECT_TRUE(objetos(s1) == objetos(s2));
  EXPECT_EQ(c1->entradas(), c2->entradas());
}

// A repository inside the working copy is listed by every snapshot, also when nothing
// around it changed: its directories are never kept in the memory.
TEST(ArbolFsIncremental, RepositorioAnidadoSeListaSiempre) {
  prueba::DirTemporal d;
  const fs::path& r = d.ruta();
  Escritor w{r};
  w("otro/dentro/keypair", "clave\n");
  fs::create_directories(r / "otro" / "dentro" / "repo");
  w("otro/hermano.txt", "h\n");
  w("a.txt", "a\n");
  MemObjetoStore s;
  KardoSnapshotCacheStore cache(std::make_shared<MemArbolBytes>());
  MemoriaArbol memoria;
  auto uno = construir_arbol_incremental(s, cache, r, sin_git, memoria, nullptr);
  ASSERT_TRUE(uno);
  EXPECT_EQ(uno->second.repositorios, std::vector<std::string>{"otro/dentro"});
  EXPECT_FALSE(memoria.hijos.contains("otro"));
  w("a.txt", "b\n");
  const auto cambiadas = *con_ancestros({"a.txt"});
  auto dos = construir_arbol_incremental(s, cache, r, sin_git, memoria, &cambiadas);
  ASSERT_TRUE(dos);
  EXPECT_EQ(dos->second.repositorios, std::vector<std::string>{"otro/dentro"});
}

TEST(ArbolFsIncremental, ConAncestros) {
  EXPECT_EQ(con_ancestros({}), (std::set<std::string>{""}));
  EXPECT_EQ(con_ancestros({"a/b/c.txt", "a/d", "e"}),
            (std::set<std::string>{"", "a", "a/b", "a/b/c.txt", "a/d", "e"}));
  EXPECT_EQ(con_ancestros({"a/\xff/c"}), std::nullopt);
}

}  // namespace arbol_fs_incremental
