// What a parse writes to a store must not depend on how the syntax tree is laid out in
// memory: for real source files, the root's content hash, the exact bytes of every stored
// node object, the alpha hash and the spans are pinned to the values the builder wrote
// before node names were interned and leaf texts made compact.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "corla_core/alpha.hpp"
#include "corla_core/ast.hpp"
#include "corla_core/cas.hpp"
#include "corla_core/parse.hpp"
#include "corla_core/store.hpp"
#include "format/blake3.hpp"
#include "format/codec.hpp"

namespace {

namespace ast = corla_core::ast;
namespace cas = corla_core::cas;
namespace parse = corla_core::parse;
namespace store = corla_core::store;

std::string leer(const std::filesystem::path& ruta) {
  std::ifstream in(ruta, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::string s(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(s.data(), static_cast<std::streamsize>(s.size()));
  return s;
}

// BLAKE3 over every stored object in hash order: its 32-byte key, then its encoded value,
// exactly as a store keeps them.
std::string huella_objetos(const store::MemStore& s) {
  std::vector<std::pair<cas::ContentHash, store::StoredNode>> todos;
  for (auto it = s.iter(); auto par = it->next();) todos.push_back(std::move(*par));
  std::sort(todos.begin(), todos.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  format::blake3::Hasher h;
  for (const auto& [clave, nodo] : todos) {
    h.update(std::span<const std::uint8_t>(clave.bytes));
    h.update(std::span<const std::uint8_t>(codec::codificar(nodo)));
  }
  return cas::ContentHash{h.finalize()}.to_hex();
}

// FNV-1a over every node's span in pre-order; a node without one counts as a marker.
std::uint64_t huella_tramos(const ast::SemanticNode& raiz) {
  std::uint64_t h = 1469598103934665603ull;
  auto mezclar = [&](std::uint32_t v) {
    for (int b = 0; b < 4; ++b) {
      h ^= (v >> (8 * b)) & 0xFF;
      h *= 1099511628211ull;
    }
  };
  std::vector<const ast::SemanticNode*> pila{&raiz};
  while (!pila.empty()) {
    const ast::SemanticNode* n = pila.back();
    pila.pop_back();
    if (!n->tramo) {
      mezclar(0xFFFFFFFF);
    } else {
      mezclar(n->tramo->inicio_trivia);
      mezclar(n->tramo->inicio);
      mezclar(n->tramo->inicio_cola);
      mezclar(n->tramo->fin);
    }
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) pila.push_back(&*it);
  }
  return h;
}

struct Caso {
  const char* ruta;  // from this library's folder, the tests' working directory
  parse::Dialect d;
  std::size_t nodos;
  std::size_t objetos;
  std::uint64_t tramos;
  const char* raiz;
  const char* huella;
  const char* alfa;
};

// The grammar packages and their sources are pinned by the lock file; the samples are
// this library's own test data.
const Caso kCasos[] = {
    {"../../node_modules/tree-sitter/vendor/tree-sitter/lib/src/query.c", parse::Dialect::C, 29699, 7745, 11963673871428902361ull,
     "935cea8bb974f92632c37c393f473b92b1096862e02a67775875bc5a84016b01",
     "92caab7dd66447f9fc72e7b2a803d7e12e29797548a312f026522095312eae0d",
     "1ebbb7b47d2e78e4134afd01e36126717db1fff1b25fe604d9d18588702498c9"},
    {"../../node_modules/tree-sitter/tree-sitter.d.ts", parse::Dialect::TypeScript, 2265, 669, 15689540851219787592ull,
     "e60f05e77781fb7b009d5363a0cc749c0963c022b4f248480adb399035e56c05",
     "2b991045044102a70395e2a7d2811d8d9f6518e5b6ab682dfbb55dc06bad6f1c",
     "4ad58efd46b36a6e28759a8e7c274a72934e29efd9ef7ed3e3f146972b1677d7"},
    {"../../node_modules/tree-sitter-rust/grammar.js", parse::Dialect::JavaScript, 12502, 2675, 5980092827030774819ull,
     "8b7be0d63251279b6db60e621f126c25004b1b84ef76672bd48f38ad3a01e10d",
     "78f8eb92221c0b48c02af870c108bc28c4408d4f471d1a46f7833e49c6b91719",
     "05c2873179044c70b69478c426f5c50897ea6e7676aca0258a20178df105250d"},
    {"tests/data/sample.rs", parse::Dialect::Rust, 62, 51, 3167116522432303323ull,
     "af2b617bb9f8f480dc3a311a7da7b29d0fb3e30ad88f51dda83315578982edd2",
     "5089cac9e9a846d75bbcc9382e220e9ea504ed3138099cbc0b760f12cdcc8ec8",
     "500eba633f48ea264532f2b77cf50d3b9d3204a85150301134ebb9df94f5dd98"},
    {"tests/data/unicode.rs", parse::Dialect::Rust, 21, 20, 5855929749763659940ull,
     "6ba67f2a36a6d0227e5cdc867b92f75721f468c648a883e6a59e8fd072b7140f",
     "abb675267ec9c0d8384eb893d5b56c25c5fcb786ed926e82fb93c6386f6a0ace",
     "e29e5724a8d01b90aa7bb77b70342de3f76851c3cd130d1fddf0a97ee82072dc"},
    {"tests/data/sample.py", parse::Dialect::Python, 81, 70, 8232944720110978816ull,
     "5357863a2abebaa104cc2974953e6c2ebbb9241a2a7e7b32cb733e38cd1c95c3",
     "f0a76c8dc36847f77c8175be4c5aa0034cdbf825586af48de62a3d6de952b3a1",
     "3219a4e592d8c2f8ab78648a86c5fda8b14860b92d08f2aa189df9c9925bacb1"},
    {"tests/data/sample.go", parse::Dialect::Go, 97, 77, 7190288721140256366ull,
     "5e7ca1a547eb60229b6dc09823f0e1cbed0a93b86717effd645ca1150634d50c",
     "124aac7a294154fdd0fe817a62e074f57b23dd19366ef8c9ec1ae4baf994a8a7",
     "a4df29ffdcc2b1874eb27b27b08f3b266fbc57682cda96fb377763474fa4de4a"},
    {"tests/data/sample_crlf.c", parse::Dialect::C, 58, 44, 16022413092630105099ull,
     "a62e699cf45edc6ef78ac6781afa16168b62357c28e04b911726692554223210",
     "28310e19c0fe98a392226879f9a2a455ff87e5afaa32ea933ce5df771ba46fe5",
     "60c7ef6a2f3563dab086dabcf1bff7c44da7ea2a601fe852aeb3552d2eb7efe0"},
};

TEST(ObjetosFijos, RealFilesStoreTheSameBytesAsBefore) {
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.ruta);
    std::string src = leer(c.ruta);
    ASSERT_FALSE(src.empty());
    auto arbol = parse::parse(c.d, src);
    ASSERT_TRUE(arbol.has_value());
    store::MemStore s;
    cas::ContentHash raiz = s.put(*arbol);
    EXPECT_EQ(ast::medir(*arbol).nodos, c.nodos);
    EXPECT_EQ(s.size(), c.objetos);
    EXPECT_EQ(huella_tramos(*arbol), c.tramos);
    EXPECT_EQ(raiz.to_hex(), c.raiz);
    EXPECT_EQ(cas::hash_node(*arbol), raiz);
    EXPECT_EQ(huella_objetos(s), c.huella);
    EXPECT_EQ(corla_core::alpha::hash_alpha_with(c.d, *arbol).to_hex(), c.alfa);
    // Rebuilt from the store, the tree is equal and writes the same objects again.
    auto otra = s.reconstruct(raiz);
    ASSERT_TRUE(otra.has_value());
    EXPECT_TRUE(*otra == *arbol);
    store::MemStore s2;
    EXPECT_EQ(s2.put(*otra), raiz);
    EXPECT_EQ(huella_objetos(s2), c.huella);
  }
}

}  // namespace
