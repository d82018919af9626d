// The history walk on repositories built in this process: touches of files and
// definitions, the kept slice and its confession, missing trees, merges, authors, damaged
// trees (duplicates, cycles), and the fast walk against the reference walk.
#include <random>
#include <set>

#include "apoyo.hpp"
#include "corla_index/cache.hpp"
#include "corla_vista/base.hpp"
#include "corla_vista/defs.hpp"

namespace {

using namespace apoyo;
using ovido_corla::Procedencia;
using T = Toque;

struct Walk : ::testing::Test, RepoAbierto {};

TEST_F(Walk, ArchivosYDefinicionesNacenCambianYMueren) {
  escribir(trabajo / "src/a.rs", "fn a() { 1 }\nfn b() { 2 }\n");
  escribir(trabajo / "LEEME", "hola\n");
  Hash v1 = versionar("uno\nmás");
  escribir(trabajo / "src/a.rs", "fn a() { 1 }\nfn b() { 3 }\n");
  escribir(trabajo / "lib/c.py", "def c():\n    return 1\n");
  Hash v2 = versionar("  dos  \r\n");
  fs::remove(trabajo / "src/a.rs");
  escribir(trabajo / "src/z.rs", "fn a() { 1 }\nfn b() { 3 }\n");  // moved unchanged
  Hash v3 = versionar("");
  tip(v3);

  auto l = leer(0);
  ASSERT_TRUE(l) << l.error();
  const auto& ev = l->first;
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0].id, corla_vista::base::hex32(v1));
  EXPECT_EQ(ev[1].id, corla_vista::base::hex32(v2));
  EXPECT_EQ(ev[2].id, corla_vista::base::hex32(v3));
  EXPECT_EQ(ev[0].descripcion, "uno");
  EXPECT_EQ(ev[1].descripcion, "dos");
  EXPECT_EQ(ev[2].descripcion, "");
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(ev[i].orden, i);
    EXPECT_EQ(ev[i].autor, corla_vista::base::hex32(kp.did().bytes).substr(0, 8));
  }
  EXPECT_LT(ev[0].ts, ev[1].ts);
  EXPECT_EQ(toques(ev[0].tocados),
            (std::vector<T>{{"LEEME", "", "nace"}, {"src/a.rs", "", "nace"}, {"src/a.rs", "a", "nace"},
                            {"src/a.rs", "b", "nace"}}));
  EXPECT_EQ(toques(ev[1].tocados), (std::vector<T>{{"lib/c.py", "", "nace"},
                                                   {"lib/c.py", "c", "nace"},
                                                   {"src/a.rs", "", "dentro"},
                                                   {"src/a.rs", "b", "dentro"}}));
  EXPECT_EQ(toques(ev[2].tocados),
            (std::vector<T>{{"src/a.rs", "", "MUERE"}, {"src/a.rs", "a", "MUERE"}, {"src/a.rs", "b", "MUERE"},
                            {"src/z.rs", "", "nace"}, {"src/z.rs", "a", "nace"}, {"src/z.rs", "b", "nace"}}));
  EXPECT_EQ(l->second.ruta, corla);
  EXPECT_EQ(l->second.leidas, 3u);
  EXPECT_EQ(l->second.total, 3u);
  EXPECT_EQ(l->second.confesion(), "");
}

TEST_F(Walk, LimiteGuardaLasMasNuevasYConfiesa) {
  std::vector<Hash> ids;
  std::optional<Hash> padre;
  for (int i = 0; i < 5; ++i) {
    Hash t = arbol({archivo("f" + std::to_string(i) + ".txt", blob(std::to_string(i)))});
    ids.push_back(commit(t, padre ? std::vector<Hash>{*padre} : std::vector<Hash>{}, "v" + std::to_string(i)));
    padre = ids.back();
  }
  tip(ids.back());
  struct Caso {
    std::uint64_t limite;
    std::size_t desde;
  };
  for (Caso c : {Caso{3, 2}, Caso{0, 0}, Caso{5, 0}, Caso{9, 0}, Caso{1, 4}}) {
    auto l = leer(c.limite);
    ASSERT_TRUE(l) << l.error();
    ASSERT_EQ(l->first.size(), 5 - c.desde) << c.limite;
    EXPECT_EQ(l->second.leidas, 5 - c.desde);
    EXPECT_EQ(l->second.total, 5u);
    for (std::size_t i = 0; i < l->first.size(); ++i) {
      EXPECT_EQ(l->first[i].id, corla_vista::base::hex32(ids[c.desde + i]));
      EXPECT_EQ(l->first[i].orden, i);
    }
    // The oldest kept version is compared with its own parent, outside the slice.
    std::string nuevo = "f" + std::to_string(c.desde) + ".txt";
    std::vector<T> esperado{{nuevo, "", "nace"}};
    if (c.desde > 0) esperado.insert(esperado.begin(), T{"f" + std::to_string(c.desde - 1) + ".txt", "", "MUERE"});
    EXPECT_EQ(toques(l->first[0].tocados), esperado);
  }
  EXPECT_EQ((Procedencia{corla, 3, 5}.confesion()),
            "el quenzo leyó las 3 versiones más nuevas de 5 (el resto no se midió)");
}

TEST_F(Walk, ArbolAusenteMuereYRenace) {
  Hash t1 = arbol({dir("src", arbol({archivo("a.rs", blob("fn a() {}\n"))}))});
  Hash ausente{};
  ausente.fill(0xEE);
  Hash c1 = commit(t1, {});
  Hash c2 = commit(ausente, {c1});
  Hash c3 = commit(t1, {c2});
  tip(c3);
  auto l = leer(0);
  ASSERT_TRUE(l) << l.error();
  ASSERT_EQ(l->first.size(), 3u);
  EXPECT_EQ(toques(l->first[1].tocados), (std::vector<T>{{"src/a.rs", "", "MUERE"}, {"src/a.rs", "a", "MUERE"}}));
  EXPECT_EQ(toques(l->first[2].tocados), (std::vector<T>{{"src/a.rs", "", "nace"}, {"src/a.rs", "a", "nace"}}));
}

// A stored object that cannot be read (its bytes damaged on disk) is not an absent one:
// read as absent, the files below it would show as dying, so every reading is an error
// naming the repository instead. Absent objects stay no error (above).
TEST_F(Walk, ObjetoDanadoEsErrorNoMuerte) {
  struct Caso {
    const char* nombre;
    bool arbol;  // the damaged object: the subtree, else the file's blob
  };
  for (const Caso caso : {Caso{"árbol", true}, Caso{"archivo", false}}) {
    SCOPED_TRACE(caso.nombre);
    RepoAbierto r;
    const Hash b = r.blob(std::string("fn a() {}\n// ") + caso.nombre + "\n");
    const Hash sub = r.arbol({archivo("a.rs", b)});
    const Hash c1 = r.commit(r.arbol({dir("src", sub)}), {});
    const Hash c2 = r.commit(r.arbol({dir("src", sub), archivo("LEEME", r.blob("hola\n"))}), {c1});
    r.tip(c2);
    const Hash danado = caso.arbol ? sub : b;
    // Bytes that decode as no object, where reads look first.
    const std::uint8_t basura[] = {0xFF, 0xFF, 0xFF};
    ASSERT_TRUE(r.repo->objetos.arbol_estructura().insert(codec::ByteView(danado.data(), danado.size()),
                                                          codec::ByteView(basura, sizeof basura)));
    const std::uint64_t antes = r.repo->objetos.lecturas_fallidas();
    auto l = r.leer(0);
    ASSERT_FALSE(l) << "la lectura no vio el daño";
    EXPECT_EQ(l.error(), "no pude leer entero el repo corla " + r.corla.string() + ": sus datos están dañados");
    EXPECT_GT(r.repo->objetos.lecturas_fallidas(), antes);
    // Nothing was kept in the reading cache: the next reading reads (and fails) again.
    EXPECT_FALSE(fs::exists(ovido_corla::ruta_cache(r.corla)));
  }
}

TEST_F(Walk, MergeSigueAlPadreDeMenorId) {
  Hash base = commit(arbol({archivo("x", blob("0"))}), {}, "base");
  Hash a = commit(arbol({archivo("x", blob("0")), archivo("a", blob("a"))}), {base}, "a");
  Hash b = commit(arbol({archivo("x", blob("1")), archivo("b", blob("b"))}), {base}, "b");
  Hash m = commit(arbol({archivo("x", blob("1")), archivo("a", blob("a")), archivo("b", blob("b"))}), {a, b}, "m");
  tip(m);
  auto l = leer(0);
  ASSERT_TRUE(l) << l.error();
  Hash primero = std::min(a, b);
  ASSERT_EQ(l->first.size(), 3u);  // the chain runs through the smallest parent only
  EXPECT_EQ(l->first[1].id, corla_vista::base::hex32(primero));
  std::vector<T> esperado = primero == a ? std::vector<T>{{"b", "", "nace"}, {"x", "", "dentro"}}
                                         : std::vector<T>{{"a", "", "nace"}};
  EXPECT_EQ(toques(l->first[2].tocados), esperado);
}

TEST_F(Walk, AutorConNombreSoloSiElSelloVerifica) {
  corla_store::petname_store::Petnames libro;
  auto ident = fiduro_core::identity::IdentityId::from_public_key(kp.did().bytes);
  ASSERT_TRUE(libro.libreta.nombrar(ident, format::Texto::de_confianza("ana")));
  libro.claves[ident] = kp.did().bytes;
  ASSERT_TRUE(repo->petnames.save(libro));

  auto otra = clave(0x07);
  Hash t = arbol({});
  Hash bueno = commit(t, {}, "bueno");
  Hash falso = commit(t, {bueno}, "falso", &otra);  // claims kp's key, sealed by another
  tip(falso);
  auto l = leer(0);
  ASSERT_TRUE(l) << l.error();
  ASSERT_EQ(l->first.size(), 2u);
  EXPECT_EQ(l->first[0].autor, "ana");
  EXPECT_EQ(l->first[1].autor, corla_vista::base::hex32(kp.did().bytes).substr(0, 8));
}

TEST_F(Walk, NombresRepetidosYArchivoConDirectorioDelMismoNombre) {
  Hash def1 = blob("fn f() { 1 }\nfn g() {}\n");
  Hash def2 = blob("fn f() { 2 }\n");
  Hash sub = arbol({archivo("x.rs", blob("fn x() {}\n"))});
  // "a.rs" twice (the later wins for the file; definitions of both, later ones replacing),
  // "d" as a file and as a directory.
  Hash t1 = arbol({archivo("a.rs", def1), archivo("a.rs", def2), archivo("d", blob("d")), dir("d", sub)});
  Hash t2 = arbol({archivo("a.rs", def2), dir("d", sub)});
  Hash t3 = arbol({dir("d", sub), dir("d", arbol({archivo("y.rs", blob("fn y() {}\n"))})), archivo("a.rs", def1)});
  Hash c1 = commit(t1, {});
  Hash c2 = commit(t2, {c1});
  Hash c3 = commit(t3, {c2});
  tip(c3);
  auto l = leer(0);
  ASSERT_TRUE(l) << l.error();
  ASSERT_EQ(l->first.size(), 3u);
  EXPECT_EQ(toques(l->first[0].tocados),
            (std::vector<T>{{"a.rs", "", "nace"}, {"a.rs", "f", "nace"}, {"a.rs", "g", "nace"},
                            {"d", "", "nace"}, {"d/x.rs", "", "nace"}, {"d/x.rs", "x", "nace"}}));
  EXPECT_EQ(toques(l->first[1].tocados), (std::vector<T>{{"a.rs", "g", "MUERE"}, {"d", "", "MUERE"}}));
  EXPECT_EQ(toques(l->first[2].tocados),
            (std::vector<T>{{"a.rs", "", "dentro"}, {"a.rs", "f", "dentro"}, {"a.rs", "g", "nace"},
                            {"d/y.rs", "", "nace"}, {"d/y.rs", "y", "nace"}}));
}

TEST_F(Walk, CicloEnUnArbolDanadoCuentaComoAusente) {
  // A tree that names itself: only a damaged database can hold one (the key is not the
  // content's hash).
  Hash ciclo{};
  ciclo.fill(0xC1);
  format::grafo::Arbol a;
  a.entradas = {archivo("k.rs", blob("fn k() {}\n")), dir("otra", ciclo)};
  // Written straight into the tree: the store refuses a key that is not the hash.
  ASSERT_TRUE(repo->objetos.arbol().insert(ciclo, format::tipos::Objeto{a.serializar(), {}}.serializar()));
  Hash c1 = commit(arbol({dir("c", ciclo)}), {});
  Hash c2 = commit(ciclo, {c1});
  tip(c2);
  auto l = leer(0);
  ASSERT_TRUE(l) << l.error();
  ASSERT_EQ(l->first.size(), 2u);
  EXPECT_EQ(toques(l->first[0].tocados), (std::vector<T>{{"c/k.rs", "", "nace"}, {"c/k.rs", "k", "nace"}}));
  EXPECT_EQ(toques(l->first[1].tocados), (std::vector<T>{{"c/k.rs", "", "MUERE"}, {"c/k.rs", "k", "MUERE"},
                                                         {"k.rs", "", "nace"}, {"k.rs", "k", "nace"}}));
  std::map<std::string, Hash> m;
  ovido_corla::archivos_de_arbol(repo->objetos, ciclo, "", m);
  EXPECT_EQ(m.size(), 1u);
}

TEST_F(Walk, TrescientasDeTrescientasVeinte) {
  std::optional<Hash> padre;
  Hash t = arbol({archivo("a.txt", blob("a"))});
  for (int i = 0; i < 320; ++i) {
    if (i % 7 == 0) t = arbol({archivo("a.txt", blob(std::to_string(i)))});
    padre = commit(t, padre ? std::vector<Hash>{*padre} : std::vector<Hash>{});
  }
  tip(*padre);
  auto l = leer(300);
  ASSERT_TRUE(l) << l.error();
  EXPECT_EQ(l->first.size(), 300u);
  EXPECT_EQ(l->first.front().orden, 0u);
  EXPECT_EQ(l->first.back().orden, 299u);
  EXPECT_EQ(l->second.leidas, 300u);
  EXPECT_EQ(l->second.total, 320u);
  EXPECT_EQ(l->second.confesion(), "el quenzo leyó las 300 versiones más nuevas de 320 (el resto no se midió)");
}

// Definitions are read only for the files a comparison meets: after a reading of the
// newest version alone, the cache holds the lists of the changed file's two blobs and of
// the born file, and none for the file that stayed the same or for the one in the
// version before the kept one.
TEST_F(Walk, SoloSeLeenLasDefinicionesDeLoQueSeToca) {
  const Hash igual = blob("fn igual() {}\n"), viejo = blob("fn f() { 1 }\n"), nuevo = blob("fn f() { 2 }\n");
  const Hash nace = blob("fn g() {}\n"), antes = blob("fn h() {}\n");
  Hash v0 = commit(arbol({archivo("h.rs", antes)}), {});
  Hash v1 = commit(arbol({archivo("igual.rs", igual), dir("src", arbol({archivo("f.rs", viejo)}))}), {v0});
  Hash v2 = commit(arbol({archivo("igual.rs", igual), dir("src", arbol({archivo("f.rs", nuevo), archivo("g.rs", nace)}))}),
                   {v1});
  tip(v2);
  auto l = ovido_corla::eventos_en(*repo, corla, 1);
  ASSERT_TRUE(l) << l.error();
  ASSERT_EQ(l->first.size(), 1u);
  EXPECT_EQ(toques(l->first[0].tocados), (std::vector<T>{{"src/f.rs", "", "dentro"},
                                                         {"src/f.rs", "f", "dentro"},
                                                         {"src/g.rs", "", "nace"},
                                                         {"src/g.rs", "g", "nace"}}));
  auto en_cache = [&](const Hash& h) {
    return repo->def_cache
        .leer(corla_index::clave_def_cache(corla_core::cas::ContentHash{h}, corla_core::parse::Dialect::Rust))
        .has_value();
  };
  EXPECT_TRUE(en_cache(viejo));
  EXPECT_TRUE(en_cache(nuevo));
  EXPECT_TRUE(en_cache(nace));
  EXPECT_FALSE(en_cache(igual));
  EXPECT_FALSE(en_cache(antes));
}

// A repository whose definition cache an older extraction filled (lists keyed by the
// dialect alone, missing the definitions a C file's dropped error region holds), then
// extended: each version is compared through one extraction, so a file edited in one
// function shows that function changed, not its neighbours born, and a file left as it
// was shows nothing.
TEST_F(Walk, CacheDeUnaExtraccionAnteriorNoCambiaLoQueNoCambio) {
  const std::string cabecera = "# ifdef __GNUC__\n#ifdef WIN32\n";
  const std::string util1 = cabecera + "int uno(void) { return 1; }\nint dos(void) { return 2; }\n";
  const std::string util2 = cabecera + "int uno(void) { return 1; }\nint dos(void) { return 3; }\n";
  const std::string otro = cabecera + "int tres(void) { return 3; }\n";
  const Hash u1 = blob(util1), u2 = blob(util2), o = blob(otro);
  Hash v1 = commit(arbol({archivo("otro.c", o), archivo("util.c", u1)}), {});
  // What the older build cached for the first version's files.
  for (const auto& [h, texto] : {std::pair{u1, util1}, std::pair{o, otro}}) {
    std::vector<corla_index::DefIndexada> vieja;
    corla_index::recolectar(corla_core::parse::Dialect::C, *corla_core::parse::parse(corla_core::parse::Dialect::C, texto),
                            "", vieja);
    ASSERT_TRUE(vieja.empty());
    codec::Bytes clave(h.begin(), h.end());
    clave.push_back(static_cast<std::uint8_t>(corla_core::parse::Dialect::C) + 1);
    ASSERT_TRUE(repo->def_cache.escribir(clave, codec::codificar(vieja)));
  }
  Hash v2 = commit(arbol({archivo("otro.c", o), archivo("util.c", u2)}), {v1});
  tip(v2);
  const std::vector<T> esperado{{"util.c", "", "dentro"}, {"util.c", "dos", "dentro"}};
  auto rapido = ovido_corla::eventos_en(*repo, corla, 1);
  ASSERT_TRUE(rapido) << rapido.error();
  ASSERT_EQ(rapido->first.size(), 1u);
  EXPECT_EQ(toques(rapido->first[0].tocados), esperado);
  auto literal = ovido_corla::eventos_literal_en(*repo, corla, 1);
  ASSERT_TRUE(literal) << literal.error();
  ASSERT_EQ(literal->first.size(), 1u);
  EXPECT_EQ(toques(literal->first[0].tocados), esperado);
}

// Cached definition lists, whole, cut short or damaged (bad UTF-8 in a name, a path or a
// text; a count past the entries; another valid list): each walk reads or refuses each
// value the same way. The reference walk repairs refused values, so the damage is put
// back before each walk.
TEST_F(Walk, ListasDeLaCacheDanadasSeLeenIgual) {
  const Hash a = blob("fn f() { 1 }\nfn g() {}\n"), b = blob("fn f() { 2 }\nfn h() {}\n");
  Hash v0 = commit(arbol({archivo("x.rs", a)}), {});
  Hash v1 = commit(arbol({archivo("x.rs", b)}), {v0});
  tip(v1);
  const auto clave = [](const Hash& h) {
    return corla_index::clave_def_cache(corla_core::cas::ContentHash{h}, corla_core::parse::Dialect::Rust);
  };
  ASSERT_TRUE(leer(0));
  auto sana = repo->def_cache.leer(clave(b));
  ASSERT_TRUE(sana);
  const codec::Bytes entera(sana->begin(), sana->end());
  auto otra = corla_index::extraer_definiciones(corla_core::parse::Dialect::Rust, "", "fn otra() {}\n");
  otra.front().texto = "con texto";
  std::vector<std::pair<std::string, codec::Bytes>> casos{{"otra lista válida", codec::codificar(otra)}};
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{40}, std::size_t{98}, entera.size() - 1})
    casos.emplace_back("cortada en " + std::to_string(n), codec::Bytes(entera.begin(), entera.begin() + n));
  // From byte 98 on (after the count, three hashes and the flag): lengths, texts and the
  // entries after the first, each damaged in turn.
  for (std::size_t i = 98; i < entera.size(); i += 7) {
    codec::Bytes mala = entera;
    mala[i] = 0xff;
    casos.emplace_back("byte " + std::to_string(i) + " inválido", std::move(mala));
  }
  codec::Bytes de_mas{static_cast<std::uint8_t>(entera.front() + 1)};
  de_mas.insert(de_mas.end(), entera.begin() + 1, entera.end());
  casos.emplace_back("cuenta de más", std::move(de_mas));
  for (const auto& [que, valor] : casos) {
    SCOPED_TRACE(que);
    ASSERT_TRUE(repo->def_cache.escribir(clave(b), valor));
    auto rapido = ovido_corla::eventos_en(*repo, corla, 0);
    ASSERT_TRUE(repo->def_cache.escribir(clave(b), valor));
    auto literal = ovido_corla::eventos_literal_en(*repo, corla, 0);
    ASSERT_TRUE(rapido && literal);
    ASSERT_EQ(rapido->first.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i)
      EXPECT_EQ(toques(rapido->first[i].tocados), toques(literal->first[i].tocados)) << "versión " << i;
  }
}

// A C file whose definitions could not all be read is named by the reading, from a
// parse, from the cached list, from the names kept beside it and from the reading
// cache, also when a later reading reuses the events of the versions it already read.
TEST_F(Walk, ArchivosConDefinicionesIncompletasSeNombran) {
  const std::string cabecera = "# ifdef __GNUC__\n#ifdef WIN32\n";
  // A tree of plain names is compared entry by entry, one with a path for a name whole.
  for (const std::string nombre : {"roto.c", "src/roto.c"}) {
    SCOPED_TRACE(nombre);
    const std::string marca = "// " + nombre + "\n";
    const std::string roto1 = cabecera + marca + "int a = 1 +\nint f(void) { return 1; }\n";
    const std::string roto2 = cabecera + marca + "int a = 2 +\nint f(void) { return 1; }\n";
    auto ok = [&](int n) { return blob(marca + "fn p() { " + std::to_string(n) + " }\n"); };
    Hash v1 = commit(arbol({archivo("ok.rs", ok(0)), archivo(nombre, blob(roto1))}), {});
    Hash v2 = commit(arbol({archivo("ok.rs", ok(1)), archivo(nombre, blob(roto1))}), {v1});
    Hash v3 = commit(arbol({archivo("ok.rs", ok(1)), archivo(nombre, blob(roto2))}), {v2});
    const std::vector<std::string> roto{nombre};
    const std::string nota = "1 archivo se leyó sin todas sus definiciones: " + nombre;
    struct Caso {
      const char* que;
      Hash tip;
      std::uint64_t limite;
      std::vector<std::string> incompletos;
    };
    // The middle version alone compares only ok.rs.
    const Caso casos[] = {{"todas", v3, 0, roto}, {"la última", v3, 1, roto}, {"la del medio sola", v2, 1, {}}};
    for (int vuelta = 0; vuelta < 2; ++vuelta) {  // parsed, then from the cached lists and names
      SCOPED_TRACE(vuelta);
      for (const auto& c : casos) {
        SCOPED_TRACE(c.que);
        tip(c.tip);
        auto l = leer(c.limite);
        ASSERT_TRUE(l) << l.error();
        EXPECT_EQ(l->second.incompletos, c.incompletos);
        EXPECT_EQ(l->second.nota_incompletos(), c.incompletos.empty() ? "" : nota);
      }
    }
    // A new version: the reading through the cache compares only it and takes the
    // others' files from the reading before.
    tip(v3);
    ASSERT_TRUE(ovido_corla::eventos_en_cache(*repo, corla, 0));
    tip(commit(arbol({archivo("ok.rs", ok(2)), archivo(nombre, blob(roto2))}), {v3}));
    auto l = ovido_corla::eventos_en_cache(*repo, corla, 0);
    ASSERT_TRUE(l) << l.error();
    EXPECT_FALSE(l->second.de_cache);
    EXPECT_EQ(l->second.incompletos, roto);
  }
}

TEST(Procedencia, NotaDeIncompletos) {
  const std::pair<std::vector<std::string>, std::string> casos[] = {
      {{}, ""},
      {{"a.c"}, "1 archivo se leyó sin todas sus definiciones: a.c"},
      {{"a.c", "b.c"}, "2 archivos se leyeron sin todas sus definiciones: a.c y b.c"},
      {{"a.c", "b.c", "c.c"}, "3 archivos se leyeron sin todas sus definiciones: a.c, b.c y c.c"},
      {{"a.c", "b.c", "c.c", "d.c", "e.c"}, "5 archivos se leyeron sin todas sus definiciones: a.c, b.c, c.c y 2 más"},
      // A path written right to left, or holding a bidirectional control, is isolated so
      // that it cannot reorder the sentence or the paths after it.
      {{"src/שלום.c", "b.c"},
       "2 archivos se leyeron sin todas sus definiciones: \u2068src/שלום.c\u2069 y b.c"},
      {{"a\u202e.c", "b.c", "c.c", "d.c"},
       "4 archivos se leyeron sin todas sus definiciones: \u2068a\u202e.c\u2069, b.c, c.c y 1 más"},
  };
  for (const auto& [incompletos, nota] : casos) {
    Procedencia p;
    p.incompletos = incompletos;
    EXPECT_EQ(p.nota_incompletos(), nota);
  }
}

// A source over the size cap stays a file that is born, changes and dies, without
// definitions and without a parse; the reading says how many such files it met.
TEST_F(Walk, ArchivoSobreElTopeQuedaSinDefiniciones) {
  const std::size_t tope = corla_vista::defs::kTopeDefinicionesHistoria;
  std::string grande = "fn grande() {}\n";
  grande += "// " + std::string(tope, 'x') + "\n";
  std::string otro = grande + "fn mas() {}\n";
  Hash v1 = commit(arbol({archivo("g.rs", blob(grande)), archivo("p.rs", blob("fn p() {}\n"))}), {});
  Hash v2 = commit(arbol({archivo("g.rs", blob(otro)), archivo("p.rs", blob("fn p() {}\n"))}), {v1});
  tip(v2);
  auto l = leer(0);
  ASSERT_TRUE(l) << l.error();
  ASSERT_EQ(l->first.size(), 2u);
  EXPECT_EQ(toques(l->first[0].tocados),
            (std::vector<T>{{"g.rs", "", "nace"}, {"p.rs", "", "nace"}, {"p.rs", "p", "nace"}}));
  EXPECT_EQ(toques(l->first[1].tocados), (std::vector<T>{{"g.rs", "", "dentro"}}));
  EXPECT_EQ(l->second.grandes, 2u);
  EXPECT_EQ(l->second.nota_grandes(),
            "2 archivos de más de " + std::to_string(tope) + " bytes se leyeron sin definiciones");
  EXPECT_FALSE(repo->def_cache
                   .leer(corla_index::clave_def_cache(corla_core::cas::ContentHash{blob(grande)},
                                                      corla_core::parse::Dialect::Rust))
                   .has_value());
}

// A source over the size cap whose definitions another reader cached (the query layer
// caches without a cap) still counts as a file without definitions: only a file known to
// be one chunk long may take its list from the cache without being read.
TEST_F(Walk, ArchivoSobreElTopeConListaEnCacheQuedaSinDefiniciones) {
  const std::size_t tope = corla_vista::defs::kTopeDefinicionesHistoria;
  std::string grande = "fn grande() {}\n// " + std::string(tope, 'x') + "\n";
  std::string medio = "fn medio() {}\n// " + std::string(2 * corla_object::kTamTrozo, 'y') + "\n";
  const Hash g = blob(grande), m = blob(medio);
  for (const auto& [h, texto] : {std::pair{g, &grande}, std::pair{m, &medio}})
    ASSERT_FALSE(repo->def_cache.defs_de_blob(corla_core::cas::ContentHash{h}, corla_core::parse::Dialect::Rust, *texto)
                     .empty());
  tip(commit(arbol({archivo("g.rs", g), archivo("m.rs", m)}), {}));
  auto l = leer(0);
  ASSERT_TRUE(l) << l.error();
  ASSERT_EQ(l->first.size(), 1u);
  EXPECT_EQ(toques(l->first[0].tocados),
            (std::vector<T>{{"g.rs", "", "nace"}, {"m.rs", "", "nace"}, {"m.rs", "medio", "nace"}}));
  EXPECT_EQ(l->second.grandes, 1u);
}

// With the definitions cached, a reading does not read the contents of files of one
// chunk, nor their whole cached lists, only the names kept beside them: all damaged
// afterwards (bypassing the stores), they still show the same definitions.
TEST_F(Walk, ConLasDefinicionesEnCacheNoSeLeenLosArchivos) {
  const Hash a = blob("fn f() { 1 }\nfn g() {}\n"), b = blob("fn f() { 2 }\nfn h() {}\n");
  Hash v0 = commit(arbol({archivo("x.rs", a)}), {});
  tip(commit(arbol({archivo("x.rs", b)}), {v0}));
  auto antes = ovido_corla::eventos_en(*repo, corla, 0);
  ASSERT_TRUE(antes) << antes.error();
  auto listas = *repo->db().open_tree(codec::Bytes{'d', 'e', 'f', '_', 'c', 'a', 'c', 'h', 'e'});
  for (const Hash& h : {a, b}) {
    ASSERT_TRUE(repo->objetos.de_un_trozo(h));
    ASSERT_TRUE(repo->objetos.arbol().insert(h, codec::Bytes{0xff, 0xff}));
    const auto clave = corla_index::clave_def_cache(corla_core::cas::ContentHash{h}, corla_core::parse::Dialect::Rust);
    ASSERT_TRUE(repo->def_cache.leer_nombres(clave));
    ASSERT_TRUE(listas.insert(clave, kardo::IVec(codec::Bytes{0xff})));
  }
  auto despues = ovido_corla::eventos_en(*repo, corla, 0);
  ASSERT_TRUE(despues) << despues.error();
  ASSERT_EQ(despues->first.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i)
    EXPECT_EQ(toques(despues->first[i].tocados), toques(antes->first[i].tocados)) << "versión " << i;
  EXPECT_EQ(toques(despues->first[1].tocados), (std::vector<T>{{"x.rs", "", "dentro"},
                                                               {"x.rs", "f", "dentro"},
                                                               {"x.rs", "g", "MUERE"},
                                                               {"x.rs", "h", "nace"}}));
}

// Every list a reading parses is stored as the extraction gives it, with its names beside
// it for a file of one chunk, and a list found cached without names gets them; many files,
// so that several threads look them up and store them.
TEST_F(Walk, LasListasParseadasSeGuardanComoLasDaLaExtraccion) {
  std::vector<EntradaArbol> antes, despues;
  std::vector<std::pair<std::string, Hash>> textos;  // every blob the reading compares
  for (int i = 0; i < 40; ++i) {
    const std::string n = std::to_string(i);
    const std::string viejo = "fn f" + n + "() { 1 }\nfn comun() {}\n";
    const std::string nuevo = "fn f" + n + "() { 2 }\nfn g" + n + "() {}\n";
    antes.push_back(archivo("m" + n + ".rs", blob(viejo)));
    despues.push_back(archivo("m" + n + ".rs", blob(nuevo)));
    textos.emplace_back(viejo, antes.back().hash);
    textos.emplace_back(nuevo, despues.back().hash);
  }
  // One list is cached already, without its names.
  const auto clave = [](const Hash& h) {
    return corla_index::clave_def_cache(corla_core::cas::ContentHash{h}, corla_core::parse::Dialect::Rust);
  };
  const auto guardada = corla_index::extraer(corla_core::parse::Dialect::Rust, "", textos[0].first);
  ASSERT_TRUE(repo->def_cache.escribir(clave(textos[0].second), corla_index::codificar_lista(guardada.defs, guardada.incompleta)));
  ASSERT_FALSE(repo->def_cache.leer_nombres(clave(textos[0].second)));
  Hash v0 = commit(arbol(antes), {});
  tip(commit(arbol(despues), {v0}));
  auto l = ovido_corla::eventos_en(*repo, corla, 1);
  ASSERT_TRUE(l) << l.error();
  ASSERT_EQ(l->first.size(), 1u);
  EXPECT_EQ(l->first[0].tocados.size(), 40u * 4);  // per file: itself, f changed, comun dies, g born
  for (const auto& [texto, h] : textos) {
    SCOPED_TRACE(texto);
    const auto e = corla_index::extraer(corla_core::parse::Dialect::Rust, "", texto);
    ASSERT_EQ(e.omitidas, 0u);
    EXPECT_EQ(repo->def_cache.leer(clave(h)), std::optional(corla_index::codificar_lista(e.defs, e.incompleta)));
    corla_store::def_cache_store::KardoDefCacheStore::Nombres nombres;
    for (const auto& def : e.defs) nombres.emplace_back(def.nombre, def.hash);
    EXPECT_EQ(repo->def_cache.leer_nombres(clave(h)), std::optional(nombres));
  }
}

// Trees handed in as just stored are taken unread: with every one of them damaged in the
// store, the reading given them is the one the store gave while they were whole.
TEST_F(Walk, LosArbolesDadosNoSeLeenDelStore) {
  const Hash a = blob("fn f() { 1 }\n"), b = blob("fn f() { 2 }\nfn g() {}\n"), c = blob("hola\n");
  std::vector<Hash> arboles;
  const auto guardar = [&](const Hash& h) {
    arboles.push_back(h);
    return h;
  };
  const Hash sub0 = guardar(arbol({archivo("x.rs", a), archivo("y.txt", c)}));
  Hash v0 = commit(guardar(arbol({dir("src", sub0), archivo("z.rs", a)})), {});
  const Hash sub1 = guardar(arbol({archivo("x.rs", b), archivo("y.txt", c)}));
  Hash v1 = commit(guardar(arbol({dir("src", sub1), archivo("z.rs", a)})), {v0});
  tip(commit(guardar(arbol({dir("src", sub1)})), {v1}));
  auto sanos = ovido_corla::eventos_en(*repo, corla, 0);
  ASSERT_TRUE(sanos) << sanos.error();
  corla_store::arbol_fs::ArbolesHechos hechos;
  for (const Hash& h : arboles) {
    auto t = corla_object::leer_arbol(repo->objetos, h);
    ASSERT_TRUE(t && *t);
    hechos.emplace(h, std::make_shared<const std::vector<format::grafo::EntradaArbol>>((*t)->entradas));
    ASSERT_TRUE(repo->objetos.arbol().insert(h, codec::Bytes{0xff, 0xff}));
  }
  EXPECT_FALSE(ovido_corla::eventos_en(*repo, corla, 0));  // the store's trees are damaged now
  auto dados = ovido_corla::eventos_en_cache(*repo, corla, 0, nullptr, &hechos);
  ASSERT_TRUE(dados) << dados.error();
  ASSERT_EQ(dados->first.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(dados->first[i].id, sanos->first[i].id);
    EXPECT_EQ(toques(dados->first[i].tocados), toques(sanos->first[i].tocados)) << "versión " << i;
  }
  EXPECT_EQ(toques(dados->first[2].tocados),
            (std::vector<T>{{"z.rs", "", "MUERE"}, {"z.rs", "f", "MUERE"}}));
}

TEST_F(Walk, RamaSinVersionesEsError) {
  auto l = leer(0);
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error(), "la rama actual «principal» no tiene commits todavía — haz `corla commit` primero");
}

// Random histories over a small pool of names, blobs and subtrees (duplicates, file and
// directory under one name, shared subtrees, missing trees, links): both walks agree.
class Aleatorio : public ::testing::TestWithParam<unsigned>, public RepoAbierto {};

TEST_P(Aleatorio, AmbosRecorridosCoinciden) {
  std::mt19937 rng(GetParam());
  std::vector<Hash> blobs;
  for (int i = 0; i < 6; ++i)
    blobs.push_back(blob("fn f" + std::to_string(i % 3) + "() { " + std::to_string(i) + " }\nfn g() {}\n"));
  const std::vector<std::string> nombres{"a.rs", "b.rs", "c.py", "d", "a.rs", "lib", "LEEME"};
  std::vector<Hash> subarboles;
  auto hoja = [&](int profundidad, auto&& self) -> Hash {
    std::vector<EntradaArbol> es;
    int n = static_cast<int>(rng() % 5);
    for (int i = 0; i < n; ++i) {
      std::string nombre = nombres[rng() % nombres.size()];
      int k = static_cast<int>(rng() % 10);
      if (k < 5) {
        es.push_back(archivo(nombre, blobs[rng() % blobs.size()]));
      } else if (k < 8 && profundidad < 3) {
        es.push_back(dir(nombre, (!subarboles.empty() && rng() % 2) ? subarboles[rng() % subarboles.size()]
                                                                     : self(profundidad + 1, self)));
      } else if (k == 8) {
        Hash falta{};
        falta.fill(static_cast<std::uint8_t>(rng()));
        es.push_back(dir(nombre, falta));
      } else {
        es.push_back(de_modo(nombre, ModoEntrada::Enlace, blobs[0]));
      }
    }
    if (GetParam() % 2 == 1) {  // odd seeds: regular trees (unique names), the fast walk's shortcut
      std::set<std::string> vistos;
      std::erase_if(es, [&](const EntradaArbol& e) { return !vistos.insert(e.nombre.str()).second; });
    }
    if (rng() % 3 == 0) std::sort(es.begin(), es.end(), [](auto& x, auto& y) { return x.nombre.str() < y.nombre.str(); });
    Hash h = arbol(std::move(es));
    subarboles.push_back(h);
    return h;
  };
  std::vector<Hash> commits;
  for (int i = 0; i < 60; ++i) {
    Hash t = (i > 0 && rng() % 4 == 0) ? subarboles[rng() % subarboles.size()] : hoja(0, hoja);
    std::vector<Hash> padres;
    if (!commits.empty()) padres.push_back(commits.back());
    if (commits.size() > 2 && rng() % 5 == 0) padres.push_back(commits[rng() % (commits.size() - 1)]);
    commits.push_back(commit(t, padres));
  }
  tip(commits.back());
  for (std::uint64_t limite : {0, 7, 40}) {
    auto l = leer(limite);
    ASSERT_TRUE(l) << l.error();
    std::size_t toques_totales = 0;
    for (const auto& e : l->first) toques_totales += e.tocados.size();
    EXPECT_GT(toques_totales, l->first.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Semillas, Aleatorio, ::testing::Values(1u, 2u, 3u, 12345u, 99u));

}  // namespace
