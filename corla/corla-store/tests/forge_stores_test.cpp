// The forge and trust trees as the viewer reads them.
#include <gtest/gtest.h>

#include <map>

#include "corla_store/repo.hpp"
#include "prueba.hpp"

namespace {

using corla_store::repo::PersistentRepo;
using format::Texto;

// The directory is declared before the repo because the repo opens inside it, and members are
// destroyed in reverse order, so the repo goes first. arbol() opens a tree by name and writes to
// it without passing through a store.
struct Forja : ::testing::Test {
  prueba::DirTemporal dir;
  PersistentRepo repo = *PersistentRepo::open(dir.ruta() / "repo");
  std::shared_ptr<corla_store::arbol_kardo::ArbolKardo> arbol(std::string_view n) {
    return std::make_shared<corla_store::arbol_kardo::ArbolKardo>(*repo.db().open_tree(prueba::bytes(n)));
  }
};

TEST_F(Forja, IssuesSaltanLoIlegibleYSiguenElOrdenDeClaves) {
  auto t = arbol("issues");
  // The ids are not known beforehand, so the expected order comes from this map, which sorts its
  // keys byte by byte.
  std::map<std::array<std::uint8_t, 32>, std::string> por_clave;  // the readable ones
  for (std::uint8_t i : {3, 1, 2}) {
    corla_review::issue::IssueFirmado is;
    is.contenido.titulo = Texto::de_confianza("issue " + std::to_string(i));
    is.contenido.marca_tiempo = i;
    codec::Writer w;
    // A stored value is the issue followed directly by its state. The issues carry no signature
    // and all() still lists them.
    encode(w, is);
    encode(w, i == 3 ? corla_review::issue::EstadoIssue::Cerrado : corla_review::issue::EstadoIssue::Abierto);
    // Each readable record under its own id, as the store writes it.
    std::array<std::uint8_t, 32> k = is.id();
    // Issue 2 gets a key of 32 bytes of 2 and a value that does not decode. all() skips it and
    // returns 2 records, while len() below counts 3 entries.
    if (i == 2) k.fill(i);
    else por_clave[k] = is.contenido.titulo.str();
    ASSERT_TRUE(t->insert(k, i == 2 ? prueba::hex("09 09") : w.buffer()));
  }
  auto l = *repo.issues.all();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].first.contenido.titulo.str(), por_clave.begin()->second);
  EXPECT_EQ(l[1].first.contenido.titulo.str(), std::next(por_clave.begin())->second);
  for (const auto& [is, estado] : l)
    EXPECT_EQ(estado, is.contenido.titulo.str() == "issue 3" ? corla_review::issue::EstadoIssue::Cerrado
                                                             : corla_review::issue::EstadoIssue::Abierto);
  EXPECT_EQ(repo.issues.len().value(), 3u);
  EXPECT_TRUE(repo.propuestas.all()->empty());
  EXPECT_TRUE(repo.reviews.is_empty());
  EXPECT_EQ(repo.releases.len().value(), 0u);
}

TEST_F(Forja, PetnamesPrimeroEnOrdenAlfabetico) {
  // With nothing saved, load() gives an empty record and no error.
  EXPECT_EQ(*repo.petnames.load(), corla_store::petname_store::Petnames{});
  std::array<std::uint8_t, 32> clave{};
  clave.fill(5);
  auto id = fiduro_core::identity::IdentityId::from_public_key(clave);
  corla_store::petname_store::Petnames p;
  p.libreta.mapa().emplace(Texto::de_confianza("zeta"), id);
  p.libreta.mapa().emplace(Texto::de_confianza("alfa"), id);
  p.claves.emplace(id, clave);
  ASSERT_TRUE(repo.petnames.save(p));
  auto leido = *repo.petnames.load();
  EXPECT_EQ(leido, p);
  // Both names point to one id. "zeta" went in first, yet the answer is "alfa".
  EXPECT_EQ(*leido.nombre_de(clave), Texto::de_confianza("alfa"));
  // Overwrites the saved record in place. Bytes that do not decode are an error here, unlike in
  // the issue listing, which passes over them.
  ASSERT_TRUE(arbol("petnames")->insert(prueba::bytes("petnames"), prueba::hex("05")));
  EXPECT_EQ(repo.petnames.load().error().tipo(), corla_store::error::StoreError::Tipo::Codec);
}

}  // namespace
