// Storing a file's bytes: one object up to 1 MiB, else chunks plus an index object.
#include <gtest/gtest.h>

#include <expected>

#include "corla_store/objeto_store.hpp"

namespace {

using corla_object::kTamTrozo;
using corla_object::MemObjetoStore;
using corla_object::Objeto;
using corla_store::objeto_store::Hash;
using corla_store::objeto_store::insertar_archivo;
using corla_store::objeto_store::insertar_archivo_con;

// 131 and 251 share no factor, so the bytes take 251 different values before they repeat. 1 MiB is
// not a multiple of 251, so consecutive full chunks start at different points of the cycle and
// differ; if they were equal, the store would keep one copy and the object counts below would not
// hold.
codec::Bytes patron(std::size_t n, std::uint8_t semilla) {
  codec::Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 131 + semilla) % 251);
  return b;
}

TEST(InsertarArchivo, FormaAlmacenadaPorTamano) {
  struct Caso {
    std::size_t tam;
    std::size_t objetos;           // objects in the store afterwards
    std::vector<std::size_t> trozos;  // sizes of the linked chunks; empty = single object
  };
  // The split starts one byte past kTamTrozo: exactly kTamTrozo is still a single object, while
  // one more byte gives two chunks plus the index, three objects. An empty file also stores one
  // object.
  std::vector<Caso> casos = {
      {0, 1, {}},
      {1, 1, {}},
      {kTamTrozo, 1, {}},
      {kTamTrozo + 1, 3, {kTamTrozo, 1}},
      {2 * kTamTrozo + 7, 4, {kTamTrozo, kTamTrozo, 7}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.tam);
    MemObjetoStore s;
    codec::Bytes datos = patron(c.tam, 3);
    Hash h = insertar_archivo(s, datos);
    EXPECT_EQ(s.size(), c.objetos);
    auto o = s.get(h);
    ASSERT_TRUE(o);
    EXPECT_EQ(h, corla_object::hash_objeto(*o));
    if (c.trozos.empty()) {
      EXPECT_EQ(o->datos, datos);
      EXPECT_TRUE(o->enlaces.empty());
    } else {
      EXPECT_TRUE(o->datos.empty());
      ASSERT_EQ(o->enlaces.size(), c.trozos.size());
      // Start of the current chunk within the file. For 2 * kTamTrozo + 7 it takes the values 0,
      // kTamTrozo and 2 * kTamTrozo, so the links must be in file order.
      std::size_t desde = 0;
      for (std::size_t i = 0; i < c.trozos.size(); ++i) {
        auto t = s.get(o->enlaces[i]);
        ASSERT_TRUE(t);
        EXPECT_TRUE(t->enlaces.empty());
        EXPECT_EQ(t->datos, codec::Bytes(datos.begin() + static_cast<std::ptrdiff_t>(desde),
                                         datos.begin() + static_cast<std::ptrdiff_t>(desde + c.trozos[i])));
        desde += c.trozos[i];
      }
    }
    // The reader gives the bytes back, and storing them again writes nothing new.
    EXPECT_EQ(corla_object::leer_archivo(s, h), datos);
    EXPECT_EQ(insertar_archivo(s, datos), h);
    EXPECT_EQ(s.size(), c.objetos);
  }
}

TEST(InsertarArchivo, TresMegasIgualesGuardanUnTrozo) {
  MemObjetoStore s;
  codec::Bytes mega = patron(kTamTrozo, 9);
  codec::Bytes datos;
  for (int i = 0; i < 3; ++i) datos.insert(datos.end(), mega.begin(), mega.end());
  Hash h = insertar_archivo(s, datos);
  auto o = s.get(h);
  ASSERT_TRUE(o);
  ASSERT_EQ(o->enlaces.size(), 3u);
  EXPECT_EQ(o->enlaces[0], o->enlaces[1]);
  EXPECT_EQ(o->enlaces[1], o->enlaces[2]);
  EXPECT_EQ(s.size(), 2u);  // one chunk, one index
  // A chunk is a plain object with data and no links, so it has the same hash as a whole file made
  // of just those bytes.
  EXPECT_EQ(o->enlaces[0], corla_object::hash_objeto(Objeto{mega, {}}));
}

TEST(InsertarArchivo, ElPrimerFalloCortaYLosTrozosPreviosQuedan) {
  MemObjetoStore s;
  codec::Bytes datos = patron(3 * kTamTrozo, 1);
  int llamadas = 0;
  // Three different chunks and an index would need four calls. The second call returns 42, which
  // must come back unchanged with no further call, leaving only the first chunk in the store.
  auto r = insertar_archivo_con(datos, [&](Objeto o) -> std::expected<Hash, int> {
    if (++llamadas == 2) return std::unexpected(42);
    return s.put(std::move(o));
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), 42);
  EXPECT_EQ(llamadas, 2);
  EXPECT_EQ(s.size(), 1u);
}

}  // namespace
