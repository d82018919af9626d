// The in-memory object store and the read operations: trees, chunked files, reachability.
#include "corla_object/objeto_store.hpp"

#include <gtest/gtest.h>

#include <random>

namespace {

using codec::Bytes;
using corla_object::Hash;
using corla_object::MemObjetoStore;
using corla_object::Objeto;

Hash lleno(std::uint8_t b) {
  Hash h;
  h.fill(b);
  return h;
}

// Stores `contenido` in the file layout: one object up to 1 MiB, else chunks plus an
// object of empty bytes linking them in order.
Hash guardar_archivo(MemObjetoStore& s, const Bytes& contenido, std::vector<Hash>* trozos = nullptr) {
  if (contenido.size() <= corla_object::kTamTrozo) return s.put(Objeto{contenido, {}});
  Objeto raiz;
  for (std::size_t i = 0; i < contenido.size(); i += corla_object::kTamTrozo) {
    std::size_t fin = std::min(contenido.size(), i + corla_object::kTamTrozo);
    Hash h = s.put(Objeto{Bytes(contenido.begin() + static_cast<std::ptrdiff_t>(i),
                                contenido.begin() + static_cast<std::ptrdiff_t>(fin)),
                          {}});
    raiz.enlaces.push_back(h);
  }
  if (trozos) *trozos = raiz.enlaces;
  return s.put(raiz);
}

TEST(HashObjeto, EsBlake3DeLaCodificacion) {
  Objeto o = format::grafo::objeto_arbol({});
  EXPECT_EQ(corla_object::hash_objeto(o), format::cable::hash(Bytes{0x02, 0x01, 0x00, 0x00}));
}

TEST(MemObjetoStore, PutDosVecesUnaCopiaYPutConHashNoReemplaza) {
  MemObjetoStore s;
  Objeto o{{1, 2, 3}, {}};
  Hash a = s.put(o), b = s.put(o);
  EXPECT_EQ(a, b);
  EXPECT_EQ(s.size(), 1u);
  s.put_con_hash(a, Objeto{{9}, {}});  // key present: stored object stays
  EXPECT_EQ(s.get(a)->datos, (Bytes{1, 2, 3}));
  s.put_con_hash(lleno(0), Objeto{{9}, {}});  // hash not re-checked
  EXPECT_TRUE(s.contains(lleno(0)));
  EXPECT_FALSE(s.get(lleno(1)));
  std::vector<Hash> orden;
  s.iter([&](const Hash& h, const Objeto&) { orden.push_back(h); });
  EXPECT_TRUE(std::is_sorted(orden.begin(), orden.end()));
  EXPECT_EQ(orden.size(), 2u);
}

TEST(LeerArbol, AusenteErrorYValido) {
  MemObjetoStore s;
  EXPECT_FALSE(corla_object::leer_arbol(s, lleno(1)).has_value());
  Hash basura = s.put(Objeto{{0x05}, {}});
  auto r = corla_object::leer_arbol(s, basura);
  ASSERT_TRUE(r.has_value());
  ASSERT_FALSE(r->has_value());
  EXPECT_EQ(r->error(), format::ErrorRegistro::ArbolDeserializacion);
  Hash arbol = s.put(format::grafo::objeto_arbol(
      {{format::Texto::de_confianza("f"), format::grafo::ModoEntrada::Archivo, lleno(3)}}));
  auto ok = corla_object::leer_arbol(s, arbol);
  ASSERT_TRUE(ok && *ok);
  EXPECT_EQ((*ok)->entradas.at(0).hash, lleno(3));
}

TEST(LeerArchivo, TamanosLimiteYTrozoAusente) {
  std::mt19937 rng(3);
  for (std::size_t n : {std::size_t{0}, std::size_t{5}, corla_object::kTamTrozo, corla_object::kTamTrozo + 1,
                        2 * corla_object::kTamTrozo + 17}) {
    MemObjetoStore s;
    Bytes c(n);
    for (auto& x : c) x = static_cast<std::uint8_t>(rng());
    std::vector<Hash> trozos;
    Hash h = guardar_archivo(s, c, &trozos);
    auto leido = corla_object::leer_archivo(s, h);
    ASSERT_TRUE(leido) << n;
    EXPECT_EQ(*leido, c) << n;
    if (n == corla_object::kTamTrozo) {
      EXPECT_TRUE(trozos.empty());
    }
    if (n == corla_object::kTamTrozo + 1) {
      EXPECT_EQ(trozos.size(), 2u);
    }
  }
  // A missing second chunk makes the whole file absent, not truncated.
  MemObjetoStore s;
  Objeto uno{{1}, {}}, dos{{2}, {}};
  Hash h1 = corla_object::hash_objeto(uno), h2 = corla_object::hash_objeto(dos);
  s.put(uno);
  Hash raiz = s.put(Objeto{{0xAA}, {h1, h2}});
  EXPECT_FALSE(corla_object::leer_archivo(s, raiz));
  s.put(dos);
  EXPECT_EQ(*corla_object::leer_archivo(s, raiz), (Bytes{1, 2}));  // own bytes not included
}

TEST(Alcanzables, DiamanteRaizRepetidaYAusente) {
  MemObjetoStore s;
  Hash d = s.put(Objeto{{4}, {}});
  Hash b = s.put(Objeto{{2}, {d}});
  Hash c = s.put(Objeto{{3}, {d, lleno(0xEE)}});  // links an absent object
  Hash a = s.put(Objeto{{1}, {b, c}});
  Hash suelto = s.put(Objeto{{9}, {}});
  std::vector<Hash> raices{a, a};
  auto r = corla_object::alcanzables(s, raices);
  EXPECT_EQ(r, (std::set<Hash>{a, b, c, d, lleno(0xEE)}));
  EXPECT_FALSE(r.contains(suelto));
  std::vector<Hash> ausente{lleno(0x77)};
  EXPECT_EQ(corla_object::alcanzables(s, ausente), (std::set<Hash>{lleno(0x77)}));
}

// A file object naming one 1 MiB chunk a million times would be a terabyte: refused
// after summing the sizes, with the chunk read once and nothing allocated for the file.
TEST(LeerArchivo, ElTamanoSeSumaAntesYTieneTope) {
  MemObjetoStore s;
  const Hash trozo = s.put(Objeto{Bytes(corla_object::kTamTrozo, 7), {}});
  Objeto enorme;
  enorme.enlaces.assign(1'000'000, trozo);
  const Hash h = s.put(enorme);
  EXPECT_FALSE(corla_object::leer_archivo(s, h));
  // Under the cap the same layout reads whole; one byte over it does not.
  Objeto tres;
  tres.enlaces.assign(3, trozo);
  const Hash h3 = s.put(tres);
  auto leido = corla_object::leer_archivo(s, h3);
  ASSERT_TRUE(leido);
  EXPECT_EQ(*leido, Bytes(3 * corla_object::kTamTrozo, 7));
  EXPECT_TRUE(corla_object::leer_archivo(s, h3, 3 * corla_object::kTamTrozo));
  EXPECT_FALSE(corla_object::leer_archivo(s, h3, 3 * corla_object::kTamTrozo - 1));
}

}  // namespace
