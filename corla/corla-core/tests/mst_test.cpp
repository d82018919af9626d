// Merkle search tree: levels, canonical shape against a naive builder, order-independent
// root hashes, iteration, diff and the probe index.
#include "corla_core/mst.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "format/blake3.hpp"
#include "prueba_util.hpp"

namespace {

using corla_core::cas::ContentHash;
using corla_core::mst::Key;
using corla_core::mst::Mst;

// Bytes after the prefix are 0xAB by default, whose high nibble is not zero, so the prefix alone
// decides the level: {0x00} followed by 0xAB stops at two zero nibbles. The prefix must not exceed
// the 32 bytes of a key.
Key clave(std::initializer_list<int> prefijo, std::uint8_t relleno = 0xAB) {
  Key k;
  k.fill(relleno);
  std::size_t i = 0;
  for (int b : prefijo) k[i++] = static_cast<std::uint8_t>(b);
  return k;
}

// Random keys whose levels spread over 0..5 (leading zero nibbles).
Key clave_aleatoria(std::mt19937_64& rng) {
  Key k;
  for (auto& b : k) b = static_cast<std::uint8_t>(rng());
  // About one key in six draws 0 to 5 and the others draw 0 or 1, so low levels dominate as in a
  // real tree while higher ones still turn up.
  int ceros = static_cast<int>(rng() % 6 == 0 ? rng() % 6 : rng() % 2);
  // Even turns clear a byte's high nibble and odd turns clear the whole byte. With ceros = 4, the
  // turns leave k[0] and k[1] at zero, so the key starts with at least four zero nibbles.
  for (int z = 0; z < ceros; ++z) {
    if (z % 2 == 0)
      k[static_cast<std::size_t>(z / 2)] &= 0x0F;
    else
      k[static_cast<std::size_t>(z / 2)] = 0;
  }
  if (ceros % 2 == 1 && (k[static_cast<std::size_t>(ceros / 2)] & 0xF0) == 0) k[static_cast<std::size_t>(ceros / 2)] |= 0x10;
  return k;
}

// Naive oracle: the canonical tree's hash built straight from the sorted key set: the
// highest level's keys form the node, the keys between them form the children.
ContentHash hash_ingenuo(const std::vector<Key>& claves) {
  // An absent child hashes as the single byte "E"; this is also where the recursion ends.
  if (claves.empty()) return ContentHash{format::blake3::hash(std::string_view("E"))};
  std::uint32_t top = 0;
  // No child group contains a key of the top level, so each recursive call works on fewer keys and
  // a lower maximum.
  for (const auto& k : claves) top = std::max(top, corla_core::mst::level_of(k));
  std::vector<Key> nodo;
  // Starts with one group and gains one per node key, so there is always one more child than keys.
  // The input must be sorted and free of duplicates: for levels 0, 2, 0, 1 the node holds the
  // second key, with the first as left child and the last two as right child.
  std::vector<std::vector<Key>> hijos(1);
  for (const auto& k : claves) {
    if (corla_core::mst::level_of(k) == top) {
      nodo.push_back(k);
      hijos.emplace_back();
    } else {
      hijos.back().push_back(k);
    }
  }
  format::blake3::Hasher h;
  h.update_u8('N');
  // Level and count are written least significant byte first, in 4 and 8 bytes, so the hash does
  // not depend on the machine: level 2 gives 2, 0, 0, 0.
  for (int i = 0; i < 4; ++i) h.update_u8(static_cast<std::uint8_t>(top >> (8 * i)));
  for (int i = 0; i < 8; ++i) h.update_u8(static_cast<std::uint8_t>(static_cast<std::uint64_t>(nodo.size()) >> (8 * i)));
  for (const auto& k : nodo) h.update(k);
  // All child hashes follow all keys, left to right; empty gaps are hashed as well, which keeps
  // the number of hashes at keys + 1.
  for (const auto& c : hijos) h.update(hash_ingenuo(c).bytes);
  return ContentHash{h.finalize()};
}

std::vector<Key> recorrer(const Mst& m) {
  std::vector<Key> out;
  auto it = m.iter();
  while (const Key* k = it.next()) out.push_back(*k);
  return out;
}

TEST(Mst, Niveles) {
  // An all-zero key has no nonzero nibble to stop at, so its level is the full 64 nibbles, the
  // highest possible.
  EXPECT_EQ(corla_core::mst::level_of(Key{}), 64u);
  EXPECT_EQ(corla_core::mst::level_of(clave({0x0F})), 1u);
  EXPECT_EQ(corla_core::mst::level_of(clave({0x00, 0x10})), 2u);
  // Levels count nibbles, not bytes: 0x00 gives two and the high half of 0x01 a third, while 0x10
  // in the same place stops at two.
  EXPECT_EQ(corla_core::mst::level_of(clave({0x00, 0x01})), 3u);
  EXPECT_EQ(corla_core::mst::level_of(clave({0x10})), 0u);
  EXPECT_EQ(corla_core::mst::level_of(clave({0xFF})), 0u);
  Key casi{};
  casi[31] = 1;
  EXPECT_EQ(corla_core::mst::level_of(casi), 63u);
}

TEST(Mst, Vacio) {
  Mst m;
  EXPECT_EQ(m.len(), 0u);
  EXPECT_TRUE(recorrer(m).empty());
  EXPECT_EQ(m.root_hash(), corla_core::mst::empty_subtree_hash());
  EXPECT_EQ(m.root_hash().bytes, format::blake3::hash(std::string_view("E")));
  EXPECT_FALSE(m.contains(Key{}));
  EXPECT_TRUE(m.build_probe_index().empty());
}

// Golden layout of a one-key node: "N", level u32 LE, count u64 LE, the key, two empty hashes.
TEST(Mst, HashDeUnaClave) {
  Mst m;
  Key k = clave({0x00, 0x10});  // level 2
  EXPECT_TRUE(m.insert(k));
  // Thirteen bytes precede the key: the letter, level 2 in four bytes, and count 1 in eight.
  std::vector<std::uint8_t> flujo{'N', 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  flujo.insert(flujo.end(), k.begin(), k.end());
  auto e = corla_core::mst::empty_subtree_hash();
  flujo.insert(flujo.end(), e.bytes.begin(), e.bytes.end());
  flujo.insert(flujo.end(), e.bytes.begin(), e.bytes.end());
  ASSERT_EQ(flujo.size(), 13u + 32u + 64u);
  EXPECT_EQ(m.root_hash().bytes, format::blake3::hash(flujo));
  auto idx = m.build_probe_index();
  // Only real nodes are indexed. The two empty children appear as hashes inside the entry but have
  // no entries of their own.
  ASSERT_EQ(idx.size(), 1u);
  const auto& probe = idx.at(m.root_hash());
  EXPECT_EQ(probe.level, 2u);
  EXPECT_EQ(probe.keys, std::vector<Key>{k});
  EXPECT_EQ(probe.child_hashes, (std::vector<ContentHash>{e, e}));
}

TEST(Mst, RepetidaNoCambiaNada) {
  Mst m;
  // b has level 1 and a level 0, so b ends up as root with a below it; the repeated inserts thus
  // cover a duplicate in the root and one in a child.
  Key a = clave({0x20}), b = clave({0x05});
  EXPECT_TRUE(m.insert(a));
  EXPECT_TRUE(m.insert(b));
  auto h = m.root_hash();
  EXPECT_FALSE(m.insert(a));
  EXPECT_FALSE(m.insert(b));
  EXPECT_EQ(m.root_hash(), h);
  EXPECT_EQ(m.len(), 2u);
}

TEST(Mst, ClaveDeNivelMayorSeVuelveRaizYPartes) {
  Mst m;
  Key a = clave({0x30}), b = clave({0x50}), c = clave({0x70});  // level 0
  for (const auto& k : {a, b, c}) m.insert(k);
  Key alta = clave({0x00, 0x60});  // level 2, sorts before everything: left side collapses
  m.insert(alta);
  ASSERT_NE(m.root(), nullptr);
  EXPECT_EQ(m.root()->level, 2u);
  EXPECT_EQ(m.root()->keys, std::vector<Key>{alta});
  // All three older keys sort after alta, so the left child is null and the former root hangs on
  // the right unchanged.
  EXPECT_EQ(m.root()->children[0], nullptr);
  ASSERT_NE(m.root()->children[1], nullptr);
  EXPECT_EQ(m.root()->children[1]->keys.size(), 3u);
  // A level 1 key must get a node of its own between the level 2 root and the level 0 node, even
  // though a child already occupies that place.
  Key media = clave({0x04, 0x00});  // level 1, between alta and a
  m.insert(media);
  EXPECT_EQ(recorrer(m), (std::vector<Key>{alta, media, a, b, c}));
  EXPECT_EQ(m.root_hash(), hash_ingenuo({alta, media, a, b, c}));
}

TEST(Mst, FormaYHashIndependientesDelOrden) {
  std::mt19937_64 rng(77);
  for (int ronda = 0; ronda < 60; ++ronda) {
    std::vector<Key> claves;
    int n = static_cast<int>(rng() % 120);
    for (int i = 0; i < n; ++i) claves.push_back(clave_aleatoria(rng));
    // The set removes duplicates and sorts, both of which hash_ingenuo needs; the length is
    // compared with this deduplicated list and not with n. n may be 0, which covers the empty
    // tree.
    std::set<Key> conjunto(claves.begin(), claves.end());
    std::vector<Key> ordenadas(conjunto.begin(), conjunto.end());
    Mst a, b;
    for (const auto& k : claves) a.insert(k);
    std::shuffle(claves.begin(), claves.end(), rng);
    for (const auto& k : claves) b.insert(k);
    ASSERT_EQ(a.root_hash(), b.root_hash());
    ASSERT_EQ(a.root_hash(), hash_ingenuo(ordenadas));
    ASSERT_EQ(a.len(), ordenadas.size());
    ASSERT_EQ(recorrer(a), ordenadas);
    for (const auto& k : ordenadas) ASSERT_TRUE(a.contains(k));
    Key otra = clave_aleatoria(rng);
    ASSERT_EQ(a.contains(otra), conjunto.contains(otra));
    ASSERT_EQ(a.build_probe_index().size(), b.build_probe_index().size());
  }
}

TEST(Mst, Diff) {
  std::mt19937_64 rng(5);
  for (int ronda = 0; ronda < 40; ++ronda) {
    std::set<Key> sa, sb;
    for (int i = 0; i < 60; ++i) {
      Key k = clave_aleatoria(rng);
      // 0 puts the key only in a, 1 only in b, and 2 in both.
      int donde = static_cast<int>(rng() % 3);
      if (donde != 1) sa.insert(k);
      if (donde != 0) sb.insert(k);
    }
    Mst a, b;
    for (const auto& k : sa) a.insert(k);
    for (const auto& k : sb) b.insert(k);
    std::vector<Key> solo_a, solo_b;
    std::set_difference(sa.begin(), sa.end(), sb.begin(), sb.end(), std::back_inserter(solo_a));
    std::set_difference(sb.begin(), sb.end(), sa.begin(), sa.end(), std::back_inserter(solo_b));
    auto d = a.diff(b);
    // Comparing vectors also fixes the order: diff must return its keys ascending, as
    // set_difference does.
    ASSERT_EQ(d.only_in_self, solo_a);
    ASSERT_EQ(d.only_in_other, solo_b);
    EXPECT_TRUE(a.diff(a).only_in_self.empty());
    Mst vacio;
    auto dv = a.diff(vacio);
    EXPECT_EQ(dv.only_in_self, std::vector<Key>(sa.begin(), sa.end()));
    EXPECT_TRUE(dv.only_in_other.empty());
  }
}

// Debian's b3sum agrees with the empty-tree hash (BLAKE3 of the byte "E").
TEST(Mst, B3sumDelArbolVacio) {
  // The check needs an outside tool and is skipped without it; the first 64 characters of its
  // output are the hash, before the line end.
  if (!prueba::hay_comando("b3sum")) GTEST_SKIP() << "b3sum no instalado";
  std::string out = prueba::salida_de("printf E | b3sum --no-names");
  EXPECT_EQ(out.substr(0, 64), corla_core::mst::empty_subtree_hash().to_hex());
}

}  // namespace
