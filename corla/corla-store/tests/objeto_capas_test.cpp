// The object store's two trees: which objects go where, reading across both, the
// one-time split of a store written with a single tree, and a repository written that
// way by an earlier build, read back after the split.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "corla_store/repo.hpp"
#include "format/grafo.hpp"
#include "prueba.hpp"

namespace {

namespace fs = std::filesystem;
using corla_store::repo::PersistentRepo;
using format::Texto;
using format::tipos::Objeto;
using Hash = format::cable::Hash;
using corla_object::kTamTrozo;

struct Capas : ::testing::Test {
  prueba::DirTemporal dir;
  PersistentRepo repo = *PersistentRepo::open(dir.ruta() / "repo");
};

bool en(const corla_store::arbol_kardo::ArbolKardo& a, const Hash& h) { return *a.contains(h); }

format::grafo::EntradaArbol entrada(std::string nombre, format::grafo::ModoEntrada m, const Hash& h) {
  return {Texto::de_confianza(std::move(nombre)), m, h};
}

TEST_F(Capas, CadaObjetoVaASuArbolYSeLeeIgual) {
  const Hash uno = *repo.objetos.insertar_archivo(prueba::bytes("uno"));
  struct Caso {
    const char* nombre;
    Objeto objeto;
    bool contenido;  // kept in "objetos", else in "objetos_estructura"
  };
  const Caso casos[] = {
      {"vacío", Objeto{}, true},
      {"texto", Objeto{prueba::bytes("hola"), {}}, true},
      {"un trozo justo", Objeto{codec::Bytes(kTamTrozo, 3), {}}, true},
      {"más de un trozo sin enlaces", Objeto{codec::Bytes(kTamTrozo + 1, 3), {}}, false},
      {"árbol", format::grafo::objeto_arbol({entrada("a", format::grafo::ModoEntrada::Archivo, uno)}), false},
      {"árbol vacío", format::grafo::objeto_arbol({}), true},
      {"enlaces sin datos", Objeto{{}, {uno, uno}}, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(corla_store::objeto_store::es_contenido(c.objeto), c.contenido);
    const Hash h = *repo.objetos.put_objeto(c.objeto);
    EXPECT_EQ(en(repo.objetos.arbol(), h), c.contenido);
    EXPECT_EQ(en(repo.objetos.arbol_estructura(), h), !c.contenido);
    EXPECT_EQ(**repo.objetos.leer(h), c.objeto);
    EXPECT_TRUE(*repo.objetos.contiene(h));
    // Stored once: a second put writes nothing anywhere.
    ASSERT_TRUE(repo.objetos.put_objeto(c.objeto));
  }
  EXPECT_EQ(repo.objetos.len().value(), 1u + std::size(casos));
}

TEST_F(Capas, UnArchivoTroceadoDejaLosTrozosEnContenidosYElIndiceEnEstructura) {
  codec::Bytes big(2 * kTamTrozo + 5, 9);
  big[kTamTrozo] = 1;
  const Hash h = *repo.objetos.insertar_archivo(big);
  auto indice = **repo.objetos.leer(h);
  ASSERT_EQ(indice.enlaces.size(), 3u);
  EXPECT_TRUE(en(repo.objetos.arbol_estructura(), h));
  EXPECT_FALSE(en(repo.objetos.arbol(), h));
  for (const auto& t : indice.enlaces) {
    EXPECT_TRUE(en(repo.objetos.arbol(), t));
    EXPECT_FALSE(en(repo.objetos.arbol_estructura(), t));
  }
  EXPECT_EQ(*corla_object::leer_archivo(repo.objetos, h), big);
  // Only a file known to be one object of at most one chunk is reported as such.
  EXPECT_FALSE(repo.objetos.de_un_trozo(h));
  EXPECT_TRUE(repo.objetos.de_un_trozo(indice.enlaces[0]));
  EXPECT_TRUE(repo.objetos.de_un_trozo(*repo.objetos.insertar_archivo(prueba::bytes("x"))));
}

// A store written with a single tree: every object in "objetos", no record of the split.
// Some structure objects are also in the structure tree already, as a split interrupted
// between its copies and its removals leaves them.
TEST(CapasSeparar, UnaVezMueveLaEstructuraSinPerderNiRepetirNada) {
  prueba::DirTemporal dir;
  std::vector<Objeto> objetos;
  std::vector<Hash> hashes;
  auto grande = codec::Bytes(kTamTrozo + 7, 4);
  {
    auto db = *kardo::config::Config().path(dir.ruta() / "repo").open();
    auto unico = std::make_shared<corla_store::arbol_kardo::ArbolKardo>(*db.open_tree(prueba::bytes("objetos")));
    auto estructura =
        std::make_shared<corla_store::arbol_kardo::ArbolKardo>(*db.open_tree(prueba::bytes("objetos_estructura")));
    corla_object::MemObjetoStore mem;
    const Hash a = mem.put(Objeto{prueba::bytes("a"), {}});
    const Hash b = corla_store::objeto_store::insertar_archivo(mem, grande);
    const Hash sub = mem.put(format::grafo::objeto_arbol({entrada("a", format::grafo::ModoEntrada::Archivo, a)}));
    mem.put(format::grafo::objeto_arbol({entrada("b", format::grafo::ModoEntrada::Archivo, b),
                                         entrada("d", format::grafo::ModoEntrada::Directorio, sub)}));
    mem.iter([&](const Hash& h, const Objeto& o) {
      hashes.push_back(h);
      objetos.push_back(o);
      ASSERT_TRUE(unico->insert(h, o.serializar()));
    });
    ASSERT_TRUE(estructura->insert(sub, mem.get(sub)->serializar()));
    ASSERT_TRUE(db->flush());
  }
  // Before the split: reads and walks see each object once, wherever it is.
  {
    auto db = *kardo::config::Config().path(dir.ruta() / "repo").open();
    corla_store::objeto_store::KardoObjetoStore s(
        std::make_shared<corla_store::arbol_kardo::ArbolKardo>(*db.open_tree(prueba::bytes("objetos"))),
        std::make_shared<corla_store::arbol_kardo::ArbolKardo>(*db.open_tree(prueba::bytes("objetos_estructura"))));
    EXPECT_FALSE(s.separado());
    EXPECT_FALSE(s.de_un_trozo(hashes[0]));
    std::vector<Hash> vistos;
    s.iter([&](const Hash& h, const Objeto&) { vistos.push_back(h); });
    EXPECT_EQ(vistos, hashes);  // ascending, each once
    EXPECT_EQ(s.len().value(), hashes.size());
  }
  PersistentRepo repo = *PersistentRepo::open(dir.ruta() / "repo");
  EXPECT_TRUE(repo.objetos.separado());
  std::size_t estructura = 0;
  for (std::size_t i = 0; i < hashes.size(); ++i) {
    SCOPED_TRACE(i);
    const bool c = corla_store::objeto_store::es_contenido(objetos[i]);
    estructura += c ? 0 : 1;
    EXPECT_EQ(en(repo.objetos.arbol(), hashes[i]), c);
    EXPECT_EQ(en(repo.objetos.arbol_estructura(), hashes[i]), !c);
    EXPECT_EQ(**repo.objetos.leer(hashes[i]), objetos[i]);
  }
  EXPECT_EQ(estructura, 3u);  // two trees and the chunk list
  EXPECT_EQ(repo.objetos.len().value(), hashes.size());
  // Done once: a second call finds the record and moves nothing.
  EXPECT_EQ(repo.objetos.separar_una_vez().value(), 0u);
}

// ---- a repository written with a single object tree ----

Hash hash_hex(std::string_view h) {
  Hash out{};
  auto b = prueba::hex(h);
  EXPECT_EQ(b.size(), 32u) << h;
  std::copy_n(b.begin(), std::min<std::size_t>(b.size(), 32), out.begin());
  return out;
}

// Every entry under the tree `raiz` as `ls-tree` lists it: "mode hash path", by path.
std::vector<std::string> listar(const corla_object::ObjetoStore& s, const Hash& raiz) {
  std::vector<std::pair<std::string, std::string>> out;
  std::vector<std::pair<std::string, Hash>> pila{{"", raiz}};
  while (!pila.empty()) {
    auto [prefijo, h] = pila.back();
    pila.pop_back();
    auto a = corla_object::leer_arbol(s, h);
    EXPECT_TRUE(a && *a) << prueba::a_hex(h.data(), h.size());
    if (!a || !*a) continue;
    for (const auto& e : (*a)->entradas) {
      std::string ruta = prefijo.empty() ? e.nombre.str() : prefijo + "/" + e.nombre.str();
      out.emplace_back(ruta, std::to_string(static_cast<unsigned>(e.modo)) + " " +
                                 prueba::a_hex(e.hash.data(), e.hash.size()) + " " + ruta);
      if (e.modo == format::grafo::ModoEntrada::Directorio) pila.emplace_back(ruta, e.hash);
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> lineas;
  for (auto& [r, l] : out) lineas.push_back(std::move(l));
  return lineas;
}

// The repository kept in tests/datos/repo-capa-unica was written by a build that kept
// every object in "objetos" (see generar.sh there). Opened now, on a copy, it is split,
// and every object, tree and file reads back exactly as that build listed them; a version
// written afterwards lands in the new layout and the old objects stay readable.
TEST(RepoCapaUnica, SeAbreYSeLeeIgualTrasSepararse) {
  const fs::path datos = REPO_CAPA_UNICA;
  prueba::DirTemporal dir;
  fs::copy(datos / "corla" / "repo", dir.ruta() / "repo", fs::copy_options::recursive);

  struct Esperado {
    Hash h;
    std::size_t enlaces, tam;
  };
  std::vector<Esperado> esperados;
  {
    std::istringstream in(prueba::leer(datos / "objetos.esperado"));
    std::string hex;
    Esperado e{};
    while (in >> hex >> e.enlaces >> e.tam) {
      e.h = hash_hex(hex);
      esperados.push_back(e);
    }
  }
  ASSERT_EQ(esperados.size(), 21u);
  std::map<std::string, std::vector<std::string>> arboles;  // version id -> ls-tree lines
  std::vector<std::string> versiones;                        // newest first
  {
    std::istringstream in(prueba::leer(datos / "arboles.esperado"));
    for (std::string l; std::getline(in, l);) {
      if (l.starts_with("version ")) {
        versiones.push_back(l.substr(8));
        continue;
      }
      ASSERT_FALSE(versiones.empty());
      arboles[versiones.back()].push_back(l);
    }
  }
  ASSERT_EQ(versiones.size(), 3u);

  auto comprobar = [&](PersistentRepo& repo, std::size_t de_estructura) {
    EXPECT_TRUE(repo.objetos.separado());
    EXPECT_EQ(repo.objetos.len().value(), esperados.size());
    std::size_t estructura = 0;
    for (const auto& e : esperados) {
      SCOPED_TRACE(prueba::a_hex(e.h.data(), e.h.size()));
      auto o = repo.objetos.leer(e.h);
      ASSERT_TRUE(o && *o);
      EXPECT_EQ(corla_object::hash_objeto(**o), e.h);  // the very bytes that were stored
      EXPECT_EQ((*o)->enlaces.size(), e.enlaces);
      EXPECT_EQ((*o)->serializar().size(), e.tam);
      const bool c = corla_store::objeto_store::es_contenido(**o);
      estructura += c ? 0 : 1;
      EXPECT_EQ(en(repo.objetos.arbol(), e.h), c);
      EXPECT_EQ(en(repo.objetos.arbol_estructura(), e.h), !c);
    }
    EXPECT_EQ(estructura, de_estructura);
    for (std::size_t v = 0; v < versiones.size(); ++v) {
      SCOPED_TRACE(versiones[v]);
      auto cm = repo.commits.get(hash_hex(versiones[v]));
      ASSERT_TRUE(cm && *cm);
      const auto lineas = listar(repo.objetos, (*cm)->commit.arbol);
      EXPECT_EQ(lineas, arboles[versiones[v]]);
      // The small files of that version, byte for byte (version-1 is the oldest).
      const fs::path carpeta = datos / ("version-" + std::to_string(versiones.size() - v));
      std::size_t vistos = 0;
      for (const auto& f : fs::recursive_directory_iterator(carpeta)) {
        if (!f.is_regular_file()) continue;
        const std::string ruta = fs::relative(f.path(), carpeta).generic_string();
        auto it = std::find_if(lineas.begin(), lineas.end(), [&](const std::string& l) { return l.ends_with(" " + ruta); });
        ASSERT_NE(it, lineas.end()) << ruta;
        auto bytes = corla_object::leer_archivo(repo.objetos, hash_hex(it->substr(2, 64)));
        ASSERT_TRUE(bytes) << ruta;
        EXPECT_EQ(std::string(bytes->begin(), bytes->end()), prueba::leer(f.path())) << ruta;
        ++vistos;
      }
      EXPECT_GE(vistos, 5u);
    }
  };

  Hash nuevo{};
  {
    PersistentRepo repo = *PersistentRepo::open(dir.ruta() / "repo");
    comprobar(repo, 11);  // ten directory trees and one chunk list
    // A new tree over stored files goes to the structure tree.
    const auto& ultima = arboles[versiones.front()];
    nuevo = *repo.objetos.put_objeto(format::grafo::objeto_arbol(
        {entrada("uno", format::grafo::ModoEntrada::Archivo, hash_hex(ultima[0].substr(2, 64))),
         entrada("dos", format::grafo::ModoEntrada::Archivo, hash_hex(ultima[1].substr(2, 64)))}));
    EXPECT_TRUE(en(repo.objetos.arbol_estructura(), nuevo));
    EXPECT_FALSE(en(repo.objetos.arbol(), nuevo));
    ASSERT_TRUE(repo.flush());
  }
  PersistentRepo repo = *PersistentRepo::open(dir.ruta() / "repo");
  EXPECT_EQ(repo.objetos.separar_una_vez().value(), 0u);
  esperados.push_back({nuevo, 2, 0});
  esperados.back().tam = (**repo.objetos.leer(nuevo)).serializar().size();
  // Reopened: the split is not redone, and old and new objects read back.
  comprobar(repo, 12);
}

}  // namespace

// The error-less interface reads damaged bytes as nothing; the count tells a caller that
// it was damage, not absence. Reads that succeed or find nothing do not count.
TEST(CapasFallidas, LecturasFallidasCuentanDanoNoAusencia) {
  prueba::DirTemporal dir;
  PersistentRepo repo = *PersistentRepo::open(dir.ruta() / "repo");
  const Hash bueno = *repo.objetos.put_objeto(Objeto{prueba::bytes("bueno"), {}});
  Hash ausente{};
  ausente.fill(0xAB);
  Hash danado{};
  danado.fill(0xCD);
  const std::uint8_t basura[] = {0xFF, 0xFF, 0xFF};
  ASSERT_TRUE(repo.objetos.arbol().insert(codec::ByteView(danado.data(), danado.size()),
                                          codec::ByteView(basura, sizeof basura)));
  const corla_object::ObjetoStore& s = repo.objetos;
  EXPECT_EQ(repo.objetos.lecturas_fallidas(), 0u);
  EXPECT_TRUE(s.get(bueno));
  EXPECT_FALSE(s.get(ausente));
  EXPECT_FALSE(s.contains(ausente));
  EXPECT_EQ(repo.objetos.lecturas_fallidas(), 0u);
  EXPECT_FALSE(s.get(danado));
  EXPECT_EQ(repo.objetos.lecturas_fallidas(), 1u);
  // Copies of the handle share the count.
  const auto copia = repo.objetos;
  EXPECT_FALSE(static_cast<const corla_object::ObjetoStore&>(copia).get(danado));
  EXPECT_EQ(repo.objetos.lecturas_fallidas(), 2u);
}
