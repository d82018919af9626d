/*
 * Tests for a tree hash that ignores the names of bound variables. The helpers write the expected
 * byte stream by hand, apart from the code under test, and the stream tests compare it with what
 * the walk feeds into a BufferSink. The table tests parse pairs of snippets and compare only their
 * hashes. Some pairs pin the limits of the rules: a consistent rename that still changes the hash
 * is expected there, so a false entry does not always mean that the two programs behave
 * differently.
 */
#include "corla_core/alpha.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "corla_core/cas.hpp"
#include "corla_core/parse.hpp"
#include "format/blake3.hpp"

namespace {

using corla_core::ast::SemanticNode;
using corla_core::parse::Dialect;
namespace alpha = corla_core::alpha;
namespace parse = corla_core::parse;
namespace cas = corla_core::cas;

using Bytes = std::vector<std::uint8_t>;

// ---- stream builders for the expected bytes ----

void u64(Bytes& b, std::uint64_t v) {
  // Lowest byte first on any host: 258 comes out as 02 01 and six zeros.
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// The length counts bytes, not characters, and goes first, so that neighbouring strings cannot run
// together: "ab" + "c" and "a" + "bc" give different streams.
void str(Bytes& b, std::string_view s) {
  u64(b, s.size());
  b.insert(b.end(), s.begin(), s.end());
}
// The byte after the kind tells whether a field follows. An absent field is a single 0, while an
// empty one would be 1 and a zero length.
Bytes hdr(std::string_view kind, std::optional<std::string_view> field = std::nullopt) {
  Bytes b;
  str(b, kind);
  if (field) {
    b.push_back(1);
    str(b, *field);
  } else {
    b.push_back(0);
  }
  return b;
}
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// The leading 1 says that text is present; inner nodes have 0 in this place, followed by their
// child count.
Bytes texto(std::string_view t) {
  Bytes b{1};
  str(b, t);
  return b;
}
Bytes n64(std::uint64_t v) {
  Bytes b;
  u64(b, v);
  return b;
}
Bytes byte(std::uint8_t v) { return Bytes{v}; }
// No text, mark 2, no children. The name is left out, and this is what makes a renamed binding
// hash the same.
const Bytes kBinder = Bytes{0, 2} + n64(0);
// The index counts bound names from the innermost outwards: with a bound before b, b is 0 and a is
// 1. The last eight bytes are the child count.
Bytes ligado(std::uint64_t i) { return Bytes{0, 3} + n64(i) + n64(0); }
// A free name is spelled out after mark 4, so renaming it changes the stream.
Bytes libre(std::string_view nombre) {
  Bytes b{0, 4};
  str(b, nombre);
  return b + n64(0);
}
// A leaf in the generic or plain form.
Bytes hoja(std::string_view kind, std::string_view t, std::optional<std::string_view> field = std::nullopt) {
  return hdr(kind, field) + texto(t) + n64(0);
}

// Finds the bytes at any offset, not just at node boundaries. The callers therefore search for a
// header with its length prefixes plus what follows, which is unlikely to match by chance.
bool contiene(const Bytes& pajar, const Bytes& aguja) {
  return std::search(pajar.begin(), pajar.end(), aguja.begin(), aguja.end()) != pajar.end();
}

Bytes flujo(Dialect d, const SemanticNode& n) {
  alpha::BufferSink s;
  alpha::alimentar(d, n, s);
  return s.bytes;
}

SemanticNode arbol(Dialect d, std::string_view src) {
  auto t = parse::parse(d, src);
  // A failed parse is recorded and yields an empty node, so the test runs on without touching a
  // missing result.
  EXPECT_TRUE(t) << src;
  return t ? std::move(*t) : SemanticNode{};
}

// First node of the kind, pre-order.
const SemanticNode* buscar(const SemanticNode& n, std::string_view kind) {
  // The result points into the tree that was passed in, so that tree must stay alive while it is
  // used. nullptr means that no node has this kind.
  if (n.kind == kind) return &n;
  for (const auto& c : n.children)
    if (auto* r = buscar(c, kind)) return r;
  return nullptr;
}

// ---- the common layer ----

TEST(AlphaCommon, ReferenceMarksByteForByte) {
  SemanticNode x;
  x.kind = "identifier";
  x.field = "body";
  x.text = "x";
  // Runs once with x bound and once with only y in scope, so the same node is written first as a
  // bound and then as a free reference.
  for (bool en_scope : {true, false}) {
    alpha::BufferSink s;
    {
      // Flujo buffers, so it lives in an inner block and is gone before s.bytes is read.
      alpha::Flujo f(s);
      alpha::Scope scope{"y"};
      // x goes in last and is therefore the innermost name, with index 0; y in front of it would
      // be 1.
      if (en_scope) scope.push_back("x");
      alpha::common::write_kind_and_field(f, x);
      alpha::common::emit_identifier_ref(f, x, scope);
    }
    // Spelled out as literal bytes instead of using hdr and ligado, so a mistake in those helpers
    // cannot hide one in the writer. The first eight bytes are the length of "identifier", 10.
    Bytes esperado{0x0A, 0, 0, 0, 0, 0, 0, 0};
    for (char c : std::string_view("identifier")) esperado.push_back(static_cast<std::uint8_t>(c));
    esperado.insert(esperado.end(), {0x01, 0x04, 0, 0, 0, 0, 0, 0, 0, 'b', 'o', 'd', 'y'});
    if (en_scope) {
      esperado.insert(esperado.end(), {0x00, 0x03});
      // Eight bytes for index 0 and eight for a child count of 0.
      esperado.insert(esperado.end(), 16, 0);
    } else {
      esperado.insert(esperado.end(), {0x00, 0x04, 0x01, 0, 0, 0, 0, 0, 0, 0, 'x'});
      // Only the child count here, because the name has taken the place of the index.
      esperado.insert(esperado.end(), 8, 0);
    }
    EXPECT_EQ(s.bytes, esperado) << en_scope;
  }
  // Invalid UTF-8 is never bound; absent text is a free reference of length 0.
  SemanticNode raro;
  raro.kind = "identifier";
  raro.text = "\xFF";
  SemanticNode vacio;
  vacio.kind = "identifier";
  alpha::BufferSink s;
  {
    alpha::Flujo f(s);
    // The scope holds the very same invalid byte, so comparing raw strings would find a match. The
    // reference must come out free all the same.
    alpha::Scope scope{"\xFF"};
    alpha::common::emit_identifier_ref(f, raro, scope);
    alpha::common::emit_identifier_ref(f, vacio, scope);
    // The name is refused, so the scope keeps the one entry it started with.
    alpha::common::push_identifier_name(raro, scope);
    EXPECT_EQ(scope.size(), 1u);
  }
  EXPECT_EQ(s.bytes, Bytes({0, 4}) + n64(1) + Bytes{0xFF} + n64(0) + Bytes({0, 4}) + n64(0) + n64(0));
}

// The buffer in front of the sink changes the chunking only: bytes, numbers and single
// bytes of every size, straddling the buffer's end and larger than the whole buffer,
// come out in order, and the hash sink sees the same stream.
TEST(AlphaCommon, StreamBufferingKeepsTheBytes) {
  // A fixed seed makes a failure repeatable. It must not be zero, since the shifts and xors below
  // would then give zero for good.
  std::uint64_t x = 88172645463325252ull;
  auto azar = [&] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  Bytes esperado;
  alpha::BufferSink s;
  alpha::Blake3Sink h;
  {
    // Two writers get identical calls, one in front of a sink that keeps the bytes and one in
    // front of the hash. Both end with this block, before either result is read.
    alpha::Flujo f(s);
    alpha::Flujo g(h);
    for (int i = 0; i < 3000; ++i) {
      switch (azar() % 4) {
        case 0: {
          auto b = static_cast<std::uint8_t>(azar());
          f.u8(b);
          g.u8(b);
          esperado.push_back(b);
          break;
        }
        case 1: {
          std::uint64_t v = azar();
          f.u64(v);
          g.u64(v);
          u64(esperado, v);
          break;
        }
        // Cases 2 and 3 both land here, so about half of the rounds write a byte block.
        default: {
          // About one block in fifty has 30000 to 99999 bytes; the others have 0 to 199, so empty
          // writes occur too.
          std::size_t len = azar() % 50 == 0 ? 30000 + azar() % 70000 : azar() % 200;
          Bytes b(len);
          for (auto& c : b) c = static_cast<std::uint8_t>(azar());
          f.bytes(b);
          g.bytes(b);
          esperado.insert(esperado.end(), b.begin(), b.end());
        }
      }
    }
  }
  // Guards the test itself: with too little data the large writes might not have happened.
  EXPECT_GT(esperado.size(), 200000u);
  EXPECT_EQ(s.bytes, esperado);
  // The hash fed piece by piece must equal the hash of the whole stream taken in one call.
  EXPECT_EQ(h.finalize().bytes, format::blake3::hash(esperado));
}

// A leaf that is no identifier gets no special marks, so its alpha hash equals its plain content
// hash in every dialect of the list.
TEST(AlphaCommon, UntreatedLeafHasTheContentHashStream) {
  SemanticNode n;
  n.kind = "integer_literal";
  n.field = "value";
  n.text = "42";
  for (Dialect d : parse::kDialectos) EXPECT_EQ(alpha::hash_alpha_with(d, n), cas::hash_node(n)) << parse::nombre(d);
  // Changing only the kind is enough: an identifier is written as a free reference with its mark,
  // not as plain text.
  n.kind = "identifier";
  EXPECT_NE(alpha::hash_alpha_with(Dialect::C, n), cas::hash_node(n));
}

TEST(AlphaCommon, VerifyRoot) {
  auto t = arbol(Dialect::JavaScript, "function f(a) { return a; }");
  // Both dialects must agree on this tree first, because the next line relies on it: the hash made
  // with JavaScript is reported as TypeScript, the first rule set that reproduces it.
  EXPECT_EQ(alpha::hash_alpha_with(Dialect::JavaScript, t), alpha::hash_alpha_with(Dialect::TypeScript, t));
  EXPECT_EQ(alpha::verify_root_alpha(t, alpha::hash_alpha_with(Dialect::JavaScript, t)), Dialect::TypeScript);
  // This tree has no Go construct: the Go rules hash it like the Rust ones, and Rust
  // comes first.
  EXPECT_EQ(alpha::verify_root_alpha(t, alpha::hash_alpha_with(Dialect::Go, t)), Dialect::Rust);
  auto g = arbol(Dialect::Go, "package p\nfunc f(a int) int { return a }\n");
  EXPECT_EQ(alpha::verify_root_alpha(g, alpha::hash_alpha_with(Dialect::Go, g)), Dialect::Go);
  // A hash that no rule set reproduces gives nullopt, not some default dialect.
  EXPECT_EQ(alpha::verify_root_alpha(t, cas::ContentHash{}), std::nullopt);
}

TEST(AlphaCommon, BlankingTouchesOnlyFunctionNames) {
  auto t = arbol(Dialect::Rust, "fn f() { fn g() {} let h = 1; }\nstruct S;");
  SemanticNode a = alpha::anonimizar_nombres_def(t);
  const SemanticNode& f = a.children[0];
  // Child 0 is the fn keyword, so the name is child 1.
  EXPECT_FALSE(f.children[1].text);  // f
  // Functions nested in the body lose their names too, not just the outermost one.
  EXPECT_FALSE(buscar(f, "function_item")->children[1].text);
  EXPECT_TRUE(buscar(a.children[1], "type_identifier")->text);  // S keeps its name
  // Blanking drops the text but leaves tramo as it was in the original tree.
  EXPECT_EQ(a.children[0].tramo, t.children[0].tramo);
  // In place: the same value, and the tree is restored.
  SemanticNode copia = t;
  EXPECT_EQ(alpha::hash_definition_alpha_in_place(Dialect::Rust, copia), alpha::hash_definition_alpha(Dialect::Rust, t));
  EXPECT_EQ(copia, t);
}

// ---- exact streams of small snippets ----

// Whole streams of one small function per rule set, written out from the rules.
TEST(AlphaStream, RustFunctionWholeStream) {
  auto t = arbol(Dialect::Rust, "fn f(x: u8) { x; }");
  // The root is the whole source, so its first child is the function itself.
  const SemanticNode& f = t.children.at(0);
  auto plano = [](std::string_view k, std::string_view txt, std::optional<std::string_view> fl = std::nullopt) {
    return hoja(k, txt, fl);
  };
  Bytes params = hdr("parameters", "parameters") + byte(0) + n64(3) +
                 hdr("(") + plano("(", "(") +  // punctuation by pattern hashing: header twice
                 hdr("parameter") + byte(0) + n64(3) + hdr("identifier", "pattern") + kBinder + plano(":", ":") +
                 plano("primitive_type", "u8", "type") +
                 hdr(")") + plano(")", ")");
  // The parameter is the only bound name at this point, so the x in the body has index 0.
  Bytes cuerpo = hdr("block", "body") + byte(0) + n64(3) + hoja("{", "{") + hdr("expression_statement") + byte(0) +
                 n64(2) + hdr("identifier") + ligado(0) + hoja(";", ";") + hoja("}", "}");
  // Four children: keyword, name, parameters and body. The function's own name is not bound by the
  // function, so it appears as free.
  Bytes esperado = hdr("function_item") + byte(0) + n64(4) + hoja("fn", "fn") + hdr("identifier", "name") + libre("f") +
                   params + cuerpo;
  EXPECT_EQ(flujo(Dialect::Rust, f), esperado);
}

TEST(AlphaStream, CFunctionWholeStream) {
  auto t = arbol(Dialect::C, "int f(int a) { return a; }");
  const SemanticNode& f = t.children.at(0);
  // f and a are both identifiers in a field called declarator. Only the one inside the parameter
  // list is a binder; the function's name stays a free reference.
  Bytes declarador = hdr("function_declarator", "declarator") + byte(0) + n64(2) + hdr("identifier", "declarator") +
                     libre("f") + hdr("parameter_list", "parameters") + byte(0) + n64(3) + hoja("(", "(") +
                     hdr("parameter_declaration") + byte(0) + n64(2) + hoja("primitive_type", "int", "type") +
                     hdr("identifier", "declarator") + kBinder + hoja(")", ")");
  Bytes cuerpo = hdr("compound_statement", "body") + byte(0) + n64(3) + hoja("{", "{") + hdr("return_statement") +
                 byte(0) + n64(3) + hoja("return", "return") + hdr("identifier") + ligado(0) + hoja(";", ";") +
                 hoja("}", "}");
  Bytes esperado = hdr("function_definition") + byte(0) + n64(3) + hoja("primitive_type", "int", "type") + declarador +
                   cuerpo;
  EXPECT_EQ(flujo(Dialect::C, f), esperado);
  // Blanking does not touch a C name (it is not in a "name" field).
  EXPECT_EQ(alpha::hash_definition_alpha(Dialect::C, f), alpha::hash_alpha_with(Dialect::C, f));
}

TEST(AlphaStream, PythonFunctionWholeStream) {
  auto t = arbol(Dialect::Python, "def f(a):\n    return a\n");
  const SemanticNode& f = t.children.at(0);
  // The plain form has text flag 1 and no mark 4, so it differs from a free reference to the same
  // name, though both depend on the spelling.
  Bytes esperado = hdr("function_definition") + byte(0) + n64(5) + hoja("def", "def") +
                   hoja("identifier", "f", "name") +  // the name in plain form
                   hdr("parameters", "parameters") + byte(0) + n64(3) + hoja("(", "(") + hdr("identifier") + kBinder +
                   hoja(")", ")") + hoja(":", ":") + hdr("block", "body") + byte(0) + n64(1) + hdr("return_statement") +
                   byte(0) + n64(2) + hoja("return", "return") + hdr("identifier") + ligado(0);
  EXPECT_EQ(flujo(Dialect::Python, f), esperado);
}

TEST(AlphaStream, JavaScriptFunctionWholeStream) {
  auto t = arbol(Dialect::JavaScript, "function f(a) { let b = a; return b; }");
  const SemanticNode& f = t.children.at(0);
  // The binder of b is written before the initializer but takes effect only after it, so a still
  // has index 0 here. In the return statement b is the innermost name and takes index 0 in turn; a
  // would now be 1.
  Bytes decl = hdr("lexical_declaration") + byte(0) + n64(3) + hoja("let", "let", "kind") + hdr("variable_declarator") +
               byte(0) + n64(3) + hdr("identifier", "name") + kBinder + hoja("=", "=") + hdr("identifier", "value") +
               ligado(0) + hoja(";", ";");
  Bytes cuerpo = hdr("statement_block", "body") + byte(0) + n64(4) + hoja("{", "{") + decl + hdr("return_statement") +
                 byte(0) + n64(3) + hoja("return", "return") + hdr("identifier") + ligado(0) + hoja(";", ";") +
                 hoja("}", "}");
  Bytes esperado = hdr("function_declaration") + byte(0) + n64(4) + hoja("function", "function") +
                   hdr("identifier", "name") + libre("f") + hdr("formal_parameters", "parameters") + byte(0) + n64(3) +
                   hoja("(", "(") + hdr("identifier") + kBinder + hoja(")", ")") + cuerpo;
  EXPECT_EQ(flujo(Dialect::JavaScript, f), esperado);
  // With the name blanked the name becomes a free reference of length 0.
  SemanticNode anon = alpha::anonimizar_nombres_def(f);
  Bytes s2 = flujo(Dialect::JavaScript, anon);
  // The name is the only thing lost: the header and the free mark stay, followed by a zero length
  // and a zero child count.
  EXPECT_TRUE(contiene(s2, hdr("identifier", "name") + Bytes{0, 4} + n64(0) + n64(0)));
}

TEST(AlphaStream, GoShortDeclarationLeftList) {
  auto t = arbol(Dialect::Go, "package p\nfunc g() { a, b := 1, 2 }\n");
  const SemanticNode* d = buscar(t, "short_var_declaration");
  ASSERT_TRUE(d);
  // The comma of the left list is written without a header, just text and child count, whereas the
  // comma of the right list below has its header. The two lists go through different rules.
  Bytes izquierda = hdr("expression_list", "left") + byte(0) + n64(3) + hdr("identifier") + kBinder +
                    texto(",") + n64(0) + hdr("identifier") + kBinder;
  Bytes derecha = hdr("expression_list", "right") + byte(0) + n64(3) + hoja("int_literal", "1") + hoja(",", ",") +
                  hoja("int_literal", "2");
  // Reached through feed (not as a child of a block): the header twice.
  Bytes esperado = hdr("short_var_declaration") + hdr("short_var_declaration") + byte(0) + n64(3) + izquierda +
                   hoja(":=", ":=") + derecha;
  EXPECT_EQ(flujo(Dialect::Go, *d), esperado);
}

TEST(AlphaStream, PythonLambdaKeyword) {
  auto t = arbol(Dialect::Python, "lambda: 0\n");
  const SemanticNode* l = buscar(t, "lambda");
  ASSERT_TRUE(l);
  // The keyword has the same kind as the expression around it, and it is written with neither text
  // nor children, unlike the def keyword of a function. The lambda has no parameters, so three
  // children remain.
  Bytes esperado = hdr("lambda") + byte(0) + n64(3) + hdr("lambda") + byte(0) + n64(0) + hoja(":", ":") +
                   hoja("integer", "0", "body");
  EXPECT_EQ(flujo(Dialect::Python, *l), esperado);
}

TEST(AlphaStream, RustIndicesShadowingAndLiteralPatterns) {
  auto t = arbol(Dialect::Rust, "fn f() { let g = |a, b| a + b; }");
  Bytes s = flujo(Dialect::Rust, t);
  // a is bound before b, so inside the closure b is index 0 and a is index 1, whatever they are
  // called.
  EXPECT_TRUE(contiene(s, hdr("identifier", "left") + ligado(1)));
  EXPECT_TRUE(contiene(s, hdr("identifier", "right") + ligado(0)));

  auto sombra = arbol(Dialect::Rust, "fn f(a: u8) { let a = 1; a; }");
  Bytes s2 = flujo(Dialect::Rust, sombra);
  // The statement a; after the shadowing let: two names bound (parameter a, let a), the
  // innermost wins.
  EXPECT_TRUE(contiene(s2, hdr("expression_statement") + byte(0) + n64(2) + hdr("identifier") + ligado(0)));

  auto lit = arbol(Dialect::Rust, "fn f(o: u8) -> u8 { match o { 0 => 1, None => 2, n => n } }");
  Bytes s3 = flujo(Dialect::Rust, lit);
  // A literal in pattern position has its header written twice, so a search for a plain leaf with
  // one header would not describe the whole node.
  EXPECT_TRUE(contiene(s3, hdr("integer_literal") + hdr("integer_literal") + texto("0") + n64(0)));
  // None stays literal: its text part and u64 0; it binds nothing.
  EXPECT_TRUE(contiene(s3, hdr("identifier") + texto("None") + n64(0)));
  // n binds: a binder in the pattern, index 0 in the value (o is index 1 there).
  EXPECT_TRUE(contiene(s3, hdr("identifier") + kBinder));
  EXPECT_TRUE(contiene(s3, hdr("identifier", "value") + ligado(0)));
}

TEST(AlphaStream, CDeclarationsAndParameters) {
  auto t = arbol(Dialect::C, "void f(int a) { int x = a; g(x); }");
  Bytes s = flujo(Dialect::C, t);
  // The parameter's declarator is a binder; x's initializer sees a at index 0; g(x) sees
  // x at index 0 and g is free.
  EXPECT_TRUE(contiene(s, hdr("identifier", "declarator") + kBinder));
  EXPECT_TRUE(contiene(s, hdr("identifier", "value") + ligado(0)));
  EXPECT_TRUE(contiene(s, hdr("identifier", "function") + libre("g")));
  EXPECT_TRUE(contiene(s, hdr("identifier") + ligado(0)));
}

// ---- tables: consistent renaming of bound names keeps the hash; anything else changes it ----

struct Par {
  // igual is the expected result of comparing the two hashes.
  const char* a;
  const char* b;
  bool igual;
};

void comprobar(Dialect d, std::initializer_list<Par> pares) {
  for (const auto& p : pares) {
    auto ta = arbol(d, p.a), tb = arbol(d, p.b);
    // The parser may return a tree even for a broken snippet, and a typing error could then make a
    // pair differ for the wrong reason. EXPECT is used so that the remaining pairs still run.
    EXPECT_FALSE(parse::bien_formado(d, p.a) == false) << "syntax error in: " << p.a;
    EXPECT_FALSE(parse::bien_formado(d, p.b) == false) << "syntax error in: " << p.b;
    // Hashes the whole tree, so the names of the functions count as well, as free names.
    bool igual = alpha::hash_alpha_with(d, ta) == alpha::hash_alpha_with(d, tb);
    EXPECT_EQ(igual, p.igual) << parse::nombre(d) << "\n  A: " << p.a << "\n  B: " << p.b;
  }
}

// The scope pairs come in twos: one renames a name only where it is bound, the other also where it
// is free. In let x = x + 1 the right-hand x lies outside the binding, so let y = x + 1 is equal
// and let y = y + 1 is not. The same goes for the else branch of if let and for the code after a
// for loop.
TEST(AlphaRust, Table) {
  comprobar(Dialect::Rust, {
      {"fn f(x: u32) -> u32 { x + 1 }", "fn f(y: u32) -> u32 { y + 1 }", true},
      {"fn f(x: u32) -> u32 { x + 1 }", "fn f(x: u32) -> u32 { y + 1 }", false},
      {"fn f(x: u32) -> u32 { x + 1 }", "fn f(x: u64) -> u32 { x + 1 }", false},
      {"fn f() { g() }", "fn f() { h() }", false},
      {"fn f() -> u8 { 1 }", "fn f() -> u8 { 2 }", false},
      {"fn f() { let a = 1; a; }", "fn f() { let b = 1; b; }", true},
      {"fn f() { let x = x + 1; x; }", "fn f() { let y = x + 1; y; }", true},
      {"fn f() { let x = x + 1; x; }", "fn f() { let y = y + 1; y; }", false},
      {"fn f() { let g = |a, b| a + b; }", "fn f() { let g = |x, y| x + y; }", true},
      {"fn f() { let g = |a, b| a + b; }", "fn f() { let g = |a, b| b + a; }", false},
      {"fn f(o: Option<u32>) -> u32 { match o { Some(n) if n > 0 => n, _ => 0 } }",
       "fn f(o: Option<u32>) -> u32 { match o { Some(m) if m > 0 => m, _ => 0 } }", true},
      {"fn f(o: Option<u32>) -> u32 { match o { None => 0, _ => 1 } }",
       "fn f(o: Option<u32>) -> u32 { match o { Nada => 0, _ => 1 } }", false},
      {"fn f(o: Option<u32>) { if let Some(x) = o { x; } else { x; } }",
       "fn f(o: Option<u32>) { if let Some(y) = o { y; } else { x; } }", true},
      {"fn f(o: Option<u32>) { if let Some(x) = o { x; } else { x; } }",
       "fn f(o: Option<u32>) { if let Some(y) = o { y; } else { y; } }", false},
      {"fn f(v: Vec<u32>) { for i in v { i; } i; }", "fn f(v: Vec<u32>) { for j in v { j; } i; }", true},
      {"fn f(v: Vec<u32>) { for i in v { i; } i; }", "fn f(v: Vec<u32>) { for j in v { j; } j; }", false},
      {"fn f(p: P) { let P { a, b: c } = p; a + c; }", "fn f(q: P) { let P { a, b: d } = q; a + d; }", true},
      {"fn f(p: (u8, u8)) { let (a, b) = p; a; }", "fn f(p: (u8, u8)) { let (a, b) = p; b; }", false},
      {"fn f() {}", "fn g() {}", false},  // the whole tree: the own name is a free name
  });
}

// A default value is read outside the parameters, so x=x matches y=x but not y=y. In a
// comprehension the names count as bound in the expression in front, although the for clause comes
// later in the text. The else of a for loop does not see the loop name.
TEST(AlphaPython, Table) {
  comprobar(Dialect::Python, {
      {"def f(a, b):\n    return a + b\n", "def f(x, y):\n    return x + y\n", true},
      {"def f(a, b):\n    return a + b\n", "def f(a, b):\n    return b + a\n", false},
      {"def f(a):\n    return g(a)\n", "def f(a):\n    return h(a)\n", false},
      {"def f(a):\n    return a + 1\n", "def f(a):\n    return a + 2\n", false},
      {"def f(x=x):\n    return x\n", "def f(y=x):\n    return y\n", true},
      {"def f(x=x):\n    return x\n", "def f(y=y):\n    return y\n", false},
      {"def f(p):\n    return [a + b for a, b in p]\n", "def f(p):\n    return [c + d for c, d in p]\n", true},
      {"def f(p):\n    return [a + b for a, b in p]\n", "def f(p):\n    return [b + a for a, b in p]\n", false},
      {"def f(v):\n    for i in v:\n        i\n    else:\n        i\n",
       "def f(v):\n    for j in v:\n        j\n    else:\n        i\n", true},
      {"def f(v):\n    for i in v:\n        i\n    else:\n        i\n",
       "def f(v):\n    for j in v:\n        j\n    else:\n        j\n", false},
      {"g = lambda a: a\n", "g = lambda b: b\n", true},
      {"def f(p):\n    with open(p) as h:\n        h.read()\n", "def f(q):\n    with open(q) as k:\n        k.read()\n", true},
      {"def f(*args, **kw):\n    return args, kw\n", "def f(*a, **k):\n    return a, k\n", true},
      {"def f(a: int):\n    return a\n", "def f(b: int):\n    return b\n", true},
      {"def f(a: int):\n    return a\n", "def f(a: str):\n    return a\n", false},
      {"def f():\n    x = 1\n    return x\n", "def f():\n    y = 1\n    return y\n", false},  // assignments bind nothing
  });
}

// Three pairs rename consistently and still differ: a use before its let, an array pattern in
// for...of, and a parameter with a default value. Extending the rules to any of these changes
// existing hashes, and the entry here must change with it.
TEST(AlphaEcmascript, Table) {
  comprobar(Dialect::JavaScript, {
      {"function f(a, b) { let c = a + b; return c; }", "function f(x, y) { let z = x + y; return z; }", true},
      {"function f(a, b) { let c = a + b; return c; }", "function f(a, b) { let c = b + a; return c; }", false},
      {"function f() { g(c); let c = 1; }", "function f() { g(d); let d = 1; }", false},
      {"function f() { for (let i = 0; i < 3; i++) { g(i); } }", "function f() { for (let j = 0; j < 3; j++) { g(j); } }", true},
      {"function f(p) { for (const [a] of p) { g(a); } }", "function f(p) { for (const [b] of p) { g(b); } }", false},
      {"function f(p) { for (const a of p) { g(a); } }", "function f(p) { for (const b of p) { g(b); } }", true},
      {"const h = (a) => a + 1;", "const h = (b) => b + 1;", true},
      {"const h = a => a + 1;", "const h = b => b + 1;", true},
      {"function f() { try { g(); } catch (e) { h(e); } }", "function f() { try { g(); } catch (err) { h(err); } }", true},
      {"function f() { return g(); }", "function f() { return h(); }", false},
      {"function f() { return 'a'; }", "function f() { return 'b'; }", false},
      {"function f(a = 1) { return a; }", "function f(b = 1) { return b; }", false},
      {"class K { m(a) { return a; } }", "class K { m(b) { return b; } }", true},
  });
  // Type annotations are part of the hash, so number against string differs, while the parameter's
  // name still does not matter. An optional parameter binds like a plain one.
  comprobar(Dialect::TypeScript, {
      {"function f(a: number): number { return a; }", "function f(b: number): number { return b; }", true},
      {"function f(a: number): number { return a; }", "function f(a: string): number { return a; }", false},
      {"function f(a?: number) { return a; }", "function f(b?: number) { return b; }", true},
  });
}

// A method receiver and the variable of a three-part for loop count by name, so renaming them
// changes the hash. Parameters, :=, range variables and the initializer of an if bind. In b :=
// f(b) the right-hand b is still free, so it does not match a := f(a).
TEST(AlphaGo, Table) {
  comprobar(Dialect::Go, {
      {"package p\nfunc f(a, b int) int { return a + b }\n", "package p\nfunc f(x, y int) int { return x + y }\n", true},
      {"package p\nfunc f(a, b int) int { return a + b }\n", "package p\nfunc f(a, b int) int { return b + a }\n", false},
      {"package p\nfunc (t T) M() int { return t.x }\n", "package p\nfunc (s T) M() int { return s.x }\n", false},
      {"package p\nfunc g() { a := f(a); h(a) }\n", "package p\nfunc g() { b := f(a); h(b) }\n", true},
      {"package p\nfunc g() { a := f(a); h(a) }\n", "package p\nfunc g() { b := f(b); h(b) }\n", false},
      {"package p\nfunc g(n int) { for i := 0; i < n; i++ { h(i) } }\n",
       "package p\nfunc g(n int) { for j := 0; j < n; j++ { h(j) } }\n", false},
      {"package p\nfunc g(n int) { for i := 0; i < n; i++ { h(i) } }\n",
       "package p\nfunc g(n int) { for i := 0; i < n; i++ { h(k) } }\n", false},
      {"package p\nfunc g(xs []int) { for _, v := range xs { h(v) } }\n",
       "package p\nfunc g(xs []int) { for _, w := range xs { h(w) } }\n", true},
      {"package p\nfunc g() { if x := f(); x > 0 { h(x) } }\n", "package p\nfunc g() { if y := f(); y > 0 { h(y) } }\n", true},
      {"package p\nfunc g() { h(1) }\n", "package p\nfunc g() { k(1) }\n", false},
      {"package p\nvar f = func(a int) int { return a }\n", "package p\nvar f = func(b int) int { return b }\n", true},
  });
}

// An initializer is read before its name is bound: int x = x matches int y = x, but not int y = y.
// The loop variable of a for statement binds, and so does a pointer parameter.
TEST(AlphaC, Table) {
  comprobar(Dialect::C, {
      {"int f(int a, int b) { return a + b; }", "int f(int x, int y) { return x + y; }", true},
      {"int f(int a, int b) { return a + b; }", "int f(int a, int b) { return b + a; }", false},
      {"void f(void) { int x = x; g(x); }", "void f(void) { int y = x; g(y); }", true},
      {"void f(void) { int x = x; g(x); }", "void f(void) { int y = y; g(y); }", false},
      {"void f(void) { for (int i = 0; i < 3; i++) g(i); }", "void f(void) { for (int j = 0; j < 3; j++) g(j); }", true},
      {"int *f(int a) { return &a; }", "int *f(int b) { return &b; }", false},  // pointer return: no binding
      {"void f(void) { g(); }", "void f(void) { h(); }", false},
      {"int f(void) { return 1; }", "int f(void) { return 2; }", false},
      {"void f(int *p) { *p = 0; }", "void f(int *q) { *q = 0; }", true},
  });
}

TEST(AlphaDefinition, OwnNameIsBlankedForFunctionsButNotForC) {
  struct Caso {
    Dialect d;
    const char* a;
    const char* b;
    bool igual;
  } casos[] = {
      {Dialect::Rust, "fn f() -> u8 { 1 }", "fn g() -> u8 { 1 }", true},
      {Dialect::Python, "def f():\n    return 1\n", "def g():\n    return 1\n", true},
      {Dialect::Go, "package p\nfunc f() int { return 1 }\n", "package p\nfunc g() int { return 1 }\n", true},
      {Dialect::JavaScript, "function f() { return 1; }", "function g() { return 1; }", true},
      {Dialect::C, "int f(void) { return 1; }", "int g(void) { return 1; }", false},
      // A recursive call names the function: it still counts.
      {Dialect::Rust, "fn f() { f() }", "fn g() { g() }", false},
  };
  for (const auto& c : casos) {
    auto ta = arbol(c.d, c.a), tb = arbol(c.d, c.b);
    // The definition is the last child of the root; in the Go snippets the package clause comes
    // before it.
    const SemanticNode& da = ta.children.back();
    const SemanticNode& db = tb.children.back();
    EXPECT_EQ(alpha::hash_definition_alpha(c.d, da) == alpha::hash_definition_alpha(c.d, db), c.igual) << c.a;
    // The plain hash must differ in every case, which shows that an equal result above comes from
    // blanking the name and not from a hash that misses it.
    EXPECT_NE(alpha::hash_alpha_with(c.d, da), alpha::hash_alpha_with(c.d, db)) << c.a;
  }
}

TEST(AlphaDeep, DeepTreesRunOnALargeStack) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer keeps a thread's calls on a stack of its own with room for 65536
  // frames, and each nesting level here is two frames of the walk: past that it writes
  // beyond its stack and the thread crashes inside the sanitizer. Still ten times deeper
  // than the walks that run on the caller's stack.
  constexpr int kNiveles = 20000;
#else
  // One pair of parentheses adds one level of nesting, so the tree is at least this deep.
  constexpr int kNiveles = 60000;
#endif
  std::string src = "x = " + std::string(kNiveles, '(') + "y" + std::string(kNiveles, ')') + "\n";
  auto t = arbol(Dialect::Python, src);
  // Without this the test could pass without ever leaving the direct walk, for example if the
  // limit were raised above the depth used here.
  ASSERT_GT(corla_core::ast::profundidad(t), alpha::kProfundidadDirecta);
  auto h = alpha::hash_alpha_with(Dialect::Python, t);
  std::string otro = "x = " + std::string(kNiveles, '(') + "z" + std::string(kNiveles, ')') + "\n";
  // Only the innermost name differs, so unequal hashes prove that the walk reached the bottom and
  // that the change carried up to the root.
  EXPECT_NE(h, alpha::hash_alpha_with(Dialect::Python, arbol(Dialect::Python, otro)));
  // A second run over the same tree must give the same hash.
  EXPECT_EQ(h, alpha::hash_alpha_with(Dialect::Python, t));
}

}  // namespace
