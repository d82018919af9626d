// The snapshot cache's stored layout and its reading of damaged values.
#include <gtest/gtest.h>

#include "corla_store/snapshot_cache_store.hpp"
#include "prueba.hpp"

namespace {

using corla_store::arbol_bytes::MemArbolBytes;
using corla_store::error::StoreError;
using corla_store::snapshot_cache_store::EntradaCache;
using corla_store::snapshot_cache_store::KardoSnapshotCacheStore;

// Fills the whole hash with one byte value, so each test entry can be told apart by a single
// number.
format::cable::Hash hash_de(std::uint8_t b) {
  format::cable::Hash h{};
  h.fill(b);
  return h;
}

TEST(SnapshotCache, PutGetYFormaAlmacenada) {
  auto arbol = std::make_shared<MemArbolBytes>();
  KardoSnapshotCacheStore c(arbol);
  // The time is a nanosecond count large enough to need a long varint, which the size check below
  // relies on.
  EntradaCache e{1'700'000'000'123'456'789ull, 300, 0, hash_de(0xAB)};
  ASSERT_TRUE(c.put("src/a.txt", e));
  auto r = c.get("src/a.txt");
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(**r, e);
  // A lookup matches the whole path, so a stored path's last component finds nothing; the miss is
  // a successful result holding no entry, not an error.
  EXPECT_EQ(*c.get("a.txt"), std::nullopt);

  // Key = the path's bytes; value = varint, varint, kind byte, 32 raw bytes.
  auto m = arbol->entradas();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m.begin()->first, prueba::bytes("src/a.txt"));
  codec::Writer w;
  w.varint(e.modificado_ns);
  w.varint(300);
  w.u8(0);
  w.raw(e.hash);
  EXPECT_EQ(m.begin()->second, w.buffer());
  // The time lies between 2^56 and 2^63, so at seven bits per byte it takes nine; 300 is above 127
  // and takes two. With the kind byte and the hash that makes 44, and nothing follows because this
  // entry has no device or inode.
  EXPECT_EQ(m.begin()->second.size(), 9u + 2u + 1u + 32u);

  // With the file's device and inode, two varints follow the hash, and read back.
  EntradaCache con_id{5, 6, 0, hash_de(2), 2049, 1'234'567};
  ASSERT_TRUE(c.put("b", con_id));
  EXPECT_EQ(**c.get("b"), con_id);
  codec::Writer wi;
  wi.varint(5);
  wi.varint(6);
  wi.u8(0);
  wi.raw(con_id.hash);
  wi.varint(2049);
  wi.varint(1'234'567);
  EXPECT_EQ(arbol->entradas().at(prueba::bytes("b")), wi.buffer());

  // With the status-change time, a third varint follows them, and reads back; bytes that
  // do not read as one leave it unknown.
  EntradaCache con_cambio{5, 6, 0, hash_de(3), 2049, 1'234'567, 1'700'000'000'123'456'789ull};
  ASSERT_TRUE(c.put("c", con_cambio));
  EXPECT_EQ(**c.get("c"), con_cambio);
  codec::Writer wc;
  wc.varint(5);
  wc.varint(6);
  wc.u8(0);
  wc.raw(con_cambio.hash);
  wc.varint(2049);
  wc.varint(1'234'567);
  wc.varint(1'700'000'000'123'456'789ull);
  EXPECT_EQ(arbol->entradas().at(prueba::bytes("c")), wc.buffer());
  codec::Bytes cola_rota = wi.buffer();
  // 0x80 announces a further byte that never comes. The broken tail costs just the status-change
  // time: device and inode still read back, so the result equals `con_id`.
  cola_rota.push_back(0x80);
  auto sin_cambio = codec::decodificar<EntradaCache>(cola_rota);
  ASSERT_TRUE(sin_cambio);
  EXPECT_EQ(*sin_cambio, con_id);

  // A second put replaces the entry.
  EntradaCache e2{5, 6, 1, hash_de(1)};
  ASSERT_TRUE(c.put("src/a.txt", e2));
  EXPECT_EQ(**c.get("src/a.txt"), e2);
}

TEST(SnapshotCache, ValoresDanados) {
  auto arbol = std::make_shared<MemArbolBytes>();
  KardoSnapshotCacheStore c(arbol);
  codec::Bytes completo = codec::codificar(EntradaCache{7, 8, 0, hash_de(2)});
  struct Caso {
    std::string nombre;
    codec::Bytes valor;
    bool vale;
  };
  codec::Bytes con_cola = completo;
  con_cola.push_back(0xFF);
  // Damage up to the end of the hash makes the value unreadable: {7, 8} has both varints but no
  // kind byte, {0x80} is an unfinished varint, and the cut value has 34 of its 35 bytes. Excess
  // after the hash is tolerated.
  std::vector<Caso> casos = {
      {"solo tiempo y tamano", {7, 8}, false},
      {"vacio", {}, false},
      {"varint roto", {0x80}, false},
      {"hash corto", codec::Bytes(completo.begin(), completo.end() - 1), false},
      {"bytes tras el hash", con_cola, true},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    // Written straight to the tree, since `put` would encode a well-formed value. The case name
    // doubles as the key, which keeps the cases apart.
    ASSERT_TRUE(arbol->insert(prueba::bytes(caso.nombre), caso.valor));
    auto r = c.get(caso.nombre);
    if (caso.vale) {
      ASSERT_TRUE(r && *r);
      EXPECT_EQ((*r)->hash, hash_de(2));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), StoreError::objeto("caché de snapshot corrupta"));
      EXPECT_EQ(r.error().texto(), "objeto/árbol: caché de snapshot corrupta");
    }
  }
}

TEST(SnapshotCache, ErroresDelArbolPasanSinCambio) {
  auto arbol = std::make_shared<prueba::ArbolQueFalla>();
  // Both predicates accept any key, so the failure comes from the tree itself. The store must pass
  // on its Kardo kind instead of reporting a corrupt cache or a miss.
  arbol->falla_get = [](codec::ByteView) { return true; };
  arbol->falla_insert = [](codec::ByteView) { return true; };
  KardoSnapshotCacheStore c(arbol);
  auto g = c.get("x");
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().tipo(), StoreError::Tipo::Kardo);
  auto p = c.put("x", EntradaCache{});
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().tipo(), StoreError::Tipo::Kardo);
}

}  // namespace
