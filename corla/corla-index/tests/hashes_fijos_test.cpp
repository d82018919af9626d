// Fixed hashes of small files of every dialect: the whole tree's content and alpha
// hashes and each definition's three hashes. They are stored data (caches, histories),
// so a change to how trees are built must leave every one of them as it is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corla_core/alpha.hpp"
#include "corla_core/cas.hpp"
#include "corla_core/parse.hpp"
#include "corla_index/definiciones.hpp"

namespace {

using corla_core::parse::Dialect;

// One expected definition: its name and its hashes, each written as 64 hex digits for 32 bytes.
// The pointers are meant for string literals, which live as long as the program, so copying a row
// into the vector copies no text.
struct DefFija {
  const char* nombre;
  const char* hash;
  const char* alpha;
  // Differs from `hash` in the rows of functions and methods and equals it in those of the macro,
  // the structs and the classes: `g` has 5aba... against 09a6..., while `s` has 8b3d... in both.
  // Class `K` keeps the two equal although its method has a body; that body shows only in the row
  // of `m`.
  const char* sin_cuerpo;
};

// A source text with what is expected of it as a whole and of each definition in it. The hashes
// belong to this exact text, so a new case goes in a new entry; adding it to an old source would
// force new values on hashes that must stay.
struct ArchivoFijo {
  Dialect dialecto;
  const char* fuente;
  const char* hash_arbol;
  const char* alpha_arbol;
  // In the order extraer_definiciones returns them, because the test compares by index. A method
  // has its own row after its class (`K`, then `m`). What yields no definition has no row: the
  // JavaScript source opens with the arrow constant `k`, yet only `j` is listed, so extracting `k`
  // too would fail the size check.
  std::vector<DefFija> defs;
};

// Built on the first call and shared by later ones. The test loops over this table and not over
// the list of dialects, so a dialect without an entry here goes unnoticed.
const std::vector<ArchivoFijo>& archivos_fijos() {
  static const std::vector<ArchivoFijo> tabla = {
    {Dialect::C, "static int g(int *p) { return p[0] ? g(p + 1) : 0; }\n#define M(x) ((x) * 2)\nstruct s { int a; };\n",
     "23e2e1e25e97a312aca76569e4332515dd22d211c7bf5d91b58410802b69f776",
     "46df205b8b8d630f62d3420ea52167a2e7023673e9ffae02ef9ef0eafc4cc39f",
     {
        {"g", "5abaa3261253cb8bb58728a11b59390a1d61f1c753ed8b41ddb76702ac239ab4", "45d0a0e3d7d5a856ce867712c0e400be61fbf4151b8692f0bdb6055cef0654de", "09a6fedf0f4281fb1d0bd11a2d9537a5e6c5c8c4427bd4df8de2773c620d07ff"},
        {"M", "a29d56f53407107a7e1f7ce8c8eed19a474b59d2f94a9671deb918fba0fde694", "44d895f146040b996d797b7fe718ac866fcd96cb249d8bdcb0e11f5893980d84", "a29d56f53407107a7e1f7ce8c8eed19a474b59d2f94a9671deb918fba0fde694"},
        {"s", "8b3df266b5ceb7154275ea1db1f6fded8713c39ffff9d639fea9128d86c99fa1", "56d3cd47e1c31da4df206e0f127ef69890c92f2eb8953953e75f634efde80cdb", "8b3df266b5ceb7154275ea1db1f6fded8713c39ffff9d639fea9128d86c99fa1"},
     }},
    {Dialect::Go, "package m\n\nfunc F(a int) (int, error) { return a + 1, nil }\n\ntype T struct{ X int }\n",
     "829913086833690ec838798a9bc34b47083082e3a6997eb44ae5b7aa83a9d025",
     "0b65f8b713bdda96ad2a51dd6a9cf4fc01fe774c96ebfec781f8ee9e1edf2950",
     {
        {"F", "46b591bb3799b94c37a0b611b24725c065a98a8afcc9a513d8e86fe7b26e55f1", "ee411bb4a6de674757888b5368a174e91dbb28e67ecb862c55338e196015e1e8", "bbb0be2264eb3b30b254483914c436d96223697c5e30e74c8ac0313cb872be87"},
        {"T", "de53af34dadb64f509e2460a934bb13e40ffbe449e0a2e854d6bfa23c9fd1460", "cf5d0e5407b68f98cf950cb3fa34181551246476639e15f74e552976e50b6562", "de53af34dadb64f509e2460a934bb13e40ffbe449e0a2e854d6bfa23c9fd1460"},
     }},
    {Dialect::JavaScript, "const k = (a) => a * 2;\nfunction j(x) { return x.y?.z; }\n",
     "b63ed6eb293f629a3dacd6102ca54dbd0c73b037aa3e71d38773b0509c853696",
     "82b7cf09adb6c17a9efe18e234cbe6b4ab5fdaa0f5b57595684f18b92d0e34f8",
     {
        {"j", "71f99d9623720917a9e5c55dcf951cca73cdcedf3f5cc887329a5e52c061eebf", "3438ceff93a0ff3ad0aefb9ebedfc1264668a5ae48eba4e4d66e658c6ac2584e", "0340daebaddecef06764e29b936041387d86ee8fd7bbf4acb781e5d3b909e9fb"},
     }},
    {Dialect::Python, "def f(x, y=2):\n    \"\"\"doc\"\"\"\n    return [x, y, \"\\xe9t\\xe9\"]\n\nclass K:\n    def m(self): return f(1)\n",
     "5d465a5480a76006d1e3166bb7dd6cbd8646813f9ad81bf89d0620a2ecd97a66",
     "e1aaef584e26879cd50234528151fe0ac878a66cff36b56ef03f11a3116d12fa",
     {
        {"f", "1d011faf937ed7839ba9a0b178663ac3988e2926e67735af9960cb8fb878f2bb", "de8adac5897b2ee252b8f4fda3eade9c9c3f19300ae60ce3bc606120e920c816", "e102b5cf8a3ba016c5bc31bae2256809a07074f0215b45f62945d76c6bb6bb54"},
        {"K", "ccec827f4bf03ff5434f1dae7a75882c7a0e5a33a470ef5342c33d6f285c11b8", "92b0305560e29bb623b733ee2cdbfa454022ef2cb23d586903e1c0f417e9ec29", "ccec827f4bf03ff5434f1dae7a75882c7a0e5a33a470ef5342c33d6f285c11b8"},
        {"m", "ab8e18022255938ddff74dd5e97553bbe6254641c1a90b65d8f8aadbc4fcc4f7", "dce858f7bb85b5c57c3dc4809df461276cea8713cf8264f3103344241a052b49", "974f152f73ec8daac6f2f64301887779f70d6edfe2eca914221461b0e15e8946"},
     }},
    {Dialect::Rust, "pub fn suma(a: u8, b: u8) -> u8 {\n    // comment\n    a + b\n}\nstruct Par { x: i32, y: i32 }\nimpl Par { fn norma(&self) -> i32 { self.x * self.x + self.y } }\n",
     "a5b46f4deff8be47ceb18d345526cb93c7f946d9a984dfccee06fde16d287db8",
     "6cdd8711b56b697d83ffe0021d23ce3d9bc1824c356df6243f5cc80048a2a3ef",
     {
        {"suma", "e38b2dba56a9e3a4cb69e09289a4d27af8553ec3bcef4d99a5cd8e120fbfb00f", "e033317e0f2abdff9f0ee61599918d95a5d676b9f2cceff18a2680c10ca3ffb4", "5d3c5e88f77219526456e5fd42c3f171aca451f3ea1fe988a93114a841e371fb"},
        {"Par", "bd166aec52afae3a71174ea8ad76bfe3945c83de6cbb0d7c18cfa3bf81d8733d", "3b24023732375f05e1106c08cc7a31f8d0f37a1812bc608e178119cc8faefdb4", "bd166aec52afae3a71174ea8ad76bfe3945c83de6cbb0d7c18cfa3bf81d8733d"},
        {"norma", "9d9f1d7586a3f408db40a443d5ca5e276c972231ff86689ed706444a372ddbee", "d040211b258f5dae765d246a7368085e94411447c0b007cbf599604d31012a01", "4a1e4577f82f5fbe2478956e97a7b7e122cf86b435abe43636f5e7f432a701ba"},
     }},
    {Dialect::TypeScript, "export function h(a: number): string { return `v${a}`; }\nclass C { m() { return 1; } }\n",
     "bd8d9cc85e859cd0c6644b3b5f64dca783bfcb89848399899331e748196c22fe",
     "488b5c5c52ab31095b952e722683c0d017ca561e7527c84784f524c06e6e9dd9",
     {
        {"h", "872cd3936a44541f2a8f35121bdc71263e4d3de166419d490a377d946012934a", "1b2c0dfbb08ec5defddf97579f07ea03dbaad90322fa816585cdd73d4e52b79d", "1eda80b640a47f880d6a75e81d5393814b0fd9a79453713b8f5cbaa348b9e332"},
        {"C", "9d18efc863b8febeb937810870ca2d638001258f34b32826be72bd68f61a1cd8", "9c55b823c2d498dd62d5d2ab93a6077f69cf59739e873187ab2da5088218c9e5", "9d18efc863b8febeb937810870ca2d638001258f34b32826be72bd68f61a1cd8"},
        {"m", "ebd9516a21523b51115ef3601bf247a700d15c27aa8dde9f0e8fc25a9bf771a1", "b37ede52234f1b2bcf6f57e1fe2fd189d1104d58cd4e6a99808873a3cbf8194c", "f811f5909a420c7b6d82aa5d23f2cdcd236f4b3952e2ef1d3f69f7a7abffb83a"},
     }},  };
  return tabla;
}

// Takes two routes per entry: it parses the text and hashes the tree, then extracts definitions
// from the same text. ASSERT stops where the next lines would have nothing valid to read; EXPECT
// goes on, so one run shows every hash that a change moved.
TEST(HashesFijos, TreesAndDefinitionsKeepTheirHashes) {
  for (const auto& a : archivos_fijos()) {
    // Definition names repeat between entries (`m` is in both the Python and the TypeScript one),
    // so a failure needs the dialect to be located.
    SCOPED_TRACE(std::string(corla_core::parse::nombre(a.dialecto)));
    auto arbol = corla_core::parse::parse(a.dialecto, a.fuente);
    // The dereferences below need a tree. A failure here ends the whole test, leaving the later
    // dialects unchecked.
    ASSERT_TRUE(arbol.has_value());
    EXPECT_EQ(corla_core::cas::hash_node(*arbol).to_hex(), a.hash_arbol);
    EXPECT_EQ(corla_core::alpha::hash_alpha_with(a.dialecto, *arbol).to_hex(), a.alpha_arbol);
    // Works from the text, not from `arbol`. The dialect is passed explicitly, so the name "f"
    // needs no extension.
    auto defs = corla_index::extraer_definiciones(a.dialecto, "f", a.fuente);
    // Keeps a.defs[i] within bounds in the loop below, which runs to the size of the extracted
    // list.
    ASSERT_EQ(defs.size(), a.defs.size());
    for (std::size_t i = 0; i < defs.size(); ++i) {
      // Checked before the hashes: when two definitions swap places, the names show that the order
      // moved and not the hashing.
      EXPECT_EQ(defs[i].nombre, a.defs[i].nombre);
      EXPECT_EQ(defs[i].hash.to_hex(), a.defs[i].hash) << defs[i].nombre;
      EXPECT_EQ(defs[i].hash_alpha.to_hex(), a.defs[i].alpha) << defs[i].nombre;
      EXPECT_EQ(defs[i].hash_sin_cuerpo.to_hex(), a.defs[i].sin_cuerpo) << defs[i].nombre;
    }
  }
}

}  // namespace
