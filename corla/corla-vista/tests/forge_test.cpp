// The forge views: listings, prefix resolution, threads and the writing commands.
#include <gtest/gtest.h>

#include "corla_store/keypair_file.hpp"
#include "corla_vista/commit.hpp"
#include "corla_vista/forge.hpp"
#include "prueba/dir_temporal.hpp"

namespace {

namespace fs = std::filesystem;
using corla_review::comentario::ComentarioFirmado;
using corla_review::comentario::ContenidoComentario;
using corla_review::issue::EstadoIssue;
using corla_vista::base::Hash;
using corla_vista::base::hex32;
using corla_vista::error::VistaError;
namespace forge = corla_vista::forge;

// Every seed byte is `b`, so calls with the same `b` start from the same seed and no key has to be
// stored.
corla_core::identity::Keypair clave_forja(std::uint8_t b) {
  corla_core::identity::Seed s{};
  s.fill(b);
  return corla_core::identity::Keypair::from_seed(s);
}

// Members are built in the order written and destroyed in reverse: `dir` reads `d`, so `d` must
// come first, and `repo` is gone before `d` is. `repo` is optional because it can open only once
// SetUp has prepared the directory.
struct Forja : ::testing::Test {
  prueba::DirTemporal d{"corla-forja"};
  fs::path dir = d.ruta() / ".corla";
  corla_core::identity::Keypair kp = clave_forja(0x42);
  std::optional<corla_store::repo::PersistentRepo> repo;
  std::uint64_t ahora = 100;
  // Reads `ahora` through `this` at each call, so a test moves the time by assigning the member.
  corla_vista::base::Reloj reloj = [this] { return ahora; };

  void SetUp() override {
    ASSERT_TRUE(corla_vista::commit::preparar_directorio(dir));
    repo.emplace(*corla_store::repo::PersistentRepo::open(dir / "repo"));
  }
  Hash issue(const char* t, std::uint64_t cuando) {
    // The time stays set after the call: later calls given `reloj` read the time of the last
    // issue.
    ahora = cuando;
    return forge::abrir_issue_en(*repo, kp, t, reloj)->second;
  }
  // A comment stored directly, with its own time and parent.
  Hash comentario(const Hash& obj, const char* cuerpo, std::uint64_t t, std::optional<Hash> padre) {
    auto c = ComentarioFirmado::sellar(
        ContenidoComentario{1, kp.did().bytes, obj, padre, format::Texto::de_confianza(cuerpo), t}, kp);
    return *repo->comentarios.add(c);
  }
};

TEST_F(Forja, IssuesAbiertosPrimeroYMasNuevos) {
  auto a = issue("cien", 100);
  issue("doscientos", 200);
  auto c = issue("trescientos", 300);
  // The newest issue is the one closed. By time alone it would lead the list, so finding it last
  // shows that state is compared before time.
  ASSERT_TRUE(forge::estado_issue_en(*repo, hex32(c).substr(0, 12), EstadoIssue::Cerrado));
  auto todas = *forge::issues_en(*repo, true);
  ASSERT_EQ(todas.size(), 3u);
  EXPECT_EQ(todas[0].titulo, "doscientos");
  EXPECT_EQ(todas[1].titulo, "cien");
  EXPECT_EQ(todas[2].titulo, "trescientos");
  EXPECT_EQ(forge::issues_en(*repo, false)->size(), 2u);
  // Goes to "cien", which the open list holds at index 1, after the newer "doscientos".
  comentario(a, "uno", 1, std::nullopt);
  EXPECT_EQ(forge::issues_en(*repo, false)->at(1).comentarios, 1u);
  // Closing again rewrites and reports the state.
  auto r = forge::estado_issue_en(*repo, hex32(c), EstadoIssue::Cerrado);
  ASSERT_TRUE(r);
  EXPECT_EQ(std::get<2>(*r), EstadoIssue::Cerrado);
}

TEST_F(Forja, SoloCerradoNoSeLista) {
  auto a = issue("x", 1);
  ASSERT_TRUE(forge::estado_issue_en(*repo, hex32(a), EstadoIssue::Cerrado));
  EXPECT_TRUE(forge::issues_en(*repo, false)->empty());
  EXPECT_EQ(forge::issues_en(*repo, true)->size(), 1u);
}

TEST_F(Forja, PrefijosSinMayusculasYMensajes) {
  auto a = issue("x", 1);
  std::string pre = hex32(a).substr(0, 4);
  std::string mayus = pre;
  // std::toupper needs a value that fits an unsigned char; the inner cast keeps a negative char
  // from reaching it.
  for (char& ch : mayus) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(std::get<1>(*forge::resolver_issue(*repo, mayus)), a);
  // Added only after the four-digit lookup, which could not be ambiguous with one issue stored.
  issue("y", 2);
  issue("z", 3);
  // The empty prefix names every issue: ambiguous, so none is taken.
  auto vacio = forge::resolver_issue(*repo, "");
  ASSERT_FALSE(vacio);
  EXPECT_EQ(vacio.error().texto(), "io: el prefijo «» es ambiguo: 3 issues empiezan así");
  EXPECT_EQ(std::get<1>(*forge::resolver_issue(*repo, hex32(a))), a);
  // Z is not a hex digit, so no id can match. This message repeats the prefix as typed, while the
  // one from resolver_issue below shows it in lower case.
  auto e = forge::resolver_objetivo(*repo, "ZZ");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().texto(), "io: ningún commit, propuesta ni issue empieza con «ZZ»");
  EXPECT_EQ(forge::resolver_issue(*repo, "ZZ").error().texto(), "io: ningún issue empieza con «zz»");
}

TEST_F(Forja, HiloDeCuatroComentarios) {
  auto obj = issue("t", 1);
  auto otro = issue("u", 2);
  // Belongs to the other issue and serves below as the parent of D: it is in the store but not in
  // this thread.
  auto ajeno = comentario(otro, "fuera", 1, std::nullopt);
  auto A = comentario(obj, "A", 1, std::nullopt);
  comentario(obj, "B", 5, A);
  comentario(obj, "C", 3, A);
  comentario(obj, "D", 2, ajeno);
  auto h = *forge::hilo_en(*repo, hex32(obj));
  ASSERT_EQ(h.size(), 4u);
  std::vector<std::pair<std::string, std::size_t>> got;
  for (const auto& e : h) got.emplace_back(e.cuerpo, e.profundidad);
  // Roots run by time, A at 1 and D at 2, and A is followed by its replies, C at 3 before B at 5.
  // D's parent is outside the thread, so D is shown as a root at depth 0 rather than dropped.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::size_t>>{{"A", 0}, {"C", 1}, {"B", 1}, {"D", 0}}));
  EXPECT_TRUE(forge::hilo_de(*repo, Hash{})->empty());
}

TEST_F(Forja, ComentarConYSinPadre) {
  auto obj = issue("t", 1);
  auto r = forge::comentar_en(*repo, kp, hex32(obj).substr(0, 8), "hola", std::nullopt, reloj);
  ASSERT_TRUE(r);
  EXPECT_EQ(std::get<1>(*r), obj);
  EXPECT_EQ(std::get<2>(*r), 1u);
  auto mal = forge::comentar_en(*repo, kp, hex32(obj), "resp", std::string_view("ffffffffff"), reloj);
  ASSERT_FALSE(mal);
  EXPECT_EQ(mal.error().texto(), "io: ningún comentario del hilo empieza con «ffffffffff»");
  // Still the one comment from before: the answer with an unknown parent was refused without being
  // stored.
  EXPECT_EQ(repo->comentarios.len().value(), 1u);
  auto bien = forge::comentar_en(*repo, kp, hex32(obj), "resp", hex32(std::get<0>(*r)).substr(0, 6), reloj);
  ASSERT_TRUE(bien);
  EXPECT_EQ(std::get<2>(*bien), 2u);
  auto h = *forge::hilo_de(*repo, obj);
  EXPECT_EQ(h[1].profundidad, 1u);
}

TEST_F(Forja, PropuestasYReleasesOrdenadas) {
  auto prop = [&](const char* desc, std::uint8_t c) {
    corla_review::propuesta::PropuestaFirmada p{{1, kp.did().bytes, {}, format::Texto::de_confianza("t"),
                                                 format::Texto::de_confianza(desc), 1}, {}};
    // Must be filled before signing, since the signature covers the canonical bytes of
    // `contenido`.
    p.contenido.commit.fill(c);
    p.firma = kp.sign(p.contenido.bytes_canonicos());
    return *repo->propuestas.add(p);
  };
  auto cerrada = prop("a", 1);
  prop("z", 2);
  prop("m", 3);
  auto fusion = prop("b", 4);
  ASSERT_TRUE(repo->propuestas.set_estado(cerrada, corla_review::propuesta::Cerrada{}));
  ASSERT_TRUE(repo->propuestas.set_estado(fusion, corla_review::propuesta::Fusionada{}));
  auto l = *forge::propuestas_en(*repo, true);
  std::vector<std::string> descs;
  for (const auto& r : l) descs.push_back(r.descripcion);
  // The open proposals come first, then the merged "b", then the closed "a". Neither the order of
  // insertion (a, z, m, b) nor that of the descriptions (a, b, m, z) gives this list.
  EXPECT_EQ(descs, (std::vector<std::string>{"m", "z", "b", "a"}));
  EXPECT_EQ(forge::propuestas_en(*repo, false)->size(), 2u);

  auto rel = [&](const char* n, std::uint64_t t) {
    corla_review::release::ReleaseFirmado r{{1, kp.did().bytes, {}, format::Texto::de_confianza(n),
                                             format::Texto::de_confianza("  primera  \nsegunda"), t}, {}};
    r.firma = kp.sign(r.contenido.bytes_canonicos());
    // ASSERT_TRUE returns without a value, so this lambda must stay void; a failure leaves the
    // lambda, not the test.
    ASSERT_TRUE(repo->releases.add(r));
  };
  rel("v1", 10);
  rel("v2", 10);
  rel("v0", 20);
  auto rs = *forge::releases_en(*repo);
  ASSERT_EQ(rs.size(), 3u);
  EXPECT_EQ(rs[0].nombre, "v0");
  // v1 and v2 share time 10, and v2 is listed first; v0 leads with its later time, 20.
  EXPECT_EQ(rs[1].nombre, "v2");
  EXPECT_EQ(rs[2].nombre, "v1");
  // The summary is the first line of the notes with the spaces around it removed.
  EXPECT_EQ(rs[0].resumen, "primera");
}

TEST_F(Forja, NombresDelLibroDePetnames) {
  corla_store::repo::PersistentRepo& r = *repo;
  auto pn = *r.petnames.load();
  ASSERT_TRUE(pn.nombrar(kp.did().bytes, format::Texto::de_confianza("ana")));
  // `pn` is a loaded value, so the new name has to be saved before the listing can find it in the
  // store.
  ASSERT_TRUE(r.petnames.save(pn));
  issue("x", 1);
  EXPECT_EQ(forge::issues_en(r, true)->at(0).autor_nombre, "ana");
}

TEST(ForjaExterior, ClaveMalaAntesDeAbrir) {
  prueba::DirTemporal d{"corla-forja-ext"};
  fs::path dir = d.ruta() / ".corla";
  ASSERT_TRUE(corla_vista::commit::preparar_directorio(dir));
  auto kp = clave_forja(7);
  std::string pass = "secreta";
  ASSERT_TRUE(corla_store::keypair_file::save(kp, dir / "keypair",
                                              codec::ByteView(reinterpret_cast<const std::uint8_t*>(pass.data()), pass.size())));
  auto mal = forge::abrir_issue(dir, "otra", "t");
  ASSERT_FALSE(mal);
  EXPECT_EQ(mal.error().tipo(), VistaError::Tipo::Keypair);
  // The wrong passphrase has to fail before the repository is opened: had it been opened first,
  // the failed call could have left files behind. The next call, with the right passphrase, works
  // in the same directory.
  EXPECT_FALSE(fs::exists(dir / "repo" / "conf"));
  auto ok = forge::abrir_issue(dir, pass, "t");
  ASSERT_TRUE(ok);
  auto c = forge::comentar(dir, pass, hex32(ok->second).substr(0, 10), "hola", std::nullopt);
  ASSERT_TRUE(c);
  EXPECT_EQ(forge::hilo(dir, hex32(ok->second))->size(), 1u);
  EXPECT_EQ(forge::issues(dir, false)->at(0).comentarios, 1u);
}

}  // namespace
