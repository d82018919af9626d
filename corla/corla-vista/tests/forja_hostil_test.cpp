// The forge views over a database someone else wrote into: records whose signature does
// not verify (another key than the author named, or edited after signing) are shown
// nowhere, are not counted, and cannot be named as a target or a parent.
#include <gtest/gtest.h>

#include <functional>

#include "corla_store/arbol_kardo.hpp"
#include "corla_vista/commit.hpp"
#include "corla_vista/estado.hpp"
#include "corla_vista/forge.hpp"
#include "prueba/dir_temporal.hpp"

namespace corla_vista::forja_hostil {
namespace {

namespace fs = std::filesystem;
namespace forge = corla_vista::forge;
using corla_review::comentario::ComentarioFirmado;
using corla_review::issue::EstadoIssue;
using corla_review::issue::IssueFirmado;
using corla_review::propuesta::PropuestaFirmada;
using corla_review::release::ReleaseFirmado;
using corla_vista::base::Hash;
using corla_vista::base::hex32;
using Keypair = corla_core::identity::Keypair;

Keypair par(std::uint8_t b) {
  corla_core::identity::Seed s{};
  s.fill(b);
  s[7] = 0x29;
  return Keypair::from_seed(s);
}
format::Texto T(const std::string& s) { return format::Texto::de_confianza(s); }

struct ForjaHostil : ::testing::Test {
  prueba::DirTemporal d{"corla-forja-hostil"};
  fs::path dir = d.ruta() / ".corla";
  Keypair ana = par(1), bea = par(2);
  std::optional<corla_store::repo::PersistentRepo> repo;
  corla_vista::base::Reloj reloj = [] { return std::uint64_t{100}; };

  void SetUp() override {
    ASSERT_TRUE(corla_vista::commit::preparar_directorio(dir));
    repo.emplace(*corla_store::repo::PersistentRepo::open(dir / "repo"));
  }
  // Writes straight into a named tree, past every check of the stores.
  void escribir(std::string_view arbol, codec::ByteView clave, codec::ByteView valor) {
    auto t = repo->db().open_tree(codec::Bytes(arbol.begin(), arbol.end()));
    ASSERT_TRUE(t);
    corla_store::arbol_kardo::ArbolKardo a(std::move(*t));
    ASSERT_TRUE(a.insert(clave, valor));
  }
  // An issue naming ana as author, signed by `firmante`.
  IssueFirmado issue(const Keypair& firmante, const std::string& titulo) {
    IssueFirmado is{{1, ana.did().bytes, T(titulo), 50}, {}};
    is.firma = firmante.sign(is.contenido.bytes_canonicos());
    return is;
  }
  void guardar(const IssueFirmado& is) {
    codec::Writer w;
    encode(w, is);
    encode(w, EstadoIssue::Abierto);
    escribir("issues", is.id(), w.buffer());
  }
  void guardar(const ComentarioFirmado& c) {
    codec::Bytes k(c.contenido.objetivo.begin(), c.contenido.objetivo.end());
    auto id = c.id();
    k.insert(k.end(), id.begin(), id.end());
    escribir("comentarios", k, c.serializar());
  }
};

TEST_F(ForjaHostil, IssuesYComentariosForjadosNoSeVen) {
  const auto buena = issue(ana, "de verdad");
  ASSERT_TRUE(repo->issues.add(buena));
  auto forjada = issue(bea, "firmada por otra");  // names ana, signed by bea
  guardar(forjada);
  auto editada = issue(ana, "original");
  editada.contenido.titulo = T("cambiada tras firmar");
  guardar(editada);
  // Comments on the true issue: one true, one naming ana but signed by bea.
  ComentarioFirmado c_buena = ComentarioFirmado::sellar({1, ana.did().bytes, buena.id(), std::nullopt, T("si"), 60}, ana);
  ASSERT_TRUE(repo->comentarios.add(c_buena));
  ComentarioFirmado c_forjado =
      ComentarioFirmado::sellar({1, ana.did().bytes, buena.id(), std::nullopt, T("ana dice que no"), 61}, bea);
  guardar(c_forjado);

  auto l = forge::issues_en(*repo, true);
  ASSERT_TRUE(l);
  ASSERT_EQ(l->size(), 1u);
  EXPECT_EQ((*l)[0].titulo, "de verdad");
  EXPECT_EQ((*l)[0].comentarios, 1u);

  auto h = forge::hilo_de(*repo, buena.id());
  ASSERT_TRUE(h);
  ASSERT_EQ(h->size(), 1u);
  EXPECT_EQ((*h)[0].cuerpo, "si");

  struct Caso {
    const char* nombre;
    std::function<bool()> vale;
    bool esperado;
  };
  const std::vector<Caso> casos = {
      {"resolver la verdadera", [&] { return forge::resolver_issue(*repo, hex32(buena.id())).has_value(); }, true},
      {"resolver la forjada", [&] { return forge::resolver_issue(*repo, hex32(forjada.id())).has_value(); }, false},
      {"resolver la editada", [&] { return forge::resolver_issue(*repo, hex32(editada.id())).has_value(); }, false},
      {"comentar la forjada",
       [&] { return forge::comentar_en(*repo, ana, hex32(forjada.id()), "x", std::nullopt, reloj).has_value(); },
       false},
      {"cerrar la forjada",
       [&] { return forge::estado_issue_en(*repo, hex32(forjada.id()), EstadoIssue::Cerrado).has_value(); }, false},
      {"responder al comentario forjado",
       [&] {
         return forge::comentar_en(*repo, ana, hex32(buena.id()), "x", hex32(c_forjado.id()), reloj).has_value();
       },
       false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(c.vale(), c.esperado);
  }
  // A true answer is counted with the true comment only.
  auto r = forge::comentar_en(*repo, ana, hex32(buena.id()), "respuesta", hex32(c_buena.id()), reloj);
  ASSERT_TRUE(r);
  EXPECT_EQ(std::get<2>(*r), 2u);
}

TEST_F(ForjaHostil, ReleasesYPropuestasForjadasNoSeVen) {
  auto release = [&](const Keypair& firmante, const std::string& nombre, std::uint64_t t) {
    ReleaseFirmado r{{1, ana.did().bytes, {}, T(nombre), T("notas"), t}, {}};
    r.firma = firmante.sign(r.contenido.bytes_canonicos());
    return r;
  };
  ASSERT_TRUE(repo->releases.add(release(ana, "v1", 10)));
  const auto forjada = release(bea, "v2", 20);
  escribir("releases", codec::Bytes{'v', '2'}, forjada.serializar());
  auto l = forge::releases_en(*repo);
  ASSERT_TRUE(l);
  ASSERT_EQ(l->size(), 1u);
  EXPECT_EQ((*l)[0].nombre, "v1");

  auto propuesta = [&](const Keypair& firmante, const std::string& titulo) {
    PropuestaFirmada p{{1, ana.did().bytes, {}, T(titulo), T("d"), 1}, {}};
    p.firma = firmante.sign(p.contenido.bytes_canonicos());
    return p;
  };
  const auto buena = propuesta(ana, "buena");
  ASSERT_TRUE(repo->propuestas.add(buena));
  const auto mala = propuesta(bea, "mala");
  codec::Writer w;
  encode(w, mala);
  encode(w, corla_review::propuesta::EstadoPropuesta{corla_review::propuesta::Abierta{}});
  escribir("propuestas", mala.id(), w.buffer());
  auto ps = forge::propuestas_en(*repo, true);
  ASSERT_TRUE(ps);
  ASSERT_EQ(ps->size(), 1u);
  EXPECT_EQ((*ps)[0].titulo, "buena");
  EXPECT_TRUE(forge::resolver_propuesta(*repo, hex32(buena.id())));
  EXPECT_FALSE(forge::resolver_propuesta(*repo, hex32(mala.id())));
  EXPECT_FALSE(forge::resolver_objetivo(*repo, hex32(mala.id())));
}

// Anyone who may write a record can sign one with a key of its own and try titles until
// its id starts as another's: a short prefix the owner types then names two verified
// records, and the lookup must refuse it rather than take the intruder's. A record whose
// signature fails does not make a prefix ambiguous; the full id always resolves.
TEST_F(ForjaHostil, PrefijoCompartidoNoSeSecuestra) {
  constexpr std::size_t kCifras = 3;
  const auto buena = issue(ana, "de verdad");
  ASSERT_TRUE(repo->issues.add(buena));
  const std::string pre = hex32(buena.id()).substr(0, kCifras);
  // The first title whose id starts with `pre` and sorts before `antes_de`, so that a
  // lookup in the store's order meets it first. The id does not cover the signature: the
  // record found is signed afterwards by `firmante`.
  auto moler = [&](auto hacer, const Hash& antes_de, const Keypair& firmante) {
    for (int i = 0;; ++i) {
      auto r = hacer("intruso " + std::to_string(i));
      const Hash id = r.id();
      if (hex32(id).starts_with(pre) && id < antes_de) {
        r.firma = firmante.sign(r.contenido.bytes_canonicos());
        return r;
      }
    }
  };
  const auto intrusa = moler([&](const std::string& t) { return IssueFirmado{{1, bea.did().bytes, T(t), 50}, {}}; },
                             buena.id(), bea);
  ASSERT_TRUE(intrusa.verificar());
  // Names ana but signed by bea: fails its check.
  const auto forjada = moler([&](const std::string& t) { return IssueFirmado{{1, ana.did().bytes, T(t), 50}, {}}; },
                             buena.id(), bea);
  ASSERT_FALSE(forjada.verificar());
  Hash ultimo;
  ultimo.fill(0xff);
  const auto propuesta = moler(
      [&](const std::string& t) { return PropuestaFirmada{{1, bea.did().bytes, {}, T(t), T("d"), 1}, {}}; }, ultimo,
      bea);
  const auto c_buena = ComentarioFirmado::sellar({1, ana.did().bytes, buena.id(), std::nullopt, T("si"), 60}, ana);
  const std::string pre_c = hex32(c_buena.id()).substr(0, kCifras);
  ComentarioFirmado c_intruso;
  for (int i = 0;; ++i) {
    c_intruso = {{1, bea.did().bytes, buena.id(), std::nullopt, T("intruso " + std::to_string(i)), 61}, {}};
    if (hex32(c_intruso.id()).starts_with(pre_c) && c_intruso.id() < c_buena.id()) break;
  }
  c_intruso = ComentarioFirmado::sellar(c_intruso.contenido, bea);
  ASSERT_TRUE(repo->comentarios.add(c_buena));

  struct Caso {
    const char* nombre;
    std::function<void()> preparar;  // what the intruder wrote
    bool ambiguo;
  };
  const std::vector<Caso> casos = {
      {"sin intruso", [] {}, false},
      {"un issue forjado", [&] { guardar(forjada); }, false},
      {"un issue del intruso", [&] { ASSERT_TRUE(repo->issues.add(intrusa)); }, true},
      {"una propuesta del intruso", [&] { ASSERT_TRUE(repo->propuestas.add(propuesta)); }, true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    c.preparar();
    const auto antes = repo->comentarios.get(buena.id())->size();
    auto hilo = forge::hilo_en(*repo, pre);
    auto coment = forge::comentar_en(*repo, ana, pre, c.nombre, std::nullopt, reloj);
    EXPECT_EQ(!hilo, c.ambiguo);
    EXPECT_EQ(!coment, c.ambiguo);
    if (coment) {
      EXPECT_EQ(std::get<1>(*coment), buena.id());
    }
    EXPECT_EQ(repo->comentarios.get(buena.id())->size(), antes + (c.ambiguo ? 0 : 1));
    if (c.ambiguo && !coment) {
      EXPECT_NE(coment.error().texto().find("ambiguo"), std::string::npos) << coment.error().texto();
    }
    if (c.nombre == std::string("un issue del intruso")) {
      EXPECT_FALSE(forge::estado_issue_en(*repo, pre, EstadoIssue::Cerrado));
      EXPECT_EQ(std::get<2>(*forge::resolver_issue(*repo, hex32(intrusa.id()))), EstadoIssue::Abierto);
    }
    // The full id names the owner's issue whatever the intruder wrote.
    EXPECT_EQ(forge::resolver_objetivo(*repo, hex32(buena.id())), buena.id());
  }
  // An answer to a comment: the intruder's comment in the same thread shares its prefix.
  ASSERT_TRUE(repo->comentarios.add(c_intruso));
  const auto id = hex32(buena.id());
  auto r = forge::comentar_en(*repo, ana, id, "respuesta", pre_c, reloj);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().texto().find("ambiguo"), std::string::npos) << r.error().texto();
  auto bien = forge::comentar_en(*repo, ana, id, "respuesta", hex32(c_buena.id()), reloj);
  ASSERT_TRUE(bien);
  auto h = forge::hilo_de(*repo, buena.id());
  ASSERT_TRUE(h);
  bool colgada = false;
  for (const auto& e : *h) colgada = colgada || (e.cuerpo == "respuesta" && e.profundidad == 1);
  EXPECT_TRUE(colgada);
}

// The summary counts forge records as the views list them: each record written past the
// stores, naming ana but signed by bea, leaves every count as it was.
TEST_F(ForjaHostil, ResumenNoCuentaForjados) {
  ASSERT_TRUE(repo->issues.add(issue(ana, "de verdad")));
  ReleaseFirmado rel{{1, ana.did().bytes, {}, T("v1"), T(""), 10}, {}};
  rel.firma = ana.sign(rel.contenido.bytes_canonicos());
  ASSERT_TRUE(repo->releases.add(rel));
  PropuestaFirmada pr{{1, ana.did().bytes, {}, T("buena"), T("d"), 1}, {}};
  pr.firma = ana.sign(pr.contenido.bytes_canonicos());
  ASSERT_TRUE(repo->propuestas.add(pr));
  const auto antes = corla_vista::estado::resumen(*repo);
  ASSERT_TRUE(antes);
  ASSERT_EQ(antes->issues, 1u);
  ASSERT_EQ(antes->issues_abiertos, 1u);
  ASSERT_EQ(antes->propuestas_abiertas, 1u);
  ASSERT_EQ(antes->releases, 1u);
  struct Caso {
    const char* nombre;
    std::function<void()> escribir_forjado;
  };
  const std::vector<Caso> casos = {
      {"un issue abierto", [&] { guardar(issue(bea, "forjada")); }},
      {"un issue con el titulo cambiado",
       [&] {
         auto is = issue(ana, "original");
         is.contenido.titulo = T("cambiado tras firmar");
         guardar(is);
       }},
      {"una propuesta abierta",
       [&] {
         PropuestaFirmada p{{1, ana.did().bytes, {}, T("mala"), T("d"), 2}, {}};
         p.firma = bea.sign(p.contenido.bytes_canonicos());
         codec::Writer w;
         encode(w, p);
         encode(w, corla_review::propuesta::EstadoPropuesta{corla_review::propuesta::Abierta{}});
         escribir("propuestas", p.id(), w.buffer());
       }},
      {"una release",
       [&] {
         ReleaseFirmado r{{1, ana.did().bytes, {}, T("v2"), T(""), 20}, {}};
         r.firma = bea.sign(r.contenido.bytes_canonicos());
         escribir("releases", codec::Bytes{'v', '2'}, r.serializar());
       }},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    c.escribir_forjado();
    const auto r = corla_vista::estado::resumen(*repo);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, *antes);
  }
}

}  // namespace
}  // namespace corla_vista::forja_hostil
