#include "corla_core/ast.hpp"

#include <gtest/gtest.h>

#include <set>

#include "corla_core/alpha.hpp"
#include "corla_core/cas.hpp"
#include "corla_core/parse.hpp"
#include "corla_core/store.hpp"
#include "corpus.hpp"

namespace {

using corla_core::ast::SemanticNode;
using corla_core::ast::TramoFuente;
using corla_core::cas::ContentHash;
namespace parse = corla_core::parse;
namespace cas = corla_core::cas;

// Iterative: also used on the deep tree.
void marcar_modificado(SemanticNode& raiz) {
  std::vector<SemanticNode*> pila{&raiz};
  while (!pila.empty()) {
    SemanticNode* n = pila.back();
    pila.pop_back();
    if (n->tramo) n->tramo->modificado = true;
    for (auto& c : n->children) pila.push_back(&c);
  }
}

void quitar_tramos(SemanticNode& n) {
  n.tramo.reset();
  for (auto& c : n.children) quitar_tramos(c);
}

// The content hash written out recursively, straight from the layout.
ContentHash hash_ingenuo(const SemanticNode& n) {
  std::vector<ContentHash> hijos;
  for (const auto& c : n.children) hijos.push_back(hash_ingenuo(c));
  return cas::hash_components(n.kind, n.field, cas::como_bytes(n.text), hijos);
}

std::vector<std::uint8_t> b(std::string_view s) { return {s.begin(), s.end()}; }

SemanticNode hoja(std::string kind, std::string_view text) {
  SemanticNode n;
  n.kind = std::move(kind);
  n.text = std::string(text);
  return n;
}

TEST(Render, CorpusRoundTripsByteForByte) {
  auto archivos = corpus::estandar();
  std::set<parse::Dialect> vistos;
  ASSERT_GT(archivos.size(), 40u);
  for (const auto& a : archivos) {
    auto t = parse::parse(a.dialecto, a.texto);
    ASSERT_TRUE(t) << a.ruta;
    vistos.insert(a.dialecto);
    std::string_view fuentes[] = {a.texto};
    EXPECT_EQ(t->a_fuente_fiel(fuentes), a.texto) << a.ruta;
    // Rebuilt from children, trivia and tails rather than copied whole.
    marcar_modificado(*t);
    EXPECT_EQ(t->a_fuente_fiel(fuentes), a.texto) << a.ruta;
    EXPECT_EQ(cas::hash_node(*t), hash_ingenuo(*t)) << a.ruta;
  }
  EXPECT_EQ(vistos.size(), 6u);
}

TEST(Render, WithoutSpansTokensAreSeparatedBySingleSpaces) {
  auto t = parse::rust("fn   main\n(\n) {}");
  ASSERT_TRUE(t);
  SemanticNode f = t->children.at(0);  // function_item without the block: fn main ( )
  std::erase_if(f.children, [](const SemanticNode& c) { return c.field == "body"; });
  quitar_tramos(f);
  EXPECT_EQ(f.a_fuente_fiel({}), "fn main ( )");
  EXPECT_EQ(f.a_fuente(), "fn main ( )");
  std::vector<std::string> tokens;
  f.recolectar_tokens(tokens);
  EXPECT_EQ(tokens, (std::vector<std::string>{"fn", "main", "(", ")"}));
}

TEST(Render, ModifiedNodeKeepsItsTailAndTheChildrensTrivia) {
  std::string src = "fn f() {\n    a; // one\n    b;\n    // tail\n}\n";
  auto t = parse::rust(src);
  ASSERT_TRUE(t);
  SemanticNode& cuerpo = t->children.at(0).children.back();
  ASSERT_EQ(cuerpo.kind, "block");
  cuerpo.tramo->modificado = true;
  t->children.at(0).tramo->modificado = true;
  t->tramo->modificado = true;
  // Replace the statement a; by one without a span (rendered from its tokens).
  SemanticNode nuevo;
  nuevo.kind = "expression_statement";
  nuevo.children = {hoja("identifier", "zz"), hoja(";", ";")};
  std::string_view fuentes[] = {src};
  EXPECT_EQ(t->a_fuente_fiel(fuentes), src);
  cuerpo.children.at(1) = nuevo;
  // The new node has no trivia of its own: one space separates it from "{".
  EXPECT_EQ(t->a_fuente_fiel(fuentes), "fn f() { zz ; // one\n    b;\n    // tail\n}\n");
}

TEST(Render, SourceIndexOutOfRangeFallsBackToTexts) {
  auto t = parse::c("int  x ;");
  ASSERT_TRUE(t);
  SemanticNode n = std::move(*t).con_fuente(3);
  std::string src = "int  x ;";
  std::string_view fuentes[] = {src};
  EXPECT_FALSE(n.tramo_intacto(fuentes));
  EXPECT_EQ(n.a_fuente_fiel(fuentes), "int x ;");
  // With three sources, index 3 is still out of range; with four it renders faithfully.
  std::string_view cuatro[] = {"", "", "", src};
  EXPECT_EQ(n.a_fuente_fiel(cuatro), src);
}

TEST(Render, LeafTextIsConvertedLossily) {
  SemanticNode n = hoja("x", "a\xff" "b\xe2\x82");
  EXPECT_EQ(n.a_fuente_fiel({}), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  // A slice that would cut a character in two is not available.
  SemanticNode m = hoja("y", "z");
  m.tramo = TramoFuente{0, 1, 2, 2, 0, false};
  std::string_view fuentes[] = {"\xc3\xa9"};
  EXPECT_FALSE(m.tramo_intacto(fuentes));
  EXPECT_FALSE(m.trivia_previa(fuentes));
  EXPECT_EQ(m.a_fuente_fiel(fuentes), "z");
}

TEST(Tree, SpansOfTheRoot) {
  std::string src = "\n\n// c\nint x;\n\n// end\n";
  auto t = parse::c(src);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->tramo->inicio, 0u);
  EXPECT_EQ(t->tramo->fin, src.size());
  const auto& decl = t->children.at(0);
  EXPECT_EQ(decl.tramo->inicio_trivia, 0u);
  std::string_view fuentes[] = {src};
  EXPECT_EQ(*decl.trivia_previa(fuentes), "\n\n// c\n");
  EXPECT_EQ(*t->cola(fuentes), "\n\n// end\n");
  EXPECT_FALSE(decl.text);
  // Leaves carry their exact bytes; comments are not nodes.
  std::string tokens = t->a_fuente();
  EXPECT_EQ(tokens, "int x ;");
}

TEST(Tree, CopyEqualityAndSealing) {
  auto t = parse::python("def f(a):\n    return a\n");
  ASSERT_TRUE(t);
  SemanticNode copia = *t;
  EXPECT_EQ(copia, *t);
  EXPECT_EQ(copia.children[0].tramo, t->children[0].tramo);  // spans are copied
  quitar_tramos(copia);
  EXPECT_EQ(copia, *t);  // and ignored by equality
  copia.children[0].children[1].text = "g";
  EXPECT_NE(copia, *t);
  SemanticNode sellado = SemanticNode(*t).con_fuente(2);
  EXPECT_EQ(sellado.children[0].children[0].tramo->fuente, 2);
}

TEST(Tree, MoveAssigningADescendantKeepsItsSubtree) {
  auto t = parse::rust("fn f() { g(1); }");
  ASSERT_TRUE(t);
  SemanticNode esperado = t->children[0];
  SemanticNode n = std::move(*t);
  n = std::move(n.children[0]);
  EXPECT_EQ(n, esperado);
  EXPECT_EQ(n.a_fuente(), "fn f ( ) { g ( 1 ) ; }");
  n = SemanticNode(n);  // copy of itself through a temporary
  EXPECT_EQ(n, esperado);
}

TEST(Hash, CommentsAreTriviaIdentifiersCountEverywhereAbove) {
  auto a = parse::c("int f(void) {\n  g(); /* one */\n  return 0;\n}\n");
  auto b2 = parse::c("int f(void) {\n  g(); /* two, longer */\n  return 0;\n}\n");
  auto c = parse::c("int f(void) {\n  h(); /* one */\n  return 0;\n}\n");
  ASSERT_TRUE(a && b2 && c);
  EXPECT_EQ(cas::hash_node(*a), cas::hash_node(*b2));
  // g -> h: the identifier, call, statement, block, definition and root all change; the
  // declarator does not.
  const SemanticNode* x = &*a;
  const SemanticNode* y = &*c;
  std::vector<std::size_t> camino = {0, 2, 1, 0, 0};  // root > def > body > stmt > call > id
  for (std::size_t i : camino) {
    EXPECT_NE(cas::hash_node(*x), cas::hash_node(*y)) << x->kind;
    x = &x->children.at(i);
    y = &y->children.at(i);
  }
  EXPECT_NE(cas::hash_node(*x), cas::hash_node(*y)) << x->kind;
  EXPECT_EQ(x->kind, "identifier");
  EXPECT_EQ(cas::hash_node(a->children[0].children[1]), cas::hash_node(c->children[0].children[1]));
}

TEST(Store, EqualSubtreesStoredOnceAndRebuilt) {
  auto t = parse::rust("fn a() { x + 1 }\nfn b() { x + 1 }\n");
  ASSERT_TRUE(t);
  corla_core::store::MemStore s;
  ContentHash h = s.put(*t);
  EXPECT_EQ(h, cas::hash_node(*t));
  // Count distinct subtrees by hand.
  std::set<ContentHash> distintos;
  std::vector<const SemanticNode*> pila{&*t};
  while (!pila.empty()) {
    auto* n = pila.back();
    pila.pop_back();
    distintos.insert(cas::hash_node(*n));
    for (auto& c : n->children) pila.push_back(&c);
  }
  EXPECT_EQ(s.size(), distintos.size());
  auto r = s.reconstruct(h);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, *t);
  EXPECT_FALSE(r->tramo);
  EXPECT_EQ(r->a_fuente_fiel({}), "fn a ( ) { x + 1 } fn b ( ) { x + 1 }");
  for (auto it = s.iter(); auto par = it->next();) EXPECT_EQ(corla_core::store::hash_stored(par->second), par->first);
  EXPECT_TRUE(s.contains(h));

  // put_chunked keeps the first node; a missing descendant makes the whole rebuild none.
  corla_core::store::StoredNode otro{"otro", std::nullopt, std::nullopt, {}};
  auto antes = s.get(h);
  s.put_chunked(h, otro);
  EXPECT_EQ(s.get(h), antes);
  corla_core::store::MemStore parcial;
  ContentHash falta;
  falta.bytes[0] = 1;
  parcial.put_chunked(h, corla_core::store::StoredNode{"raiz", std::nullopt, std::nullopt, {falta}});
  EXPECT_FALSE(parcial.reconstruct(h));
  EXPECT_FALSE(parcial.reconstruct(falta));
  EXPECT_FALSE(parcial.get(falta));
}

TEST(Store, StoredNodeCodec) {
  ContentHash h1;
  h1.bytes.fill(7);
  corla_core::store::StoredNode n{"identifier", std::string("name"), b("x"), {h1}};
  auto enc = codec::codificar(n);
  std::vector<std::uint8_t> esperado = {10, 'i', 'd', 'e', 'n', 't', 'i', 'f', 'i', 'e', 'r', 1, 4, 'n', 'a', 'm', 'e',
                                        1,  1,   'x', 1};
  esperado.insert(esperado.end(), 32, 7);
  EXPECT_EQ(enc, esperado);
  EXPECT_EQ(codec::decodificar<corla_core::store::StoredNode>(enc), n);
  auto corto = enc;
  corto.pop_back();
  EXPECT_EQ(codec::decodificar<corla_core::store::StoredNode>(corto).error(), codec::Error::UnexpectedEnd);
  auto mala = enc;
  mala[11] = 2;  // option tag of the field
  EXPECT_EQ(codec::decodificar<corla_core::store::StoredNode>(mala).error(), codec::Error::BadOption);
  EXPECT_EQ(corla_core::store::hash_stored(n), cas::hash_components("identifier", std::string("name"), b("x"),
                                                                    std::vector<ContentHash>{h1}));
}

TEST(Deep, SixtyThousandLevelsOfPythonDoNotCrash) {
  constexpr int kNiveles = 60000;
  std::string src = "x = " + std::string(kNiveles, '(') + "1" + std::string(kNiveles, ')') + "\n";
  auto t = parse::python(src);
  ASSERT_TRUE(t);
  EXPECT_GT(corla_core::ast::profundidad(*t), static_cast<std::size_t>(kNiveles));
  std::string_view fuentes[] = {src};
  SemanticNode copia = *t;
  EXPECT_EQ(copia, *t);
  marcar_modificado(copia);  // rendered from children, trivia and tails all the way down
  EXPECT_EQ(copia.a_fuente_fiel(fuentes), src);
  EXPECT_EQ(cas::hash_node(copia), cas::hash_node(*t));
  corla_core::store::MemStore s;
  auto h = s.put(*t);
  auto r = s.reconstruct(h);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, *t);
  // x, =, the parentheses and 1: 2n + 3 tokens and 2n + 2 spaces.
  EXPECT_EQ(r->a_fuente().size(), static_cast<std::size_t>(4 * kNiveles + 5));
}

// Large generated sources of three dialects: the syntax tree of each renders back byte for
// byte (intact and rebuilt from children), and its content hash, alpha hash, node count
// and spans keep the values pinned below, taken from an earlier tree builder: a change of
// how trees are built must not change what they are.
// Units that vary with `i`: comments (extras) between and inside nodes, nested blocks,
// long and short tokens, a syntax error every 97 units, CRLF every 13th line.
std::string generar(corla_core::parse::Dialect d, int unidades) {
  std::string s;
  for (int i = 0; i < unidades; ++i) {
    std::string n = std::to_string(i);
    std::string eol = i % 13 == 0 ? "\r\n" : "\n";
    switch (d) {
      case corla_core::parse::Dialect::C:
        s += "/* unit " + n + " */" + eol + "static int funcion_" + n + "(int a, const char *b) {" + eol +
             "  int x = a * " + n + " + /* in */ 3;" + eol + "  if (b && b[0] == 'q') { x += strlen(b); }" + eol +
             "  for (int k = 0; k < a; ++k) x ^= k; // tail" + eol + "  return x;" + eol + "}" + eol;
        if (i % 97 == 5) s += "int roto_" + n + " = (;" + eol;
        break;
      case corla_core::parse::Dialect::Rust:
        s += "/// unit " + n + eol + "pub fn funcion_" + n + "(a: u32, b: &str) -> u32 {" + eol +
             "    let mut x = a * " + n + " + /* in */ 3;" + eol +
             "    if b.starts_with(\"q\") { x += b.len() as u32; }" + eol +
             "    for k in 0..a { x ^= k; } // tail" + eol + "    match x { 0 => 1, _ => x }" + eol + "}" + eol;
        if (i % 97 == 5) s += "let roto_" + n + " = (;" + eol;
        break;
      default:
        s += "// unit " + n + eol + "function funcion_" + n + "(a, b) {" + eol + "  let x = a * " + n +
             " + /* in */ 3;" + eol + "  if (b && b.startsWith('q')) { x += b.length; }" + eol +
             "  for (let k = 0; k < a; ++k) x ^= k; // tail" + eol + "  return { x, y: [x, `t${x}`] };" + eol +
             "}" + eol;
        if (i % 97 == 5) s += "const roto_" + n + " = (;" + eol;
        break;
    }
  }
  return s;
}

// FNV-1a over every node's span, pre-order; absent spans count as a marker byte.
std::uint64_t huella_tramos(const SemanticNode& raiz) {
  std::uint64_t h = 1469598103934665603ull;
  auto mezclar = [&](std::uint32_t v) {
    for (int b = 0; b < 4; ++b) {
      h ^= (v >> (8 * b)) & 0xFF;
      h *= 1099511628211ull;
    }
  };
  std::vector<const SemanticNode*> pila{&raiz};
  while (!pila.empty()) {
    const SemanticNode* n = pila.back();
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

TEST(ParseGrande, RendersBackAndKeepsItsHashes) {
  using corla_core::parse::Dialect;
  struct Caso {
    Dialect d;
    std::size_t nodos;
    std::uint64_t tramos;
    const char* contenido;
    const char* alfa;
  } casos[] = {
      {Dialect::C, 147033, 18207295090255291823ull,
       "86a971fc288ed4b8561a1bf6cf68b4860fddba20bc17e085c1b5f1f8c5300d1a",
       "20af4f461acf82586592509fcbd2c728b9f1731c8f47a251c9593ba660456035"},
      {Dialect::Rust, 160629, 5344321187801404936ull,
       "e69dceb3c6166efa1dcfe62aae1aaf1384b204b7da2635b2087c135b2edb865d",
       "c93722bb0fe30b31044e497d99e7ac88387551d3513f49bb9986cc94f7898def"},
      {Dialect::JavaScript, 158953, 1342851262499873700ull,
       "f4c99c530a7a20febfea09d734af2966c2ef4b11d2616f92004d313f97d751ec",
       "5caa9d064fe699e5b0b908a3fd27224c0fa31d61c9d317a8ec2a71954521b7e1"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(parse::nombre(c.d)));
    std::string src = generar(c.d, 1500);
    auto arbol = parse::parse(c.d, src);
    ASSERT_TRUE(arbol.has_value());
    std::string_view fuentes[] = {src};
    EXPECT_TRUE(arbol->a_fuente_fiel(fuentes) == src);
    EXPECT_EQ(corla_core::ast::medir(*arbol).nodos, c.nodos);
    EXPECT_EQ(huella_tramos(*arbol), c.tramos);
    EXPECT_EQ(corla_core::cas::hash_node(*arbol).to_hex(), c.contenido);
    EXPECT_EQ(corla_core::alpha::hash_alpha_with(c.d, *arbol).to_hex(), c.alfa);
    marcar_modificado(*arbol);
    EXPECT_TRUE(arbol->a_fuente_fiel(fuentes) == src);
  }
}

}  // namespace
