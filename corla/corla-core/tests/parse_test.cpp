#include "corla_core/parse.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>

#include "parser.h"  // the parser runtime's grammar record, to build a refused grammar

namespace {

using corla_core::parse::DefinitionSpan;
using corla_core::parse::Dialect;
namespace parse = corla_core::parse;

TEST(Detect, ByExtension) {
  struct Caso {
    const char* ext;
    std::optional<Dialect> d;
  } casos[] = {
      {"rs", Dialect::Rust},       {"RS", Dialect::Rust},       {"py", Dialect::Python},
      {"PYI", Dialect::Python},    {"pyi", Dialect::Python},    {"ts", Dialect::TypeScript},
      {"js", Dialect::JavaScript}, {"mjs", Dialect::JavaScript}, {"cjs", Dialect::JavaScript},
      {"Go", Dialect::Go},         {"c", Dialect::C},           {"H", Dialect::C},
      {"", std::nullopt},          {"tsx", std::nullopt},       {"jsx", std::nullopt},
      {"cc", std::nullopt},        {"hpp", std::nullopt},       {".rs", std::nullopt},
      {"rs ", std::nullopt},       {"pyc", std::nullopt},
  };
  for (const auto& c : casos) EXPECT_EQ(parse::detect_by_extension(c.ext), c.d) << c.ext;
}

TEST(Detect, ByShebang) {
  struct Caso {
    const char* texto;
    std::optional<Dialect> d;
  } casos[] = {
      {"#!/usr/bin/env python3\nprint(1)\n", Dialect::Python},
      {"#!/usr/bin/python3.12", Dialect::Python},
      {"#!/usr/bin/env -S deno run --ext=ts\n", Dialect::TypeScript},
      {"#!/usr/bin/env deno\n", Dialect::JavaScript},
      {"#!/usr/bin/env -S deno run\n", Dialect::JavaScript},
      {"#!/bin/sh\n", std::nullopt},
      {"#! --ext ts", Dialect::TypeScript},
      {"#!--ext ts\r\n", Dialect::TypeScript},
      {"\n#!/usr/bin/env python3\n", std::nullopt},
      {"", std::nullopt},
      {"#!", std::nullopt},
      {"#", std::nullopt},
      {"#!/usr/local/bin/NODE\r\n", Dialect::JavaScript},
      {"#!/usr/bin/env bun", Dialect::JavaScript},
      {"#!/usr/bin/env tsx", Dialect::TypeScript},
      {"#!/usr/bin/env ts-node", Dialect::TypeScript},
      {"#!/usr/bin/env go run", Dialect::Go},
      {"#!/opt/rust/bin/rustc", Dialect::Rust},
      {"#!rustc", Dialect::Rust},
      {"#!/usr/bin/env", std::nullopt},  // env with nothing after it stays env
      {"#!/usr/bin/myenv python", std::nullopt},
      {"#!/x/env python", Dialect::Python},
      {"#!\xE2\x80\x83/usr/bin/env\xC2\xA0python\xE2\x80\x83", Dialect::Python},  // Unicode blanks
      {" #!/usr/bin/env python", std::nullopt},
  };
  for (const auto& c : casos) EXPECT_EQ(parse::detect_by_shebang(c.texto), c.d) << c.texto;
}

TEST(Detect, ByContent) {
  struct Caso {
    const char* texto;
    std::optional<Dialect> d;
  } casos[] = {
      {"", std::nullopt},
      {" \n\t\r\n\xE2\x80\x83", std::nullopt},
      {"package main\n\nfunc main() {}\n", Dialect::Go},
      {"  def f(x):\n    return x\n", Dialect::Python},
      {"interface A {}\n", Dialect::TypeScript},
      {"type T struct {}\n", Dialect::Go},                     // Go and TypeScript 1 each: tie
      {"fn \n", Dialect::Rust},                                 // three bytes after trimming
      {"fn\n", std::nullopt},                                   // too short
      {"let x = 1;\nfn main() {}\n", Dialect::Rust},            // Rust 2, JavaScript 1
      {"let x = 1;\nconst y = 2;\n", Dialect::JavaScript},      // JavaScript 2, Rust 1
      {"import (\n\"fmt\"\n)\nimport os\n", Dialect::Python},   // Python 2, Go 1
      {"no markers here\n", std::nullopt},
  };
  for (const auto& c : casos) EXPECT_EQ(parse::detect_by_content(c.texto), c.d) << c.texto;
}

TEST(Detect, ContentTieIsBrokenByTrialParse) {
  // One Rust line and one Python line: Rust sees 2 errors in 20 nodes, Python 1 in 22
  // (4.5 %, within the 5 % bound).
  EXPECT_EQ(parse::detect_by_content("def f(x):\nfn main() {}\n"), Dialect::Python);
  // Here both see 1 error in 6 nodes: no answer.
  EXPECT_EQ(parse::detect_by_content("def x\nfn y\n"), std::nullopt);
  // "let x = 1;" ties Rust and JavaScript; both parse it cleanly, the earlier (Rust) wins.
  EXPECT_EQ(parse::detect_by_content("let x = 1;\n"), Dialect::Rust);
  // "enum " ties Rust and TypeScript; only TypeScript parses a quoted member name.
  EXPECT_EQ(parse::detect_by_content("enum E { 'a' = 1 }\n"), Dialect::TypeScript);
}

TEST(Parse, EmptySourceIsARootWithoutChildren) {
  for (Dialect d : parse::kDialectos) {
    auto t = parse::parse(d, "");
    ASSERT_TRUE(t) << parse::nombre(d);
    EXPECT_TRUE(t->children.empty());
    ASSERT_TRUE(t->tramo);
    EXPECT_EQ(t->tramo->fin, 0u);
    EXPECT_EQ(t->tramo->inicio_cola, 0u);
  }
}

TEST(Parse, SyntaxErrorsAreInTheTree) {
  auto t = parse::c("int f( { return; ");
  ASSERT_TRUE(t);
  EXPECT_FALSE(parse::bien_formado(Dialect::C, "int f( { return; "));
  EXPECT_TRUE(parse::bien_formado(Dialect::C, "int f(void) { return 0; }"));
  EXPECT_FALSE(parse::bien_formado(Dialect::Python, "def f(:\n"));
  EXPECT_TRUE(parse::bien_formado(Dialect::Go, "package p\nfunc f() {}\n"));
  // A missing token (the semicolon) is an error for well-formedness.
  EXPECT_FALSE(parse::bien_formado(Dialect::C, "int x = 1\nint y;"));
}

TEST(Parse, RefusedGrammarIsTheSpecifiedError) {
  TSLanguage falso = *tree_sitter_c();
  falso.abi_version = 1;  // far below what the runtime accepts
  auto r = parse::parse_with(&falso, std::string_view("int x;"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), parse::ParseError::Lenguaje);
  EXPECT_EQ(parse::texto(r.error()), "tree-sitter no pudo configurar el lenguaje");
  EXPECT_EQ(parse::texto(parse::ParseError::SinArbol), "tree-sitter no produjo árbol para la entrada");
  EXPECT_FALSE(parse::parse_with(nullptr, std::string_view("x")));
}

TEST(Parse, GrammarEntryPointsAreExported) {
  for (const char* nombre : {"tree_sitter_c", "tree_sitter_go", "tree_sitter_javascript",
                             "tree_sitter_typescript", "tree_sitter_python", "tree_sitter_rust"}) {
    void* p = dlsym(RTLD_DEFAULT, nombre);
    EXPECT_NE(p, nullptr) << nombre;
  }
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "tree_sitter_rust"), reinterpret_cast<void*>(&tree_sitter_rust));
}

std::vector<std::string> nombres(const std::vector<DefinitionSpan>& v) {
  std::vector<std::string> out;
  for (const auto& s : v) out.push_back(s.nombre);
  return out;
}

TEST(Spans, CFunctionReturningAPointer) {
  std::string src = "static int x;\nchar *f(int a) { return 0; }\nint g(void);\n";
  auto spans = parse::spans_definiciones(Dialect::C, src);
  // f through pointer -> function -> identifier; its parameter is a
  // "parameter_declaration" and so listed too; the prototype of g is a plain
  // "declaration" (no "_declaration" suffix) and is not.
  ASSERT_EQ(nombres(spans), (std::vector<std::string>{"f", "a"}));
  EXPECT_EQ(src.substr(spans[0].inicio, spans[0].fin - spans[0].inicio), "char *f(int a) { return 0; }");
}

std::string estrellas(int n) { return "int " + std::string(static_cast<std::size_t>(n), '*') + "f(void) { return 0; }\n"; }

TEST(Spans, AtMostTenDeclarators) {
  // n stars: n pointer declarators, the function declarator and the identifier.
  EXPECT_EQ(nombres(parse::spans_definiciones(Dialect::C, estrellas(8))), std::vector<std::string>{"f"});
  EXPECT_TRUE(parse::spans_definiciones(Dialect::C, estrellas(9)).empty());
  EXPECT_TRUE(parse::spans_definiciones(Dialect::C, estrellas(12)).empty());
}

TEST(Spans, RustImplMethodsAreListedNotTheImpl) {
  std::string src = "struct S;\nimpl S {\n    fn a(&self) {}\n    pub fn b() {}\n}\nmod m { fn c() {} }\n";
  auto spans = parse::spans_definiciones(Dialect::Rust, src);
  EXPECT_EQ(nombres(spans), (std::vector<std::string>{"S", "a", "b", "m", "c"}));
  EXPECT_EQ(src.substr(spans[1].inicio, spans[1].fin - spans[1].inicio), "fn a(&self) {}");
}

TEST(Spans, GoTypeSpecAndPythonClass) {
  EXPECT_EQ(nombres(parse::spans_definiciones(Dialect::Go, "package p\ntype T struct{}\nfunc (t T) M() {}\n")),
            (std::vector<std::string>{"T", "M", "t"}));  // receiver t: a parameter_declaration
  EXPECT_EQ(nombres(parse::spans_definiciones(Dialect::Python, "class A:\n    def m(self): pass\n")),
            (std::vector<std::string>{"A", "m"}));
}

}  // namespace
