// The reading cache: a hit gives what the walk gives; a new version, a pet-name change or
// another limit is a miss; a damaged or truncated file is ignored and rewritten; readings
// that could change without a new tip are not kept; concurrent writers never leave a torn
// file.
#include <atomic>
#include <cstring>
#include <thread>

#include "apoyo.hpp"
#include "corla_vista/base.hpp"
#include "corla_vista/defs.hpp"
#include "format/blake3.hpp"

namespace {

using namespace apoyo;
using ovido_corla::Lectura;
using T = Toque;

struct Cache : ::testing::Test, RepoAbierto {
  fs::path fichero = ovido_corla::ruta_cache(corla);

  // A small history of three versions with definitions.
  void historia() {
    escribir(trabajo / "src/a.rs", "fn a() { 1 }\nfn b() { 2 }\n");
    versionar("uno");
    escribir(trabajo / "src/a.rs", "fn a() { 1 }\nfn b() { 3 }\n");
    escribir(trabajo / "lib/c.py", "def c():\n    return 1\n");
    versionar("dos");
    fs::remove(trabajo / "src/a.rs");
    tip(versionar("tres"));
  }

  std::expected<Lectura, std::string> por_cache(std::uint64_t limite = 0) {
    return ovido_corla::eventos_en_cache(*repo, corla, limite);
  }

  std::string bytes() {
    std::string s(static_cast<std::size_t>(fs::file_size(fichero)), '\0');
    std::ifstream(fichero, std::ios::binary).read(s.data(), static_cast<std::streamsize>(s.size()));
    return s;
  }
};

TEST_F(Cache, UnAciertoDaLoQueDaElRecorrido) {
  historia();
  auto fallo = por_cache();
  ASSERT_TRUE(fallo) << fallo.error();
  EXPECT_FALSE(fallo->second.de_cache);
  ASSERT_TRUE(fs::exists(fichero));
  auto acierto = por_cache();
  ASSERT_TRUE(acierto) << acierto.error();
  EXPECT_TRUE(acierto->second.de_cache);
  iguales(ovido_corla::eventos_en(*repo, corla, 0), acierto, "acierto");
  EXPECT_EQ(acierto->first.size(), 3u);
  EXPECT_GT(acierto->first[1].tocados.size(), 2u);
  // The outer form reads through the cache too.
  repo.reset();
  auto fuera = ovido_corla::eventos(corla, 0);
  ASSERT_TRUE(fuera) << fuera.error();
  EXPECT_TRUE(fuera->second.de_cache);
  EXPECT_EQ(fuera->first.size(), 3u);
}

TEST_F(Cache, VersionNuevaNombreNuevoYOtroLimiteSonFallos) {
  historia();
  ASSERT_TRUE(por_cache());
  ASSERT_TRUE(por_cache()->second.de_cache);

  escribir(trabajo / "d.go", "package d\nfunc D() {}\n");
  tip(versionar("cuatro"));
  auto nueva = por_cache();
  ASSERT_TRUE(nueva) << nueva.error();
  EXPECT_FALSE(nueva->second.de_cache);
  EXPECT_EQ(nueva->first.size(), 4u);
  iguales(ovido_corla::eventos_en(*repo, corla, 0), nueva, "versión nueva");

  // The same tip, another pet-name book: the authors change.
  corla_store::petname_store::Petnames libro;
  auto ident = fiduro_core::identity::IdentityId::from_public_key(kp.did().bytes);
  ASSERT_TRUE(libro.libreta.nombrar(ident, format::Texto::de_confianza("ana")));
  libro.claves[ident] = kp.did().bytes;
  ASSERT_TRUE(repo->petnames.save(libro));
  auto nombrada = por_cache();
  ASSERT_TRUE(nombrada) << nombrada.error();
  EXPECT_FALSE(nombrada->second.de_cache);
  EXPECT_EQ(nombrada->first.back().autor, "ana");

  auto dos = por_cache(2);
  ASSERT_TRUE(dos) << dos.error();
  EXPECT_FALSE(dos->second.de_cache);
  EXPECT_EQ(dos->first.size(), 2u);
  EXPECT_EQ(dos->second.confesion(), "el quenzo leyó las 2 versiones más nuevas de 4 (el resto no se midió)");
  EXPECT_TRUE(por_cache(2)->second.de_cache);
}

// After new versions the shared ones keep the touches the file holds for their ids (shown
// here by a marker planted in the file) and only the new ones are compared; a file kept
// without per-event big blobs is not reused.
TEST_F(Cache, VersionesNuevasReusanLasComunes) {
  historia();
  auto antes = ovido_corla::eventos_en(*repo, corla, 0);
  ASSERT_TRUE(antes);
  Lectura marcada = *antes;
  marcada.first[1].tocados = {{"marca", "", "nace"}};
  const ovido_corla::GrandesPorEvento sin_grandes(3);
  ovido_corla::ClaveCache otra;
  otra.tip.fill(0x99);
  escribir(trabajo / "d.go", "package d\nfunc D() {}\n");
  tip(versionar("cuatro"));

  ASSERT_TRUE(ovido_corla::guardar_cache(fichero, otra, marcada));
  auto sin_reuso = por_cache();
  ASSERT_TRUE(sin_reuso) << sin_reuso.error();
  iguales(ovido_corla::eventos_en(*repo, corla, 0), sin_reuso, "sin listas");

  ASSERT_TRUE(ovido_corla::guardar_cache(fichero, otra, marcada, &sin_grandes));
  auto l = por_cache();
  ASSERT_TRUE(l) << l.error();
  EXPECT_FALSE(l->second.de_cache);
  ASSERT_EQ(l->first.size(), 4u);
  EXPECT_EQ(toques(l->first[1].tocados), (std::vector<T>{{"marca", "", "nace"}}));
  EXPECT_EQ(l->first[1].orden, 1u);
  EXPECT_EQ(l->first[1].id, antes->first[1].id);
  EXPECT_EQ(toques(l->first[3].tocados), (std::vector<T>{{"d.go", "", "nace"}, {"d.go", "D", "nace"}}));
  // Kept under the new key, with the touches it was given.
  auto otra_vez = por_cache();
  ASSERT_TRUE(otra_vez);
  EXPECT_TRUE(otra_vez->second.de_cache);
  EXPECT_EQ(toques(otra_vez->first[1].tocados), (std::vector<T>{{"marca", "", "nace"}}));
}

// Big files counted over reused and compared versions alike: the same count as a walk,
// also when the window slides past the version that met one.
TEST_F(Cache, GrandesSeCuentanConLasReusadas) {
  const std::size_t tope = corla_vista::defs::kTopeDefinicionesHistoria;
  const std::string grande = "fn grande() {}\n// " + std::string(tope, 'x') + "\n";
  Hash v1 = commit(arbol({archivo("g.rs", blob(grande))}), {});
  Hash v2 = commit(arbol({archivo("g.rs", blob(grande)), archivo("p.rs", blob("fn p() {}\n"))}), {v1});
  tip(v2);
  ASSERT_EQ(leer(0)->second.grandes, 1u);
  Hash v3 = commit(arbol({archivo("g.rs", blob(grande + "fn mas() {}\n")), archivo("p.rs", blob("fn p() {}\n"))}), {v2});
  tip(v3);
  ASSERT_EQ(leer(0)->second.grandes, 2u);
  ASSERT_EQ(leer(2)->second.grandes, 2u);
  Hash v4 = commit(arbol({archivo("p.rs", blob("fn p() { 1 }\n"))}), {v3});
  tip(v4);
  EXPECT_EQ(leer(2)->second.grandes, 2u);  // v3 changed the big file, v4 removed it
  EXPECT_EQ(leer(1)->second.grandes, 1u);
  EXPECT_EQ(leer(0)->second.grandes, 2u);
}

// Byte surgery on the file: each damage is a miss that gives the walk's result and
// rewrites the file, so the next reading is a hit again.
TEST_F(Cache, ArchivoDanadoSeIgnoraYSeReescribe) {
  historia();
  ASSERT_TRUE(por_cache());
  const std::string bueno = bytes();
  ASSERT_GT(bueno.size(), 60u);
  // Damage in the payload with the digest recomputed: only decoding can refuse it.
  auto con_digest = [](std::string s) {
    const auto digest = format::blake3::hash(std::string_view(s).substr(48));
    std::memcpy(s.data() + 16, digest.data(), 32);
    return s;
  };
  std::string recortado = bueno.substr(0, bueno.size() - 1);
  std::uint64_t n = recortado.size() - 48;
  for (int i = 0; i < 8; ++i) recortado[8 + i] = static_cast<char>(n >> (8 * i));
  struct Caso {
    const char* que;
    std::string bytes;
  };
  std::vector<Caso> casos{
      {"vacío", ""},
      {"sólo la cabecera a medias", bueno.substr(0, 20)},
      {"cortado a la mitad", bueno.substr(0, bueno.size() / 2)},
      {"un byte de menos", bueno.substr(0, bueno.size() - 1)},
      {"un byte de más", bueno + "x"},
      {"otra marca", "X" + bueno.substr(1)},
      {"otra versión", bueno.substr(0, 6) + "\x7f" + bueno.substr(7)},
      {"digest cambiado", bueno.substr(0, 20) + static_cast<char>(bueno[20] ^ 1) + bueno.substr(21)},
      {"cuerpo cambiado", bueno.substr(0, 100) + static_cast<char>(bueno[100] ^ 0x40) + bueno.substr(101)},
      {"cuerpo cortado con digest y largo al día", con_digest(recortado)},
      {"código de acción imposible con digest al día", con_digest(bueno.substr(0, bueno.size() - 1) + "\x09")},
      {"cuerpo cambiado con digest al día",
       con_digest(bueno.substr(0, 60) + static_cast<char>(bueno[60] ^ 0xFF) + bueno.substr(61))},
  };
  const auto esperado = ovido_corla::eventos_en(*repo, corla, 0);
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    escribir(fichero, c.bytes);
    auto l = por_cache();
    ASSERT_TRUE(l) << l.error();
    EXPECT_FALSE(l->second.de_cache);
    iguales(esperado, l, c.que);
    EXPECT_EQ(bytes(), bueno);
    EXPECT_TRUE(por_cache()->second.de_cache);
  }
  // A directory where the file should be: no cache, the reading still works.
  fs::remove(fichero);
  fs::create_directories(fichero);
  auto l = por_cache();
  ASSERT_TRUE(l) << l.error();
  EXPECT_FALSE(l->second.de_cache);
  iguales(esperado, l, "directorio");
}

// A private copy left by a writer that died before renaming it goes with the next write.
TEST_F(Cache, CopiasHuerfanasSeBorran) {
  historia();
  const fs::path huerfana = fichero.parent_path() / ".historia.999999.0.1.tmp";
  escribir(huerfana, "a medias");
  escribir(fichero.parent_path() / "otro", "no es nuestro");
  auto l = por_cache();
  ASSERT_TRUE(l) << l.error();
  EXPECT_FALSE(fs::exists(huerfana));
  EXPECT_TRUE(fs::exists(fichero.parent_path() / "otro"));
  EXPECT_TRUE(por_cache()->second.de_cache);
}

// A file kept under another key is never served, even when whole and valid.
TEST_F(Cache, OtraClaveEsFallo) {
  historia();
  auto l = ovido_corla::eventos_en(*repo, corla, 0);
  ASSERT_TRUE(l);
  Lectura falsa = *l;
  falsa.first.pop_back();
  const auto tip = corla_vista::base::tip_actual(*repo);
  ASSERT_TRUE(tip);
  std::vector<Hash> ids;
  for (const auto& e : l->first) {
    Hash h{};
    for (std::size_t i = 0; i < h.size(); ++i) h[i] = static_cast<std::uint8_t>(std::stoi(e.id.substr(2 * i, 2), nullptr, 16));
    ids.push_back(h);
  }
  const auto libro = codec::codificar(repo->petnames.load().value());
  const auto clave = ovido_corla::clave_cache(tip->second, 0, 3, ids, libro);
  struct Caso {
    const char* que;
    ovido_corla::ClaveCache clave;
  };
  auto con = [&](auto cambio) {
    auto k = clave;
    cambio(k);
    return k;
  };
  std::vector<Caso> casos{
      {"otro tip", con([](auto& k) { k.tip[0] ^= 1; })},
      {"otro límite", con([](auto& k) { k.limite = 300; })},
      {"otro total", con([](auto& k) { k.total = 4; })},
      {"otra cadena", con([](auto& k) { k.cadena[31] ^= 1; })},
      {"otro libro", con([](auto& k) { k.libro[0] ^= 1; })},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    ASSERT_TRUE(ovido_corla::guardar_cache(fichero, c.clave, falsa));
    EXPECT_TRUE(ovido_corla::cargar_cache(fichero, c.clave));
    auto r = por_cache();
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->second.de_cache);
    EXPECT_EQ(r->first.size(), 3u);
  }
  // The key the reading makes is the one built here: the false reading is served, which
  // shows the key alone decides.
  ASSERT_TRUE(ovido_corla::guardar_cache(fichero, clave, falsa));
  auto r = por_cache();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->second.de_cache);
  EXPECT_EQ(r->first.size(), 2u);
}

// A missing commit, tree or file could be stored later under the same tip: such
// readings are not kept.
TEST_F(Cache, LecturaIncompletaNoSeGuarda) {
  Hash ausente{};
  ausente.fill(0xEE);
  tip(ausente);
  auto sin = por_cache();
  ASSERT_TRUE(sin) << sin.error();
  EXPECT_TRUE(sin->first.empty());
  EXPECT_FALSE(fs::exists(fichero));

  Hash c1 = commit(arbol({archivo("a.rs", blob("fn a() {}\n"))}), {});
  Hash c2 = commit(ausente, {c1});
  tip(c2);
  ASSERT_TRUE(por_cache());
  EXPECT_FALSE(fs::exists(fichero));

  Hash c3 = commit(arbol({archivo("b.rs", ausente)}), {c1});
  tip(c3);
  auto l = por_cache();
  ASSERT_TRUE(l) << l.error();
  EXPECT_EQ(l->first.size(), 2u);
  EXPECT_FALSE(fs::exists(fichero));

  Hash c4 = commit(arbol({archivo("a.rs", blob("fn a() {}\n")), archivo("c.rs", blob("fn c() {}\n"))}), {c1});
  tip(c4);
  ASSERT_TRUE(por_cache());
  EXPECT_TRUE(fs::exists(fichero));
  EXPECT_TRUE(por_cache()->second.de_cache);
}

// Writers replace the file while readers read it: every reading found is exactly the one
// written under its key, and no private copy is left behind.
TEST_F(Cache, EscritoresConcurrentesNoDejanArchivoRoto) {
  historia();
  auto base = ovido_corla::eventos_en(*repo, corla, 0);
  ASSERT_TRUE(base);
  constexpr int kEscritores = 4;
  std::vector<Lectura> lecturas;
  std::vector<ovido_corla::ClaveCache> claves;
  for (int i = 0; i < kEscritores; ++i) {
    Lectura l = *base;
    l.second.ruta.clear();
    l.first.resize(1 + i % 3);
    // Big enough that a write takes several system calls.
    for (int k = 0; k < 2000; ++k) l.first[0].tocados.push_back({"f" + std::to_string(i) + "/" + std::to_string(k), "", "nace"});
    ovido_corla::ClaveCache c;
    c.tip.fill(static_cast<std::uint8_t>(i));
    lecturas.push_back(std::move(l));
    claves.push_back(c);
  }
  std::atomic<bool> fin{false};
  std::atomic<int> vistos{0};
  std::vector<std::jthread> hilos;
  for (int i = 0; i < kEscritores; ++i)
    hilos.emplace_back([&, i] {
      for (int k = 0; k < 40; ++k) EXPECT_TRUE(ovido_corla::guardar_cache(fichero, claves[i], lecturas[i]));
    });
  std::jthread lector([&] {
    while (!fin.load()) {
      for (int i = 0; i < kEscritores; ++i) {
        auto l = ovido_corla::cargar_cache(fichero, claves[i]);
        if (!l) continue;
        ++vistos;
        ASSERT_EQ(l->first.size(), lecturas[i].first.size());
        EXPECT_EQ(toques(l->first[0].tocados), toques(lecturas[i].first[0].tocados));
      }
    }
  });
  for (auto& h : hilos) h.join();
  fin = true;
  lector.join();
  std::size_t archivos = 0;
  for (const auto& e : fs::directory_iterator(fichero.parent_path())) {
    ++archivos;
    EXPECT_EQ(e.path().filename(), "historia");
  }
  EXPECT_EQ(archivos, 1u);
  int ultimos = 0;
  for (int i = 0; i < kEscritores; ++i) ultimos += ovido_corla::cargar_cache(fichero, claves[i]).has_value();
  EXPECT_EQ(ultimos, 1);
}

}  // namespace
