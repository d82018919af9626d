// The text merge keeps every byte a side changed: comments and spacing count as changes,
// two edits of one statement are not spliced, a rename is not merged against a new use
// of the old name, and moves at an order-insensitive top level are kept. Each case runs
// both ways round (left and right swapped), and a clean result is judged by its bytes.
#include <gtest/gtest.h>

#include <string>

#include "caso_texto.hpp"
#include "corla_merge/texto.hpp"

namespace {

using corla_core::parse::Dialect;

using CasoBytes = prueba_merge::CasoTexto;

void comprobar(const CasoBytes& c) { prueba_merge::comprobar_texto(c); }

TEST(Bytes, CommentAndSpacingEditsAreChanges) {
  const CasoBytes casos[] = {
      {"comments in one function, a change in another", Dialect::Go,
       "package p\n\n// f does one.\nfunc f() int {\n\treturn 1\n}\n\nfunc g() int {\n\treturn 2\n}\n",
       "package p\n\n// f does one thing\n// and does it well.\nfunc f() int {\n\t// the answer\n\treturn 1\n}\n\n"
       "func g() int {\n\treturn 2\n}\n",
       "package p\n\n// f does one.\nfunc f() int {\n\treturn 1\n}\n\nfunc g() int {\n\treturn 3\n}\n",
       "package p\n\n// f does one thing\n// and does it well.\nfunc f() int {\n\t// the answer\n\treturn 1\n}\n\n"
       "func g() int {\n\treturn 3\n}\n"},
      {"a comment inside the function the other side changes elsewhere", Dialect::JavaScript,
       "function f(a) {\n  const x = a + 1;\n  const y = x * 2;\n  return y;\n}\n",
       "function f(a) {\n  // one past a\n  const x = a + 1;\n  const y = x * 2;\n  return y;\n}\n",
       "function f(a) {\n  const x = a + 1;\n  const y = x * 2;\n  return y - 1;\n}\n",
       "function f(a) {\n  // one past a\n  const x = a + 1;\n  const y = x * 2;\n  return y - 1;\n}\n"},
      {"a re-indented function and a change in another", Dialect::Python,
       "def f(a):\n    return a\n\n\ndef g(b):\n    return b\n",
       "def f(a):\n  return a\n\n\ndef g(b):\n    return b\n",
       "def f(a):\n    return a\n\n\ndef g(b):\n    return b + 1\n",
       "def f(a):\n  return a\n\n\ndef g(b):\n    return b + 1\n"},
      {"a re-indented function and a change inside it", Dialect::C,
       "int f(int a) {\n  int x = a;\n  if (x) {\n    x++;\n  }\n  return x;\n}\n",
       "int f(int a) {\n    int x = a;\n    if (x) {\n        x++;\n    }\n    return x;\n}\n",
       "int f(int a) {\n  int x = a;\n  if (x) {\n    x += 2;\n  }\n  return x;\n}\n",
       "int f(int a) {\n    int x = a;\n    if (x) {\n        x += 2;\n    }\n    return x;\n}\n"},
      {"a comment at the end of the file", Dialect::Rust,
       "fn f() -> i32 {\n    1\n}\n",
       "fn f() -> i32 {\n    1\n}\n\n// the end\n",
       "fn f() -> i32 {\n    2\n}\n",
       "fn f() -> i32 {\n    2\n}\n\n// the end\n"},
      {"a re-wrapped call against a change of its argument", Dialect::C,
       "void f(void) {\n  log(alpha, beta, gamma);\n}\n",
       "void f(void) {\n  log(alpha,\n      beta,\n      gamma);\n}\n",
       "void f(void) {\n  log(alpha, beta, delta);\n}\n",
       ""},
      {"two different comments at one place", Dialect::TypeScript,
       "let a = 1;\nlet b = 2;\n",
       "let a = 1;\n// why b\nlet b = 2;\n",
       "let a = 1;\n// b is two\nlet b = 2;\n",
       ""},
      {"a comment edited against the deletion of its function", Dialect::Python,
       "def f():\n    return 1\n\n\ndef g():\n    # two\n    return 2\n",
       "def f():\n    return 1\n",
       "def f():\n    return 1\n\n\ndef g():\n    # the number two\n    return 2\n",
       ""},
  };
  for (const auto& c : casos) comprobar(c);
}

TEST(Bytes, BothSidesInsideOneStatementConflictUnlessTheirLinesMerge) {
  const CasoBytes casos[] = {
      {"two edits of one call", Dialect::JavaScript,
       "function f(id, n) {\n  log('retry', id, n);\n  return n;\n}\n",
       "function f(id, n) {\n  log('again', id, n);\n  return n;\n}\n",
       "function f(id, n) {\n  log('fail', id.key, n);\n  return n;\n}\n",
       ""},
      {"two edits of one return", Dialect::Go,
       "package p\n\nfunc f(a, b int) int {\n\treturn a + b\n}\n",
       "package p\n\nfunc f(a, b int) int {\n\treturn a*2 + b\n}\n",
       "package p\n\nfunc f(a, b int) int {\n\treturn a + b*3\n}\n",
       ""},
      {"two edits of one declaration", Dialect::Rust,
       "fn f() {\n    let v = vec![1, 2, 3];\n}\n",
       "fn f() {\n    let v = vec![0, 2, 3];\n}\n",
       "fn f() {\n    let v = vec![1, 2, 4];\n}\n",
       ""},
      {"edits of different statements", Dialect::Python,
       "def f(a):\n    x = g(a, 1)\n    y = h(x)\n    return y\n",
       "def f(a):\n    x = g(a, 2)\n    y = h(x)\n    return y\n",
       "def f(a):\n    x = g(a, 1)\n    y = h(x)\n    return y + 1\n",
       "def f(a):\n    x = g(a, 2)\n    y = h(x)\n    return y + 1\n"},
      {"the same edit on both sides", Dialect::C,
       "int f(int a) {\n  return g(a, 1);\n}\n",
       "int f(int a) {\n  return g(a, 2);\n}\n",
       "int f(int a) {\n  return g(a, 2);\n}\n",
       "int f(int a) {\n  return g(a, 2);\n}\n"},
  };
  for (const auto& c : casos) comprobar(c);
}

TEST(Bytes, ARenameAgainstANewUseOfTheOldNameIsAConflict) {
  const CasoBytes casos[] = {
      {"a local renamed, a use added", Dialect::JavaScript,
       "function f(xs) {\n  let total = 0;\n  for (const x of xs) total += x;\n  return total;\n}\n",
       "function f(xs) {\n  let sum = 0;\n  for (const x of xs) sum += x;\n  return sum;\n}\n",
       "function f(xs) {\n  let total = 0;\n  for (const x of xs) total += x;\n  console.log(total);\n  return total;\n}\n",
       ""},
      {"a parameter renamed, a use added", Dialect::Python,
       "def area(w, h):\n    r = w * h\n    return r\n",
       "def area(width, h):\n    r = width * h\n    return r\n",
       "def area(w, h):\n    r = w * h\n    print(w)\n    return r\n",
       ""},
      {"a local renamed, an unrelated statement added", Dialect::JavaScript,
       "function f(xs) {\n  let total = 0;\n  for (const x of xs) total += x;\n  return total;\n}\n",
       "function f(xs) {\n  let sum = 0;\n  for (const x of xs) sum += x;\n  return sum;\n}\n",
       "function f(xs) {\n  let total = 0;\n  for (const x of xs) total += x;\n  console.log(xs.length);\n  return total;\n}\n",
       "function f(xs) {\n  let sum = 0;\n  for (const x of xs) sum += x;\n  console.log(xs.length);\n  return sum;\n}\n"},
  };
  for (const auto& c : casos) comprobar(c);
}

TEST(Bytes, MovesAtAnOrderInsensitiveTopLevelAreKept) {
  const std::string base = "package p\n\nfunc a() int {\n\treturn 1\n}\n\nfunc b() int {\n\treturn 2\n}\n\n"
                           "func c() int {\n\treturn 3\n}\n";
  const CasoBytes casos[] = {
      {"a move against an edit and an addition after a neighbour", Dialect::Go, base,
       "package p\n\nfunc b() int {\n\treturn 2\n}\n\nfunc c() int {\n\treturn 3\n}\n\nfunc a() int {\n\treturn 1\n}\n",
       "package p\n\nfunc a() int {\n\treturn 10\n}\n\nfunc b() int {\n\treturn 2\n}\n\nfunc n() int {\n\treturn 0\n}\n\n"
       "func c() int {\n\treturn 3\n}\n",
       "package p\n\nfunc b() int {\n\treturn 2\n}\n\nfunc n() int {\n\treturn 0\n}\n\nfunc c() int {\n\treturn 3\n}\n\n"
       "func a() int {\n\treturn 10\n}\n"},
      {"a move against an edit", Dialect::Rust,
       "fn a() -> i32 {\n    1\n}\n\nfn b() -> i32 {\n    2\n}\n",
       "fn b() -> i32 {\n    2\n}\n\nfn a() -> i32 {\n    1\n}\n",
       "fn a() -> i32 {\n    10\n}\n\nfn b() -> i32 {\n    2\n}\n",
       "fn b() -> i32 {\n    2\n}\n\nfn a() -> i32 {\n    10\n}\n"},
      {"both move one function to different places", Dialect::Go, base,
       "package p\n\nfunc b() int {\n\treturn 2\n}\n\nfunc a() int {\n\treturn 1\n}\n\nfunc c() int {\n\treturn 3\n}\n",
       "package p\n\nfunc b() int {\n\treturn 2\n}\n\nfunc c() int {\n\treturn 3\n}\n\nfunc a() int {\n\treturn 1\n}\n",
       ""},
  };
  for (const auto& c : casos) comprobar(c);
}

TEST(Bytes, TheSameEditMadeOnBothSidesIsKeptOnce) {
  // One side replaces two neighbours, the other only the second, the same way: the
  // second's new text appears once, not once per side.
  const CasoBytes casos[] = {
      {"two line directives, the second renumbered alike", Dialect::C, "#line 1 \"a\"\n#line 2 \"b\"\n",
       "#line 3 \"a\"\n#line 4 \"b\"\n", "#line 1 \"a\"\n#line 4 \"b\"\n", "#line 3 \"a\"\n#line 4 \"b\"\n"},
      {"two imports, the second replaced alike", Dialect::Python, "import a\nimport b\n", "import c\nimport d\n",
       "import a\nimport d\n", "import c\nimport d\n"},
      {"two statements in a body, the second replaced alike", Dialect::Go,
       "package p\n\nfunc f() {\n\tgo a()\n\tgo b()\n\tdone()\n}\n",
       "package p\n\nfunc f() {\n\tdefer c()\n\tdefer d()\n\tdone()\n}\n",
       "package p\n\nfunc f() {\n\tgo a()\n\tdefer d()\n\tdone()\n}\n",
       "package p\n\nfunc f() {\n\tdefer c()\n\tdefer d()\n\tdone()\n}\n"},
  };
  for (const auto& c : casos) comprobar(c);
}

TEST(Bytes, AlikeAttributesStayWithTheirItemsAtAnOrderInsensitiveTopLevel) {
  // Every test carries an equal "#[test]": new tests before old ones must not shift the
  // old ones' attributes (and their comments) away from their functions.
  const std::string base =
      "fn h() {\n    x(\"1\");\n}\n\n#[test]\nfn a() {}\n\n// See: 483\n#[test]\nfn r483() {}\n\n"
      "// See: 506\n#[test]\nfn r506() {}\n";
  const std::string nuevos =
      "fn h() {\n    x(\"1\");\n}\n\n#[test]\nfn a() {}\n\n#[test]\nfn gz() {}\n\n#[test]\nfn bz() {}\n\n"
      "// See: 483\n#[test]\nfn r483() {}\n\n// See: 506\n#[test]\nfn r506() {}\n";
  auto con_9 = [](std::string t) { return t.replace(t.find("x(\"1\")"), 6, "x(\"9\")"); };
  // Each side adds a test of its own at another place: both keep their "#[test]".
  const std::string dos = "fn h() {}\n\n#[test]\nfn a() {}\n\n#[test]\nfn b() {}\n";
  const CasoBytes casos[] = {
      {"new tests before old ones, a change elsewhere", Dialect::Rust, base, con_9(base), nuevos, con_9(nuevos)},
      {"a new test on each side, at different places", Dialect::Rust, dos,
       "fn h() {}\n\n#[test]\nfn a() {}\n\n#[test]\nfn d() {}\n\n#[test]\nfn b() {}\n",
       "fn h() {}\n\n#[test]\nfn p() {}\n\n#[test]\nfn a() {}\n\n#[test]\nfn b() {}\n",
       "fn h() {}\n\n#[test]\nfn p() {}\n\n#[test]\nfn a() {}\n\n#[test]\nfn d() {}\n\n#[test]\nfn b() {}\n"},
      {"the same new test on both sides", Dialect::Rust, dos,
       "fn h() {}\n\n#[test]\nfn a() {}\n\n#[test]\nfn b() {}\n\n#[test]\nfn d() {}\n",
       "fn h() {}\n\n#[test]\nfn a() {}\n\n#[test]\nfn b() {}\n\n#[test]\nfn d() {}\n",
       "fn h() {}\n\n#[test]\nfn a() {}\n\n#[test]\nfn b() {}\n\n#[test]\nfn d() {}\n"},
  };
  for (const auto& c : casos) comprobar(c);
  // Both append a test: both kept, the left's first (so not run swapped).
  auto r = corla_merge::merge_texto(Dialect::Rust, dos, dos + "\n#[test]\nfn d() {}\n", dos + "\n#[test]\nfn e() {}\n");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->conflictos.empty()) << r->texto_con_marcas;
  EXPECT_EQ(r->texto, dos + "\n#[test]\nfn d() {}\n\n#[test]\nfn e() {}\n");
}

TEST(Bytes, BothSidesAdditionsAtAnOrderInsensitiveTopLevelKeepTheirLines) {
  // Both sides add into one place of a file's top level, one above a blank line of the
  // base and the other below it: each stays on its side of that line (its lines merge so).
  const CasoBytes casos[] = {
      {"a crate above the blank line, a use below it", Dialect::Rust,
       "extern crate a;\n\nuse std::fs;\n\nfn f() {}\n",
       "extern crate a;\n\nuse std::env;\nuse std::fs;\n\nfn f() {}\n",
       "extern crate a;\nextern crate b;\n\nuse std::fs;\n\nfn f() {}\n",
       "extern crate a;\nextern crate b;\n\nuse std::env;\nuse std::fs;\n\nfn f() {}\n"},
      {"a use added above a blank line, the use below it replaced", Dialect::Rust,
       "use std::io;\n\nuse termcolor;\n\nuse is_tty;\n\nfn f() {}\n",
       "use std::io;\n\nuse termcolor;\n\nuse crate::is_tty;\n\nfn f() {}\n",
       "use std::io;\n\nuse termcolor;\nuse termcolor::Spec;\n\nuse is_tty;\n\nfn f() {}\n",
       "use std::io;\n\nuse termcolor;\nuse termcolor::Spec;\n\nuse crate::is_tty;\n\nfn f() {}\n"},
  };
  for (const auto& c : casos) comprobar(c);
}

TEST(Bytes, AMovedChildKeepsItsSidesOrderAmongItsAdditions) {
  // The side that moves a function after another and adds a type before it (or deletes
  // one function and adds a type and a function after another) keeps the type before the
  // function that uses it.
  const std::string base =
      "#include \"a.h\"\n\nstatic block one() {\n  return gen(1);\n}\n\nstatic int two(int x) {\n  return x + 2;\n}\n\n"
      "int run(void) {\n  return 0;\n}\n";
  const std::string nuevo =
      "#include \"a.h\"\n\nstatic int two(int x) {\n  return x + 2;\n}\n\nstruct def { int n; };\n"
      "static block bind(struct def *d) {\n  return gen(d->n);\n}\n\nint run(void) {\n  return 0;\n}\n";
  const std::string movido =
      "#include \"a.h\"\n\nstatic int two(int x) {\n  return x + 2;\n}\n\nstruct def { int n; };\n"
      "static block one() {\n  return gen(1);\n}\n\nint run(void) {\n  return 0;\n}\n";
  auto con_b = [](std::string t) { return t.replace(t.find("a.h"), 3, "b.h"); };
  const CasoBytes casos[] = {
      {"a function moved after another with a type before it, an include changed", Dialect::C, base, con_b(base),
       movido, con_b(movido)},
      {"a type and a function added after another, an include changed", Dialect::C, base, con_b(base), nuevo,
       con_b(nuevo)},
      {"a type and a function added after another, a function changed", Dialect::C, base,
       [&] {
         std::string t = base;
         return t.replace(t.find("return 0;"), 9, "return 1;");
       }(),
       nuevo,
       [&] {
         std::string t = nuevo;
         return t.replace(t.find("return 0;"), 9, "return 1;");
       }()},
  };
  for (const auto& c : casos) comprobar(c);
}

TEST(Bytes, AnInsertionBetweenTwoChildrenTheOtherSideWrappedTogetherLandsInside) {
  // Both neighbours of the insertion are side by side, spaced as before, in the one block
  // the other side wrapped round them: the insertion goes between them there.
  const CasoBytes casos[] = {
      {"a declaration added between two a new #ifdef holds", Dialect::C,
       "#include <a.h>\n\nint f(void);\nint g(void);\n\nint h(void);\n",
       "#include <a.h>\n\n#ifdef X\nint f(void);\nint g(void);\n#endif\n\nint h(void);\n",
       "#include <a.h>\n\nint f(void);\nint n(void);\nint g(void);\n\nint h(void);\n",
       "#include <a.h>\n\n#ifdef X\nint f(void);\nint n(void);\nint g(void);\n#endif\n\nint h(void);\n"},
      {"a call added between two a new if holds without re-indenting them", Dialect::JavaScript,
       "function f() {\n  a();\n  b();\n}\n", "function f() {\n  if (ok) {\n  a();\n  b();\n  }\n}\n",
       "function f() {\n  a();\n  c();\n  b();\n}\n", "function f() {\n  if (ok) {\n  a();\n  c();\n  b();\n  }\n}\n"},
  };
  for (const auto& c : casos) comprobar(c);
}

TEST(Bytes, AnInsertionBesideChildrenTheOtherSideWrappedInABlockIsAConflict) {
  // One side wraps a run of children in a new block, the other adds a child among them:
  // the addition belongs inside the block, not after it.
  const CasoBytes casos[] = {
      {"a declaration added among those a new extern block holds", Dialect::C,
       "#ifndef A_H\n#define A_H\n\nint a(void);\nint b(void);\n\n#endif\n",
       "#ifndef A_H\n#define A_H\n\nint a(void);\nint b(void);\nint c(void);\n\n#endif\n",
       "#ifndef A_H\n#define A_H\n\n#ifdef __cplusplus\nextern \"C\" {\n#endif\n\nint a(void);\nint b(void);\n\n"
       "#ifdef __cplusplus\n}\n#endif\n\n#endif\n",
       ""},
      {"a call added between two that a new if holds", Dialect::JavaScript,
       "function f(a) {\n  setup();\n  one(a);\n  two(a);\n  done();\n}\n",
       "function f(a) {\n  setup();\n  one(a);\n  mid(a);\n  two(a);\n  done();\n}\n",
       "function f(a) {\n  setup();\n  if (a) {\n    one(a);\n    two(a);\n  }\n  done();\n}\n", ""},
      {"a declaration added between two a new #ifdef holds, a blank line taken out above them", Dialect::C,
       "#include <a.h>\n\nint e(void);\n\nint f(void);\nint g(void);\n\nint h(void);\n",
       "#include <a.h>\n\nint e(void);\nint f(void);\nint n(void);\nint g(void);\n\nint h(void);\n",
       "#include <a.h>\n\n#ifdef X\nint e(void);\n\nint f(void);\nint g(void);\n#endif\n\nint h(void);\n", ""},
  };
  for (const auto& c : casos) comprobar(c);
}

TEST(Bytes, AMethodKeepsItsEditsWhenTheOtherSideAddsALookAlikeBeforeIt) {
  // One side adds a method before another and drops the ";" after that one, so alike ";"
  // leaves pair across it; the other side's edit of it must stay with it, not go to the
  // look-alike, and no ";" may move. A method the side rewrote keeps its name's edits
  // when the look-alike it added is closer to the base's body than its own new one.
  const std::string base = "class C {\n  a() {\n    return 0;\n  };\n\n  b() {\n    return 1;\n  };\n\n  c() {\n"
                           "    return 2;\n  }\n}\n";
  auto alta = [](const std::string& cuerpo_x) {
    return "class C {\n  a() {\n    return 0;\n  };\n\n  x() {\n    " + cuerpo_x +
           "\n  };\n\n  b() {\n    return 1;\n  }\n\n  c() {\n    return 2;\n  }\n}\n";
  };
  auto con_10 = [](std::string t) { return t.replace(t.rfind("return 1;"), 9, "return 10;"); };
  const CasoBytes casos[] = {
      {"a different method added", Dialect::JavaScript, base, alta("return 5;"), con_10(base),
       con_10(alta("return 5;"))},
      {"a copy of the method added under another name", Dialect::JavaScript, base, alta("return 1;"),
       con_10(base), con_10(alta("return 1;"))},
      {"the same in TypeScript", Dialect::TypeScript, base, alta("return 1;"), con_10(base),
       con_10(alta("return 1;"))},
      {"a look-alike of another name added before the method, which is itself rewritten", Dialect::JavaScript,
       "class C {\n  /**\n   * Define option.\n   * @api public\n   */\n\n  option(f, d) {\n"
       "    const o = new Option(f, d);\n    o.x(f);\n    o.y(d);\n    return this.add(o);\n  }\n}\n",
       "class C {\n  /**\n   * Shared.\n   */\n  _ex(c, f, d) {\n    const o = new Option(f, d);\n    o.m(c);\n"
       "    o.x(f);\n    o.y(d);\n    return this.add(o);\n  }\n\n  /**\n   * Define option.\n   * @api public\n"
       "   */\n\n  option(f, d) {\n    return this._ex({}, f, d);\n  }\n}\n",
       "class C {\n  /**\n   * Define option.\n   * @api private\n   */\n\n  option(f, d) {\n"
       "    const o = new Option(f, d);\n    o.x(f);\n    o.y(d);\n    return this.add(o);\n  }\n}\n",
       "class C {\n  /**\n   * Shared.\n   */\n  _ex(c, f, d) {\n    const o = new Option(f, d);\n    o.m(c);\n"
       "    o.x(f);\n    o.y(d);\n    return this.add(o);\n  }\n\n  /**\n   * Define option.\n   * @api private\n"
       "   */\n\n  option(f, d) {\n    return this._ex({}, f, d);\n  }\n}\n"},
  };
  for (const auto& c : casos) comprobar(c);
}

TEST(Bytes, AnEditOfAFunctionTheOtherSideDeletedStaysAConflictBesideAnUnrelatedNewOne) {
  // The new function returns the same type as the deleted one: that does not make it the
  // deleted one moved, and the edit must not land in it.
  const std::string base = "#include \"a.h\"\n\nstatic block one() {\n  return gen(1);\n}\n\nstatic int two(int x) {\n"
                           "  return x + 2;\n}\n";
  const std::string editado = "#include \"a.h\"\n\nstatic block one() {\n  trace();\n  return gen(1);\n}\n\n"
                              "static int two(int x) {\n  return x + 2;\n}\n";
  const std::string otro = "#include \"a.h\"\n\nstatic int two(int x) {\n  return x + 2;\n}\n\n"
                           "static block bind(struct def *d) {\n  return gen(d->n);\n}\n";
  const CasoBytes casos[] = {
      {"a new function of the same return type after another", Dialect::C, base, editado, otro, ""},
  };
  for (const auto& c : casos) comprobar(c);
}

TEST(Bytes, ADefinitionTheOtherSideWrappedWithTheSameEditIsNotADeletion) {
  // One side turned a module into exports (each definition wrapped in an export) and made
  // the other side's edit too: the definition is not deleted but wrapped as it is, and
  // the merge is that side's text. A different edit stays a conflict.
  const std::string base = "const x = require('x');\n\nclass A {\n  f() {\n    return 1;\n  }\n}\n\n"
                           "function g() {\n  return 1;\n}\n\nexports.A = A;\nexports.g = g;\n";
  const std::string exporta = "import x from 'x';\n\nexport class A {\n  f() {\n    return 2;\n  }\n}\n\n"
                              "export function g() {\n  return 2;\n}\n";
  const std::string edita = "const x = require('x');\n\nclass A {\n  f() {\n    return 2;\n  }\n}\n\n"
                            "function g() {\n  return 2;\n}\n\nexports.A = A;\nexports.g = g;\n";
  const std::string otra = "const x = require('x');\n\nclass A {\n  f() {\n    return 3;\n  }\n}\n\n"
                           "function g() {\n  return 2;\n}\n\nexports.A = A;\nexports.g = g;\n";
  const CasoBytes casos[] = {
      {"a class and a function exported with the same edits", Dialect::JavaScript, base, exporta, edita, exporta},
      {"a class exported with another edit", Dialect::JavaScript, base, exporta, otra, ""},
  };
  for (const auto& c : casos) comprobar(c);
}

TEST(Bytes, AnEditOfADefinitionTheOtherSideWrappedMergesInsideTheWrapper) {
  // A blank line taken out before a statement the wrapping side deleted is lost with it;
  // one taken out before a definition it wrapped would be lost in the copy: a conflict.
  // The wrapping side changed one method, the other side another: the definition merges
  // where the wrapping side put it.
  const std::string base = "const x = require('x');\n\nclass A {\n  f() {\n    return 1;\n  }\n\n"
                           "  h() {\n    return 1;\n  }\n}\n\nexports.A = A;\n";
  const std::string exporta = "import x from 'x';\n\nexport class A {\n  f() {\n    return 2;\n  }\n\n"
                              "  h() {\n    return 1;\n  }\n}\n";
  const std::string edita = "const x = require('x');\n\nclass A {\n  f() {\n    return 1;\n  }\n\n"
                            "  h() {\n    return 3;\n  }\n}\n\nexports.A = A;\n";
  const std::string ambos = "import x from 'x';\n\nexport class A {\n  f() {\n    return 2;\n  }\n\n"
                            "  h() {\n    return 3;\n  }\n}\n";
  const std::string comentada =
      "/**\n * E class\n * @class\n */\nclass E extends Error {\n  /**\n   * Makes one\n   * @constructor\n   */\n"
      "  constructor(c) {\n    super(c);\n  }\n}\n\nexports.E = E;\n";
  const CasoBytes casos[] = {
      {"a class exported with one method changed, another changed on the other side", Dialect::JavaScript, base,
       exporta, edita, ambos},
      {"the same, a blank line before the exports also taken out on the other side", Dialect::JavaScript, base,
       exporta, "const x = require('x');\n\nclass A {\n  f() {\n    return 1;\n  }\n\n  h() {\n    return 3;\n  }\n}\n"
       "exports.A = A;\n", ambos},
      {"a blank line taken out before a function wrapped too", Dialect::JavaScript,
       "class A {\n  f() {\n    return 1;\n  }\n}\n\nfunction g() {\n  return 1;\n}\n",
       "export class A {\n  f() {\n    return 1;\n  }\n}\n\nexport function g() {\n  return 1;\n}\n",
       "class A {\n  f() {\n    return 2;\n  }\n}\nfunction g() {\n  return 1;\n}\n", ""},
      // The comment above the class went with the export: an edit of it is an edit there.
      {"the comment above a class edited, the class exported", Dialect::JavaScript, comentada,
       "/**\n * E class\n * @class\n */\nexport class E extends Error {\n  /**\n   * Makes one\n   * @constructor\n   */\n"
       "  constructor(c) {\n    super(c);\n  }\n}\n",
       "/**\n * E class\n */\nclass E extends Error {\n  /**\n   * Makes one\n   * @constructor\n   */\n"
       "  constructor(c) {\n    super(c);\n  }\n}\n\nexports.E = E;\n",
       "/**\n * E class\n */\nexport class E extends Error {\n  /**\n   * Makes one\n   * @constructor\n   */\n"
       "  constructor(c) {\n    super(c);\n  }\n}\n"},
      {"the comments above a class and in it edited, the class exported", Dialect::JavaScript, comentada,
       "/**\n * E class\n * @class\n */\nexport class E extends Error {\n  /**\n   * Makes one\n   * @constructor\n   */\n"
       "  constructor(c) {\n    super(c);\n  }\n}\n",
       "/**\n * E class\n */\nclass E extends Error {\n  /**\n   * Makes one\n   */\n"
       "  constructor(c) {\n    super(c);\n  }\n}\n\nexports.E = E;\n",
       "/**\n * E class\n */\nexport class E extends Error {\n  /**\n   * Makes one\n   */\n"
       "  constructor(c) {\n    super(c);\n  }\n}\n"},
  };
  for (const auto& c : casos) comprobar(c);
}

}  // namespace

namespace {

TEST(Bytes, ASpaceBeforeABlocksBraceIsNoReindentOfItsStatements) {
  // One side put a space before a block's '{' and changed a statement in it, the other
  // inserted a statement: the space indents nothing, so the insertion merges.
  const CasoBytes casos[] = {
      {"a statement inserted where the other side spaced the brace", Dialect::JavaScript,
       "function f(a){\n  var x = a;\n  g(x);\n}\n", "function f(a) {\n  var x = a;\n  g(x, 1);\n}\n",
       "function f(a){\n  var x = a;\n  var y = x;\n  g(x);\n}\n",
       "function f(a) {\n  var x = a;\n  var y = x;\n  g(x, 1);\n}\n"},
      {"a statement inserted where the other side spaced a C function's brace", Dialect::C,
       "int f(int a){\n  int x = a;\n  return g(x);\n}\n", "int f(int a) {\n  int x = a;\n  return g(x, 1);\n}\n",
       "int f(int a){\n  int x = a;\n  x++;\n  return g(x);\n}\n",
       "int f(int a) {\n  int x = a;\n  x++;\n  return g(x, 1);\n}\n"},
  };
  for (const auto& c : casos) comprobar(c);
}

TEST(Bytes, ALineEmptiedAboveANodeIsNoReindentOfIt) {
  // One side emptied the line above an item (its blank line stays), the other rewrote the
  // item over several lines: the blank line indents nothing, so the two merge.
  const CasoBytes casos[] = {
      {"a Rust item rewritten below a line emptied", Dialect::Rust,
       "extern crate a;\nextern crate b;\n\npub use c::{x, y};\n",
       "extern crate a;\nextern crate b;\n\npub use crate::c::{\n    x, y,\n};\n",
       "extern crate a;\n\n\npub use c::{x, y};\n", "extern crate a;\n\n\npub use crate::c::{\n    x, y,\n};\n"},
      {"a blank line taken out above a JavaScript statement rewritten", Dialect::JavaScript,
       "function f() {\n  a();\n\n  g(1, 2);\n}\n", "function f() {\n  a();\n\n  g(\n    1,\n    2,\n  );\n}\n",
       "function f() {\n  a();\n  g(1, 2);\n}\n", "function f() {\n  a();\n  g(\n    1,\n    2,\n  );\n}\n"},
  };
  for (const auto& c : casos) comprobar(c);
}

TEST(Bytes, InsertionsOnBothSidesOfAChildBetweenBlankLinesMerge) {
  // Each side inserts right below a blank line, one before a child and the other before
  // the next: the first insertion takes the blank line above the child it precedes into
  // its own spacing, which is no re-indent of that child, so the other insertion merges.
  const CasoBytes casos[] = {
      {"an attribute before each of two Rust items", Dialect::Rust, "a!(x);\n\nb!(y);\n\nc!(z);\n",
       "a!(x);\n\nb!(y);\n\n#[cfg(r)]\nc!(z);\n", "a!(x);\n\n#[cfg(s)]\nb!(y);\n\nc!(z);\n",
       "a!(x);\n\n#[cfg(s)]\nb!(y);\n\n#[cfg(r)]\nc!(z);\n"},
      {"the same attribute, with a comment, before each of two Rust items", Dialect::Rust,
       "fn a() {}\n\nfn b() {}\n\nfn c() {}\n", "fn a() {}\n\nfn b() {}\n\n// r\n#[cfg(r)]\nfn c() {}\n",
       "fn a() {}\n\n// s\n#[cfg(r)]\nfn b() {}\n\nfn c() {}\n",
       "fn a() {}\n\n// s\n#[cfg(r)]\nfn b() {}\n\n// r\n#[cfg(r)]\nfn c() {}\n"},
      {"a statement before each of two in a JavaScript body", Dialect::JavaScript,
       "function f() {\n  a();\n\n  b();\n\n  c();\n}\n", "function f() {\n  a();\n\n  b();\n\n  x();\n  c();\n}\n",
       "function f() {\n  a();\n\n  y();\n  b();\n\n  c();\n}\n",
       "function f() {\n  a();\n\n  y();\n  b();\n\n  x();\n  c();\n}\n"},
      {"a statement before each of two in a C body", Dialect::C, "int f() {\n  a();\n\n  b();\n\n  c();\n}\n",
       "int f() {\n  a();\n\n  b();\n\n  x();\n  c();\n}\n", "int f() {\n  a();\n\n  y();\n  b();\n\n  c();\n}\n",
       "int f() {\n  a();\n\n  y();\n  b();\n\n  x();\n  c();\n}\n"},
  };
  for (const auto& c : casos) comprobar(c);
  // A real re-indent beside the insertion still conflicts.
  comprobar({"a statement inserted where the other side re-indented", Dialect::JavaScript,
             "function f() {\n  a();\n  b();\n}\n", "function f() {\n  a();\n  x();\n  b();\n}\n",
             "function f() {\n    a();\n    b();\n}\n", ""});
  // So does a statement put in place of one the other side gave a blank line above:
  // taking the replacement alone would drop that line.
  comprobar({"a statement replaced where the other side added a blank line above it", Dialect::JavaScript,
             "function f() {\n  a();\n  if (x) {\n    b();\n  }\n  c();\n}\n",
             "function f() {\n  a();\n\n  if (x) {\n    b();\n  }\n  c();\n}\n",
             "function f() {\n  a();\n  while (y) {\n    d(e, f);\n  }\n  c();\n}\n", ""});
  // And one put in place of a statement whose neighbours the other side deleted, leaving
  // their blank lines above it: those lines would go with the statement replaced.
  comprobar({"a statement replaced below blank lines the other side's deletion left", Dialect::JavaScript,
             "p();\n\nx();\ny();\n\nz(1, 2);\n", "p();\n\n\n\nz(1, 2);\n", "p();\n\nx();\ny();\n\nvar w = q;\n", ""});
}

TEST(Bytes, ADeclarationMovedOnOneSideAndDeletedOnTheOtherIsNoCleanCopyAtItsOldPlace) {
  // The left copies a declaration to the top (the move's first half) and the right
  // deletes it (the other half), which takes its blank line onto the next child. The
  // left's old copy, paired as its new one, must not come back clean where it was.
  const std::string base = "#ifndef H\n#define H\n\n\nint f(void);\n\ntypedef struct s s;\nenum {A = 1};\n\nvoid g(s *);\n#endif\n";
  const std::string izq =
      "#ifndef H\n#define H\n\ntypedef struct s s;\n\nint f(s *);\n\ntypedef struct s s;\nenum {A = 1};\n\nvoid g(s *);\n#endif\n";
  const std::string der = "#ifndef H\n#define H\n\n\nint f(void);\n\nenum {A = 1};\n\nvoid g(s *, int);\n#endif\n";
  const std::string movido = "#ifndef H\n#define H\n\ntypedef struct s s;\n\nint f(s *);\n\nenum {A = 1};\n\nvoid g(s *, int);\n#endif\n";
  for (bool girado : {false, true}) {
    SCOPED_TRACE(girado ? "swapped" : "as is");
    auto r = corla_merge::merge_texto(Dialect::C, base, girado ? der : izq, girado ? izq : der);
    ASSERT_TRUE(r);
    if (r->conflictos.empty()) {
      EXPECT_EQ(r->texto, movido);
    } else {
      EXPECT_NE(r->texto_con_marcas.find("typedef struct s s;"), std::string::npos) << r->texto_con_marcas;
    }
  }
}

TEST(Bytes, AnAdditionKeptOnceLeavesTheSpacingItTookWhereItWas) {
  // Both sides add the same item at a top level, in different places: it is kept once, at
  // the left's place; the blank line the right's copy took from the item after it stays.
  const std::string base = "a!(x);\n\nb!(y);\n\nc!(z);\n";
  const std::string abajo = "a!(x);\n\nb!(y);\n\nd!(q);\nc!(z);\n";
  const std::string arriba = "a!(x);\n\nd!(q);\nb!(y);\n\nc!(z);\n";
  for (const auto& [izq, der] : {std::pair{abajo, arriba}, std::pair{arriba, abajo}}) {
    SCOPED_TRACE(izq);
    auto r = corla_merge::merge_texto(Dialect::Rust, base, izq, der);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->conflictos.empty()) << r->texto_con_marcas;
    EXPECT_EQ(r->texto, izq);
  }
}

TEST(Bytes, ADeletionHandsOnTheSpacingTheOtherSideChangedAboveWhatItDeleted) {
  // One side deleted two declarations, so the function after them now has the blank lines
  // that were above the first; the other side inserted a struct before that first one,
  // taking one of those blank lines. The function gets the spacing as the inserting side
  // left it, not one blank line too many.
  comprobar({"C declarations deleted below a struct the other side inserted", Dialect::C,
             "typedef int s;\n\n\nint pb;\nint ps;\n\nint f(void) { return pb; }\n",
             "typedef int s;\n\nstruct st { int pb; };\n\nint pb;\nint ps;\n\nint f(void) { return pb; }\n",
             "typedef int s;\n\n\nint f(struct st *q) { return q->pb; }\n",
             "typedef int s;\n\nstruct st { int pb; };\n\nint f(struct st *q) { return q->pb; }\n"});
}

TEST(Bytes, AlikeAttributesEachSideDeletedAtDifferentPlacesAreNoCleanMerge) {
  // Both sides take out identical attributes, each at its own places, and one inserts an
  // item beside a struct whose attribute the other took out. Which copies each side
  // removed is only a guess of the pairing: a clean merge kept one of them, so a conflict.
  comprobar({"Rust derives removed at different places", Dialect::Rust,
             "use x;\n\n#[derive(S)]\nstruct A {\n    #[s(p)]\n    a: u8,\n}\n\n#[derive(S)]\nstruct B {\n    #[s(p)]\n    b: u8,\n}\n\n#[derive(S)]\nstruct C {\n    c: u8,\n}\n",
             "use x;\n\n#[derive(S)]\nstruct A {\n    #[s(p)]\n    a: u8,\n}\n\nimpl S for A {\n    fn s() {}\n}\n\nstruct B {\n    #[s(p)]\n    b: u8,\n}\n\n#[derive(S)]\nstruct C {\n    c: u8,\n}\n",
             "use x;\n\nstruct A {\n    a: u8,\n}\n\n#[derive(S)]\nstruct B {\n    b: u8,\n}\n\nimpl S for B {\n    fn s() {}\n}\n\nstruct C {\n    c: u8,\n}\n",
             ""});
}

TEST(Bytes, AnUnchangedAttributeEqualToAFarOneIsTheOneBesideItsItem) {
  // One side keeps the first "#[cfg(unix)]" and deletes a later equal one with its item;
  // the other deletes that first one. Paired with the far copy, the kept attribute read as
  // moved up and came back, alone, above the item the other side stripped of it.
  comprobar({"equal cfg attributes, one kept by one side and deleted by the other", Dialect::Rust,
             "use a;\nuse b;\n\n#[cfg(unix)]\nfn f() {\n    one();\n}\n\n#[cfg(not(unix))]\nfn f() {\n    two();\n}\n\n"
             "fn e() {\n    five();\n}\n\n#[cfg(unix)]\nfn g() {\n    three();\n}\n\nfn h() {}\n",
             "use a;\nuse c;\n\n#[cfg(unix)]\nfn f() {\n    uno();\n}\n\nfn e() {\n    cinco();\n}\n\nfn h() {}\n",
             "use a;\nuse b;\n\nfn f(x: u8) {\n    one();\n}\n\n#[cfg(not(unix))]\nfn f() {\n    two();\n}\n\n"
             "fn e() {\n    five();\n}\n\n#[cfg(unix)]\nfn g() {\n    three();\n}\n\nfn h() {}\n",
             "use a;\nuse c;\n\nfn f(x: u8) {\n    uno();\n}\n\nfn e() {\n    cinco();\n}\n\nfn h() {}\n"});
}

TEST(Bytes, AStatementOneSideDeletedAndTheOtherRewroteInPlaceIsAConflict) {
  // One side defines `has` anew above and deletes the old statement; the other rewrites
  // that statement's else branch, too much for the two versions to pair by likeness. Read
  // as a deletion on both sides plus a new statement, the rewrite came back beside the new
  // definition as if the deleting side had not touched the place.
  comprobar({"a let deleted on one side and rewritten on the other", Dialect::Rust,
             "fn f(dir: &Path) {\n    let a = if x { empty() } else { make(&dir, &[\".a\"]) };\n    let b = if y {\n"
             "        empty()\n    } else {\n        make(&dir, &[\".b\"])\n    };\n    let has = if z {\n"
             "        dir.exists()\n    } else {\n        false\n    };\n    let ig = Inner { a: a, b: b, has: has };\n}\n",
             "fn f(dir: &Path) {\n    let has = z && kind.is_some();\n    let a = if x { empty() } else { make(&dir, &[\".a\"]) };\n"
             "    let b = if y {\n        empty()\n    } else {\n        false\n    };\n"
             "    let ig = Inner { a: a, b: b, has: has };\n}\n",
             "fn f(dir: &Path) {\n    let a = if x { empty() } else { make(&dir, &[\".a\"]) };\n    let b = if y {\n"
             "        empty()\n    } else {\n        make(&dir, &[\".b\"])\n    };\n    let has = if z {\n"
             "        dir.exists()\n    } else {\n        match resolve(dir, kind) {\n            Ok(d) => {\n"
             "                let (m, err) = make(&dir, &d, &[\"info/exclude\"]);\n                push(err);\n"
             "                m\n            }\n            Err(err) => empty(),\n        }\n    };\n"
             "    let ig = Inner { a: a, b: b, has: has };\n}\n",
             ""});
}

TEST(Bytes, AGroupOneSideWrappedAndTheOtherRewroteAroundItsNeighboursIsAConflict) {
  // One side wraps the first two groups in a new one (keeping a stray copy of a test); the
  // other rewrites the second group, dropping a test and taking the groups after it inside.
  // Too unlike its base version to pair, the rewrite came out as a second "two" beside
  // the wrapped one: the same group twice.
  auto grupo = [](const std::string& nombre, int n, const std::string& p) {
    return p + "describe('" + nombre + "', () => {\n" + p + "  test('" + nombre + "t', () => {\n" + p + "    g(" +
           std::to_string(n) + ");\n" + p + "    h(" + std::to_string(n) + ");\n" + p + "  });\n" + p + "});\n";
  };
  auto uno = [](const std::string& p) {
    std::string t = p + "describe('one', () => {\n";
    for (int i = 0; i < 4; ++i) {
      const std::string n = std::to_string(i);
      t += (i ? "\n" : "") + p + "  test('x" + n + "', () => {\n" + p + "    f(" + n + ", 'one');\n" + p + "    k(" + n +
           ");\n" + p + "  });\n";
    }
    return t + p + "});\n";
  };
  const std::string cabeza = "const a = require('a');\n\n";
  const std::string y = "test('y', () => {\n    f(2);\n  });\n";
  const std::string z = "test('z', () => {\n    f(3);\n  });\n";
  const char* absorbidos[] = {"three", "four", "five", "six"};
  std::string resto, dentro;
  for (int i = 0; i < 4; ++i) {
    resto += "\n" + grupo(absorbidos[i], i + 3, "");
    dentro += "\n" + grupo(absorbidos[i], i + 3, "  ");
  }
  comprobar({"describe groups wrapped on one side, one of them rewritten around the next on the other",
             Dialect::JavaScript, cabeza + uno("") + "\ndescribe('two', () => {\n  " + y + "\n  " + z + "});\n" + resto,
             cabeza + "describe('all', () => {\n" + uno("  ") + "\n  describe('two', () => {\n    test('y', () => {\n" +
                 "      f(2);\n    });\n\n    test('z', () => {\n      f(3);\n    });\n  });\n\n  " + z + "});\n" + resto,
             cabeza + uno("") + "\ndescribe('two', () => {\n  " + y + dentro + "});\n", ""});
}

TEST(Bytes, AnInsertionBetweenTwoStatementsTheOtherSideReplacedIsAConflict) {
  // One side replaces the first two statements with a call; the other inserts a statement
  // between them. The place it went is gone: kept after the call, it ran where the
  // replacing side's code no longer did what it followed.
  comprobar({"a statement inserted between two the other side replaced", Dialect::C,
             "static void f(struct p* p) {\n  free(p->next);\n  for (int i = 0; i < p->n; i++)\n    free(p->s[i]);\n"
             "  free(p->s);\n}\n",
             "static void f(struct p* p) {\n  reset(p);\n  free(p->s);\n}\n",
             "static void f(struct p* p) {\n  free(p->next);\n  p->next = 0;\n  for (int i = 0; i < p->n; i++)\n"
             "    free(p->s[i]);\n  free(p->s);\n}\n",
             ""});
}

TEST(Bytes, ABlankLineAddedAboveABlockTheOtherSideUnwrappedIsNotLost) {
  // One side adds a blank line above the second block of a header; the other takes the
  // include guard away (the blocks now stand at the top level) and edits that block. The
  // guard's list saw the block deleted with only its spacing changed: dropped, and the
  // blank line with it.
  std::string enumeracion = "#ifndef T\n# define T\n   enum t {\n";
  for (int i = 1; i <= 30; ++i) enumeracion += "     TOK" + std::to_string(i) + " = " + std::to_string(i + 257) + ",\n";
  enumeracion += "     END = 1\n   };\n#endif\n";
  auto bloque = [](const char* linea) {
    return std::string("#if ! defined S && ! defined S_DECLARED\n/* Line ") + linea + " */\ntypedef int S;\n#endif\n";
  };
  const std::string guarda = "#ifndef G\n# define G\n";
  comprobar({"a blank line added above a block whose guard the other side removed", Dialect::C,
             guarda + enumeracion + "\n\n" + bloque("20") + "\nint f(void);\n#endif\n",
             guarda + enumeracion + "\n\n\n" + bloque("20") + "\nint f(void);\n#endif\n",
             enumeracion + "\n\n" + bloque("22") + "\nint f(void);\n", ""});
}

TEST(Bytes, AMethodMovedToAnotherBlockIsNotALookAlikeRenamedInItsPlace) {
  // One side writes a comment above a method; the other moves that method (and the one
  // before it) into a second impl block and adds a look-alike of another name in the
  // first. Taken for the method renamed, the look-alike got the comment.
  const std::string cabeza = "struct A(M);\n\nimpl A {\n    fn run(&self) -> u8 {\n        1\n    }\n";
  const std::string presente = "    fn is_present(&self, name: &str) -> bool {\n        self.0.is_present(name)\n    }\n";
  const std::string valor =
      "    fn value_of_lossy(&self, name: &str) -> Option<String> {\n        self.0.value_of_lossy(name).map(|s| "
      "s.into_owned())\n    }\n}\n";
  comprobar({"a commented method the other side moved to a second impl", Dialect::Rust,
             cabeza + "\n" + presente + "\n" + valor, cabeza + "\n" + presente + "    // a note\n\n" + valor,
             cabeza + "\n    fn replacement(&self) -> Option<Vec<u8>> {\n        self.value_of_lossy(\"replace\").map(|s| "
                      "s.into_bytes())\n    }\n}\n\nimpl A {\n" + presente + "\n" + valor,
             ""});
}

TEST(Bytes, ACommentEditedAboveWhereTheOtherSideAddedStaysAboveTheAddition) {
  // One side edited a comment above a statement; the other added a statement between that
  // comment (a blank line after it) and the statement. The lines of the place merge: the
  // edited comment is kept once, above the addition.
  const CasoBytes casos[] = {
      {"JavaScript", Dialect::JavaScript, "a();\n\n// note\n\nx = 1;\nz();\n", "a();\n\n// other\n\nx = 1;\nz();\n",
       "a();\n\n// note\n\nconst p = 0;\nx = 1;\nz();\n", "a();\n\n// other\n\nconst p = 0;\nx = 1;\nz();\n"},
      {"Python", Dialect::Python, "a()\n\n# note\n\nx = 1\nz()\n", "a()\n\n# other\n\nx = 1\nz()\n",
       "a()\n\n# note\n\np = 0\nx = 1\nz()\n", "a()\n\n# other\n\np = 0\nx = 1\nz()\n"},
      {"two additions under an edited comment in a C body", Dialect::C,
       "void f(void) {\n  a();\n\n  /* note */\n\n  x = 1;\n}\n", "void f(void) {\n  a();\n\n  /* other */\n\n  x = 1;\n}\n",
       "void f(void) {\n  a();\n\n  /* note */\n\n  int p = 0;\n  int q = 1;\n  x = 1;\n}\n",
       "void f(void) {\n  a();\n\n  /* other */\n\n  int p = 0;\n  int q = 1;\n  x = 1;\n}\n"},
  };
  for (const auto& c : casos) comprobar(c);
}

TEST(Bytes, ACommentLeftInADeletedStatementsPlaceStaysBeforeTheOtherSidesAdditionsThere) {
  // One side deleted a statement and left a comment in its place, above the next one; the
  // other kept the statement and added statements after it, right before that next one.
  // The comment stands where the deleted statement was, before the additions, as the lines
  // of the place say; where they do not merge, the place is a conflict, not a guess.
  const CasoBytes casos[] = {
      {"JavaScript, the next call rewritten by the adding side", Dialect::JavaScript,
       "function f() {}\n\ntest('a', () => {\n  x();\n});\n\ntest('b', () => {\n  y();\n});\n\ntest('c', () => {});\n",
       "function f() {}\n\n// note\n\ntest('b', () => {\n  y();\n});\n\ntest('c', () => {});\n",
       "function f() {}\n\ntest('a', () => {\n  x();\n});\n\nconst t = test;\n\nt('b', () => {\n  y();\n});\n\n"
       "test('c', () => {});\n",
       "function f() {}\n\n// note\n\nconst t = test;\n\nt('b', () => {\n  y();\n});\n\ntest('c', () => {});\n"},
      {"JavaScript, the addition right under the kept statement", Dialect::JavaScript,
       "function f() {}\n\ntest('a', () => {\n  x();\n});\n\ntest('b', () => {\n  y();\n});\n\ntest('c', () => {});\n",
       "function f() {}\n\n// note\n\ntest('b', () => {\n  y();\n});\n\ntest('c', () => {});\n",
       "function f() {}\n\ntest('a', () => {\n  x();\n});\nconst t = test;\n\nt('b', () => {\n  y();\n});\n\n"
       "test('c', () => {});\n",
       ""},
      {"Python", Dialect::Python, "a()\n\nx = 1\n\ny = 2\nz()\n", "a()\n\n# note\n\ny = 2\nz()\n",
       "a()\n\nx = 1\n\np = 0\n\ny = 2\nz()\n", "a()\n\n# note\n\np = 0\n\ny = 2\nz()\n"},
      {"two additions in a C body", Dialect::C, "void f(void) {\n  a();\n\n  x = 1;\n\n  y = 2;\n}\n",
       "void f(void) {\n  a();\n\n  /* note */\n\n  y = 2;\n}\n",
       "void f(void) {\n  a();\n\n  x = 1;\n\n  int p = 0;\n  int q = 1;\n\n  y = 2;\n}\n",
       "void f(void) {\n  a();\n\n  /* note */\n\n  int p = 0;\n  int q = 1;\n\n  y = 2;\n}\n"},
  };
  for (const auto& c : casos) comprobar(c);
}

}  // namespace

namespace {

TEST(Bytes, AnElseIfChainMergesItsBranchesWhereTheyAre) {
  // Branches inserted into an else-if chain nest every later branch one level deeper: the
  // other side's edit of a later branch stays in that branch.
  const std::string c_base = "void f(int a) {\n  if (a == 1) {\n    x = 1;\n  } else if (a == 2) {\n    x = 2;\n"
                             "  } else if (a == 3) {\n    x = 3;\n  }\n}\n";
  const std::string c_inserta = "void f(int a) {\n  if (a == 1) {\n    x = 1;\n  } else if (a == 5) {\n    x = 5;\n"
                                "  } else if (a == 6) {\n    x = 6;\n  } else if (a == 2) {\n    x = 2;\n"
                                "  } else if (a == 3) {\n    x = 3;\n  }\n}\n";
  const std::string c_cambia = "void f(int a) {\n  if (a == 1) {\n    x = 1;\n  } else if (a == 2) {\n    x = 2;\n"
                               "  } else if (a == 3) {\n    x = 30;\n  }\n}\n";
  const std::string c_ambos = "void f(int a) {\n  if (a == 1) {\n    x = 1;\n  } else if (a == 5) {\n    x = 5;\n"
                              "  } else if (a == 6) {\n    x = 6;\n  } else if (a == 2) {\n    x = 2;\n"
                              "  } else if (a == 3) {\n    x = 30;\n  }\n}\n";
  const std::string js_base = "function f(a) {\n  if (a === 1) {\n    g(1);\n  } else if (a === 2) {\n    g(2);\n"
                              "  } else {\n    g(0);\n  }\n}\n";
  const std::string js_inserta = "function f(a) {\n  if (a === 1) {\n    g(1);\n  } else if (a === 7) {\n    g(7);\n"
                                 "  } else if (a === 2) {\n    g(2);\n  } else {\n    g(0);\n  }\n}\n";
  const std::string js_cambia = "function f(a) {\n  if (a === 1) {\n    g(1);\n  } else if (a === 2) {\n    g(2, true);\n"
                                "  } else {\n    g(0);\n  }\n}\n";
  const std::string js_ambos = "function f(a) {\n  if (a === 1) {\n    g(1);\n  } else if (a === 7) {\n    g(7);\n"
                               "  } else if (a === 2) {\n    g(2, true);\n  } else {\n    g(0);\n  }\n}\n";
  const CasoBytes casos[] = {
      {"two branches inserted before an edited one", Dialect::C, c_base, c_inserta, c_cambia, c_ambos},
      {"a branch inserted before an edited one", Dialect::JavaScript, js_base, js_inserta, js_cambia, js_ambos},
  };
  for (const auto& c : casos) comprobar(c);
}

}  // namespace

TEST(Bytes, AdditionsBesideAFunctionSplitByItsTextGoWhereItsLinesPutThem) {
  // One side rewrote a function's tail and added a function made of it right after, so
  // that the base's closing line is now the new function's; the other added a function
  // after the old one. Their lines apart do not merge, but with the function before them
  // they do, the other side's addition after the new function.
  comprobar({"a function added after one the other side split", Dialect::Rust,
             "fn a(x: u32) -> Option<u32> {\n"
             "    match x {\n"
             "        0 => None,\n"
             "        _ => {\n"
             "            if x > 3 {\n"
             "                Some(x)\n"
             "            } else {\n"
             "                None\n"
             "            }\n"
             "        }\n"
             "    }\n"
             "}\n"
             "\n"
             "fn c() {\n"
             "    println!(\"c\");\n"
             "}\n",
             "fn a(x: u32) -> Option<u32> {\n"
             "    match x {\n"
             "        0 => None,\n"
             "        _ => {\n"
             "            if x > 3 {\n"
             "                Some(x)\n"
             "            } else {\n"
             "                None\n"
             "            }\n"
             "        }\n"
             "    }\n"
             "}\n"
             "\n"
             "fn m() -> bool {\n"
             "    true\n"
             "}\n"
             "\n"
             "fn c() {\n"
             "    println!(\"c\");\n"
             "}\n",
             "fn a(x: u32) -> Option<u32> {\n"
             "    match x {\n"
             "        0 => None,\n"
             "        _ => {\n"
             "            if x > 3 {\n"
             "                return Some(x);\n"
             "            }\n"
             "            if s(x) {\n"
             "                return None;\n"
             "            }\n"
             "            None\n"
             "        }\n"
             "    }\n"
             "}\n"
             "\n"
             "fn s(x: u32) -> bool {\n"
             "    match x {\n"
             "        1 => true,\n"
             "        _ => {\n"
             "            if x > 3 {\n"
             "                false\n"
             "            } else {\n"
             "                true\n"
             "            }\n"
             "        }\n"
             "    }\n"
             "}\n"
             "\n"
             "fn c() {\n"
             "    println!(\"c\");\n"
             "}\n",
             "fn a(x: u32) -> Option<u32> {\n"
             "    match x {\n"
             "        0 => None,\n"
             "        _ => {\n"
             "            if x > 3 {\n"
             "                return Some(x);\n"
             "            }\n"
             "            if s(x) {\n"
             "                return None;\n"
             "            }\n"
             "            None\n"
             "        }\n"
             "    }\n"
             "}\n"
             "\n"
             "fn s(x: u32) -> bool {\n"
             "    match x {\n"
             "        1 => true,\n"
             "        _ => {\n"
             "            if x > 3 {\n"
             "                false\n"
             "            } else {\n"
             "                true\n"
             "            }\n"
             "        }\n"
             "    }\n"
             "}\n"
             "\n"
             "fn m() -> bool {\n"
             "    true\n"
             "}\n"
             "\n"
             "fn c() {\n"
             "    println!(\"c\");\n"
             "}\n"});
}

TEST(Bytes, AnEditOfAFunctionTheOtherSideSplitByItsTextIsAConflict) {
  // One side edited the last line of a function; the other rewrote the function and added
  // right after it a new one made of its old body, whose last line is that line. The
  // function's merge applies the edit to the function, its lines with the new one apply it
  // to the new one: where the edit belongs cannot be known.
  comprobar({"an edit of a function the other side split in two", Dialect::Rust,
             "fn is_hidden(dent: &DirEntry) -> bool {\n"
             "    fn imp(dent: &DirEntry) -> bool {\n"
             "        if let Some(name) = file_name(dent.path()) {\n"
             "            name.starts_with(\".\")\n"
             "        } else {\n"
             "            false\n"
             "        }\n"
             "    }\n"
             "\n"
             "    imp(dent)\n"
             "}\n",
             "fn is_hidden(dent: &DirEntry) -> bool {\n"
             "    fn imp(dent: &DirEntry) -> bool {\n"
             "        if let Some(name) = file_name(dent.path()) {\n"
             "            name.starts_with(\".\")\n"
             "        } else {\n"
             "            false\n"
             "        }\n"
             "    }\n"
             "\n"
             "    imp(path)\n"
             "}\n",
             "fn is_hidden(dent: &DirEntry) -> bool {\n"
             "    fn imp(dent: &DirEntry) -> bool {\n"
             "        is_hidden_path(dent.path())\n"
             "    }\n"
             "\n"
             "    imp(dent)\n"
             "}\n"
             "\n"
             "fn is_hidden_path(path: &Path) -> bool {\n"
             "    fn imp(path: &Path) -> bool {\n"
             "        if let Some(name) = file_name(path) {\n"
             "            name.starts_with(\".\")\n"
             "        } else {\n"
             "            false\n"
             "        }\n"
             "    }\n"
             "\n"
             "    imp(dent)\n"
             "}\n",
             ""});
}

TEST(Bytes, AnEditOfAMethodWhoseTailTheOtherSideMovedIntoANewOneIsAConflict) {
  // One side made a method call a new one right after it, which takes the method's old
  // body and last lines; the other edited the method's last line. The method's lines alone
  // do not merge, its children do (the edit applied to the old method); the lines with the
  // new method put the edit in the new one: where it belongs cannot be known.
  comprobar({"an edit of the last line of a method the other side split", Dialect::Rust,
             "impl Builder {\n"
             "    pub fn associate(&mut self, glob: &str, program: &str) -> &mut Builder {\n"
             "        let bin = program.to_string();\n"
             "        self.commands.push(Command { glob: glob.to_string(), bin });\n"
             "        self\n"
             "    }\n"
             "\n"
             "    pub fn build(&self) -> Matcher {\n"
             "        Matcher::new(&self.commands)\n"
             "    }\n"
             "}\n",
             "impl Builder {\n"
             "    pub fn associate(&mut self, glob: &str, program: &str) -> &mut Builder {\n"
             "        let _ = self.try_associate(glob, program);\n"
             "        self\n"
             "    }\n"
             "\n"
             "    pub fn try_associate(\n"
             "        &mut self,\n"
             "        glob: &str,\n"
             "        program: &str,\n"
             "    ) -> Result<&mut Builder, Error> {\n"
             "        let bin = resolve(program)?;\n"
             "        self.commands.push(Command { glob: glob.to_string(), bin });\n"
             "        self\n"
             "    }\n"
             "\n"
             "    pub fn build(&self) -> Matcher {\n"
             "        Matcher::new(&self.commands)\n"
             "    }\n"
             "}\n",
             "impl Builder {\n"
             "    pub fn associate(&mut self, glob: &str, program: &str) -> &mut Builder {\n"
             "        let bin = program.to_string();\n"
             "        self.commands.push(Command { glob: glob.to_string(), bin });\n"
             "        Ok(self)\n"
             "    }\n"
             "\n"
             "    pub fn build(&self) -> Matcher {\n"
             "        Matcher::new(&self.commands)\n"
             "    }\n"
             "}\n",
             ""});
}

TEST(Bytes, AnEditOfAChildTheOtherSideMayHaveRewrittenItsNeighbourIntoIsAConflict) {
  // One side renamed the second test; the other rewrote the first test into a copy of the
  // second and changed the second's body. Paired by bytes, the copy is the second test
  // kept and the rename lands on it, first in the list; paired by place, the rename goes
  // with the changed body. Which one the edit was made to cannot be known.
  comprobar({"a rename of a test the other side copied over the test before it", Dialect::JavaScript,
             "describe('styles', () => {\n"
             "  test('styleItem', () => {\n"
             "    const help = make({ styleItem: red });\n"
             "    expect(help).toEqual(plain.replace('item', red('item')));\n"
             "  });\n"
             "\n"
             "  test('styleCommand', () => {\n"
             "    const help = make({ styleCommand: red });\n"
             "    expect(help).toEqual(plain.replace('program', red('program')));\n"
             "  });\n"
             "\n"
             "  test('styleText', () => {\n"
             "    expect(make({})).toEqual(plain);\n"
             "  });\n"
             "});\n",
             "describe('styles', () => {\n"
             "  test('styleItem', () => {\n"
             "    const help = make({ styleItem: red });\n"
             "    expect(help).toEqual(plain.replace('item', red('item')));\n"
             "  });\n"
             "\n"
             "  test('styleOption', () => {\n"
             "    const help = make({ styleCommand: red });\n"
             "    expect(help).toEqual(plain.replace('program', red('program')));\n"
             "  });\n"
             "\n"
             "  test('styleText', () => {\n"
             "    expect(make({})).toEqual(plain);\n"
             "  });\n"
             "});\n",
             "describe('styles', () => {\n"
             "  test('styleCommand', () => {\n"
             "    const help = make({ styleCommand: red });\n"
             "    expect(help).toEqual(plain.replace('program', red('program')));\n"
             "  });\n"
             "\n"
             "  test('styleCommand', () => {\n"
             "    const help = make({ styleCommand: red });\n"
             "    expect(help).toEqual(plain.replace('--help', red('--help')));\n"
             "  });\n"
             "\n"
             "  test('styleText', () => {\n"
             "    expect(make({})).toEqual(plain);\n"
             "  });\n"
             "});\n",
             ""});
}

TEST(Bytes, ASideCopyOfABaseChildIsTheOneTheLinesKeep) {
  // Two statements swapped across the sides: one side wrote the last statement over the
  // one before it (two copies of it now), the other wrote that one over the last and added
  // a line. Paired by value alone, the first copy is the base's and the other side's
  // additions land before it; by its lines, the last copy stayed and the first replaced
  // its neighbour.
  comprobar({"a statement written over its neighbour against the reverse", Dialect::JavaScript,
             "var e = false;\nvar o = p;\n\ntry {\n  x();\n}\n\ne.should.be.true;\n\np = o;",
             "var e = false;\nvar o = p;\nvar c = 1;\n\ntry {\n  x();\n}\n\np = o;\n\np = o;",
             "var e = false;\nvar o = p;\n\ntry {\n  y();\n} catch(ex) {\n}\n\ntry {\n  x();\n}\n\n"
             "e.should.be.true;\n\ne.should.be.true;\nh.should.be.true;\n",
             "var e = false;\nvar o = p;\nvar c = 1;\n\ntry {\n  y();\n} catch(ex) {\n}\n\ntry {\n  x();\n}\n\n"
             "p = o;\n\ne.should.be.true;\nh.should.be.true;\n"});
}

TEST(Bytes, AnEditOfCommentsTheOtherSideLeftAboveANewMemberIsAConflict) {
  // One side edited the comments above a member; the other renamed that member in place,
  // its comments left as they were above the new name, and gave the old name to a member
  // after it. Paired by name, the edit lands on the member that took the name; by lines,
  // on the renamed one. Where the comments belong cannot be known.
  const CasoBytes casos[] = {
      {"the old name taken by the member after it, under a copy of the comments", Dialect::TypeScript,
             "interface C {\n"
             "  command(name: string): C;\n"
             "\n"
             "  /**\n"
             "   * Define the arguments.\n"
             "   */\n"
             "  arguments(desc: string): C;\n"
             "\n"
             "  /**\n"
             "   * Parse the args.\n"
             "   */\n"
             "  parseArgs(args: string[]): C;\n"
             "\n"
             "  exitOverride(): C;\n"
             "}\n",
             "interface C {\n"
             "  command(name: string): C;\n"
             "\n"
             "  /**\n"
             "   * Add a prepared subcommand.\n"
             "   */\n"
             "  arguments(desc: string): C;\n"
             "\n"
             "  /**\n"
             "   * Parse the args.\n"
             "   */\n"
             "  parseArgs(args: string[]): C;\n"
             "\n"
             "  exitOverride(): C;\n"
             "}\n",
             "interface C {\n"
             "  command(name: string): C;\n"
             "\n"
             "  /**\n"
             "   * Define the arguments.\n"
             "   */\n"
             "  addCommand(cmd: C): C;\n"
             "\n"
             "  /**\n"
             "   * Define the arguments.\n"
             "   */\n"
             "  arguments(desc: string): C;\n"
             "\n"
             "  exitOverride(): C;\n"
             "}\n",
       ""},
      {"the old name given to a new member under other comments", Dialect::TypeScript,
             "interface C {\n"
             "  addCommand(cmd: C): this;\n"
             "\n"
             "  /**\n"
             "   * Define argument syntax for command.\n"
             "   *\n"
             "   * @returns this\n"
             "   */\n"
             "  arguments(desc: string): this;\n"
             "\n"
             "  exitOverride(): this;\n"
             "}\n",
             "interface C {\n"
             "  addCommand(cmd: C): this;\n"
             "\n"
             "  /**\n"
             "   * Define argument syntax for command.\n"
             "   *\n"
             "   * The default is a required argument.\n"
             "   *\n"
             "   * @returns this\n"
             "   */\n"
             "  arguments(desc: string): this;\n"
             "\n"
             "  exitOverride(): this;\n"
             "}\n",
             "interface C {\n"
             "  addCommand(cmd: C): this;\n"
             "\n"
             "  /**\n"
             "   * Define argument syntax for command.\n"
             "   *\n"
             "   * @returns this\n"
             "   */\n"
             "  argument(name: string): this;\n"
             "\n"
             "  /**\n"
             "   * Define argument syntax for command, several at once.\n"
             "   *\n"
             "   * @returns this\n"
             "   */\n"
             "  arguments(names: string): this;\n"
             "\n"
             "  exitOverride(): this;\n"
             "}\n",
       ""},
  };
  for (const auto& c : casos) comprobar(c);
}

TEST(Bytes, ReIndentedCommentsAboveAChildTheOtherSideRewroteAreAConflict) {
  // One side re-indented the comment above a method; the other rewrote the methods into a
  // class, that one's comment left as it was. Only spacing changed, but the comment's
  // lines are an edit that dropping the child as unchanged would lose.
  comprobar({"a comment re-indented above a method the other side moved into a class", Dialect::JavaScript,
             "function C() {\n"
             "  this.x = 1;\n"
             "}\n"
             "\n"
             "/**\n"
             " * Say it.\n"
             " */\n"
             "C.prototype.say = function() {\n"
             "  return 1;\n"
             "};\n"
             "\n"
             "/**\n"
             " * Go.\n"
             " */\n"
             "C.prototype.go = function() {\n"
             "  return 2;\n"
             "};\n",
             "function C() {\n"
             "  this.x = 1;\n"
             "}\n"
             "\n"
             "/**\n"
             " * Say it.\n"
             " */\n"
             "C.prototype.say = function() {\n"
             "  return 1;\n"
             "};\n"
             "\n"
             "  /**\n"
             "   * Go.\n"
             "   */\n"
             "C.prototype.go = function() {\n"
             "  return 2;\n"
             "};\n",
             "class C {\n"
             "  constructor() {\n"
             "    this.x = 1;\n"
             "  }\n"
             "\n"
             "  /**\n"
             "   * Say it.\n"
             "   */\n"
             "  say() {\n"
             "    return 1;\n"
             "  }\n"
             "\n"
             "/**\n"
             " * Go.\n"
             " */\n"
             "  go() {\n"
             "    return 2;\n"
             "  }\n"
             "}\n",
             ""});
}

TEST(Bytes, AReIndentOfStatementsTheOtherSideNestedDeeperIsNotDropped) {
  // One side wrapped a block in a new one and re-indented it, all but two statements it
  // left as they were; the other re-indented just those. They are no longer in the list
  // the merge pairs them in, yet the wrapping side still holds them: the re-indent is an
  // edit, whether the line is short or one the file holds many times.
  const CasoBytes casos[] = {
      {"a short line", Dialect::JavaScript,
       "describe('a', () => {\n"
       "  test('one', () => {\n"
       "    run(1);\n"
       "  });\n"
       "\n"
       "  test('two', () => {\n"
       "    run(2);\n"
       "\n"
       "    check(2);\n"
       "    done(2);\n"
       "  });\n"
       "});\n",
       "describe('a', () => {\n"
       "  test('one', () => {\n"
       "    run(1);\n"
       "  });\n"
       "\n"
       "  test('two', () => {\n"
       "    run(2);\n"
       "\n"
       "      check(2);\n"
       "      done(2);\n"
       "  });\n"
       "});\n",
       "describe('all', () => {\n"
       "  describe('a', () => {\n"
       "    test('one', () => {\n"
       "      run(1);\n"
       "    });\n"
       "\n"
       "    test('two', () => {\n"
       "      run(2);\n"
       "\n"
       "    check(2);\n"
       "    done(2);\n"
       "    });\n"
       "  });\n"
       "});\n",
       ""},
      {"a line the file holds many times", Dialect::JavaScript,
       "describe('a', () => {\n"
       "  test('one', () => {\n"
       "    program.parse([], { from: 'user' });\n"
       "  });\n"
       "\n"
       "  test('two', () => {\n"
       "    program.parse([], { from: 'user' });\n"
       "\n"
       "    program.parse([], { from: 'user' });\n"
       "    done(2);\n"
       "  });\n"
       "});\n",
       "describe('a', () => {\n"
       "  test('one', () => {\n"
       "    program.parse([], { from: 'user' });\n"
       "  });\n"
       "\n"
       "  test('two', () => {\n"
       "    program.parse([], { from: 'user' });\n"
       "\n"
       "      program.parse([], { from: 'user' });\n"
       "      done(2);\n"
       "  });\n"
       "});\n",
       "describe('all', () => {\n"
       "  describe('a', () => {\n"
       "    test('one', () => {\n"
       "      program.parse([], { from: 'user' });\n"
       "    });\n"
       "\n"
       "    test('two', () => {\n"
       "      program.parse([], { from: 'user' });\n"
       "\n"
       "    program.parse([], { from: 'user' });\n"
       "    done(2);\n"
       "    });\n"
       "  });\n"
       "});\n",
       ""},
      // A statement the other side deleted outright: the re-indent goes with it.
      {"a re-indented statement the other side deleted", Dialect::JavaScript,
       "function f() {\n"
       "  if (x) {\n"
       "    one();\n"
       "    two();\n"
       "  }\n"
       "}\n",
       "function f() {\n"
       "  if (x) {\n"
       "    one();\n"
       "      two();\n"
       "  }\n"
       "}\n",
       "function f() {\n"
       "  if (x) {\n"
       "    one();\n"
       "  }\n"
       "}\n",
       "function f() {\n"
       "  if (x) {\n"
       "    one();\n"
       "  }\n"
       "}\n"},
  };
  for (const auto& c : casos) comprobar(c);
}

TEST(Bytes, ACallBothSidesRewroteOnDifferentLinesMergesByItsLines) {
  // One side turns the callee into another, the other the call's tail, on lines apart: the
  // trees no longer line up part for part, yet the lines merge as they would in a call
  // with no block in it. Where the lines meet, or a block inside is a conflict of its own,
  // it stays a conflict.
  // The base and the left side of the two rows whose callee the left rewrote.
  const std::string base =
      "test('a', () => {\n  expect(() => {\n    program.arguments('<x...> [y]');\n"
      "  }).toThrow(\"only the last\");\n});\n";
  const std::string izquierda =
      "test('a', () => {\n  assert.throws(() => {\n    program.arguments('<x...> [y]');\n"
      "  }).toThrow(\"only the last\");\n});\n";
  const CasoBytes casos[] = {
      {"a callee rewritten, the chained call after its block rewritten", Dialect::JavaScript,
       base, izquierda,
       "test('a', () => {\n  expect(() => {\n    program.arguments('<x...> [y]');\n"
       "  }, /only the last/);\n});\n",
       "test('a', () => {\n  assert.throws(() => {\n    program.arguments('<x...> [y]');\n"
       "  }, /only the last/);\n});\n"},
      {"a closure's call renamed, its unwrap turned into expect", Dialect::Rust,
       "fn f() {\n    let v = run(|x| {\n        g(x);\n        h(x)\n    }).unwrap();\n}\n",
       "fn f() {\n    let v = run_all(|x| {\n        g(x);\n        h(x)\n    }).unwrap();\n}\n",
       "fn f() {\n    let v = run(|x| {\n        g(x);\n        h(x)\n    }).expect(\"ran\");\n}\n",
       "fn f() {\n    let v = run_all(|x| {\n        g(x);\n        h(x)\n    }).expect(\"ran\");\n}\n"},
      {"both sides rewrote the callee's line", Dialect::JavaScript,
       base, izquierda,
       "test('a', () => {\n  assert.rejects(() => {\n    program.arguments('<x...> [y]');\n"
       "  }, /only the last/);\n});\n",
       ""},
      {"a rename in the block against a new use, the call's tail rewritten", Dialect::JavaScript,
       "run(function (xs) {\n  let total = 0;\n  for (const x of xs) total += x;\n  return total;\n}).then(done);\n",
       "run(function (xs) {\n  let sum = 0;\n  for (const x of xs) sum += x;\n  return sum;\n}).then(done);\n",
       "run(function (xs) {\n  let total = 0;\n  for (const x of xs) total += x;\n  console.log(total);\n"
       "  return total;\n}).then(finish);\n",
       ""},
  };
  for (const auto& c : casos) comprobar(c);
}

TEST(Bytes, AnEditOfATestTheOtherSideRewroteBesideANewLookAlikeGoesToTheCloserOne) {
  // One side rewrites a test into two, the first new and the second keeping the old one's
  // last lines; the other edits one of those lines. Paired with the first look-alike, the
  // edit met a rewrite; the second is the test it was.
  auto prueba = [](const std::string& nombre, const std::string& opciones, const std::string& espera) {
    return "  test('" + nombre + "', () => {\n    const program = new Command();\n    program" + opciones +
           ";\n    const names = visible(program);\n    expect(names).toEqual(" + espera + ");\n  });\n";
  };
  const std::string cabeza = "describe('sort', () => {\n", pie = "});\n";
  const std::string lone = prueba("lone", ".option('--zzz').option('-b')", "['b', 'zzz']") + "\n";
  comprobar({"a test rewritten after a new look-alike, its expectation edited", Dialect::JavaScript,
             cabeza + prueba("a", ".option('--bbb').option('--ccc')", "['bbb', 'ccc']") + pie,
             cabeza + lone + prueba("mixed", ".option('-B').option('-a')", "['bbb', 'ccc']") + pie,
             cabeza + prueba("a", ".option('--bbb').option('--ccc')", "['ccc', 'bbb']") + pie,
             cabeza + lone + prueba("mixed", ".option('-B').option('-a')", "['ccc', 'bbb']") + pie});
}

TEST(Bytes, AStatementOneSideDeletedAndTheOtherCopiedFurtherDownIsMoved) {
  // A move split between the sides: one side deletes a statement, the other puts a copy
  // of it a little further down. The copy is no new use of the names the deleting side
  // took out: the statement moved. Where the other side's two copies could each be the
  // one it kept, which one it added is not known, and the deletion stays a conflict.
  const CasoBytes casos[] = {
      {"a use moved below its neighbour", Dialect::Rust,
       "fn imp() -> bool {\n    use std::os::unix::fs::FileTypeExt;\n    use same_file::Handle;\n\n"
       "    let ft = stdin_type();\n    ft.is_file() || ft.is_fifo()\n}\n",
       "fn imp() -> bool {\n    use same_file::Handle;\n\n"
       "    let ft = stdin_type();\n    ft.is_file() || ft.is_fifo()\n}\n",
       "fn imp() -> bool {\n    use std::os::unix::fs::FileTypeExt;\n    use same_file::Handle;\n"
       "    use std::os::unix::fs::FileTypeExt;\n\n    let ft = stdin_type();\n    ft.is_file() || ft.is_fifo()\n}\n",
       "fn imp() -> bool {\n    use same_file::Handle;\n    use std::os::unix::fs::FileTypeExt;\n\n"
       "    let ft = stdin_type();\n    ft.is_file() || ft.is_fifo()\n}\n"},
      {"a declaration moved below its neighbour", Dialect::JavaScript,
       "function f() {\n  const limit = 4;\n  const seen = new Set();\n  return walk(seen, limit);\n}\n",
       "function f() {\n  const seen = new Set();\n  return walk(seen, limit);\n}\n",
       "function f() {\n  const limit = 4;\n  const seen = new Set();\n  const limit = 4;\n"
       "  return walk(seen, limit);\n}\n",
       "function f() {\n  const seen = new Set();\n  const limit = 4;\n  return walk(seen, limit);\n}\n"},
      {"either copy could be the kept one", Dialect::JavaScript,
       "import { lines } from './lines';\nimport {\n  Searcher,\n  Builder,\n} from './searcher';\n"
       "import {\n  Sink,\n  SinkError,\n} from './sink';\nimport { sinks } from './sinks';\n\nrun(lines);\n",
       "import { lines } from './lines';\nimport {\n  Searcher,\n  Builder,\n} from './searcher';\n"
       "import {\n  Sink,\n  SinkError,\n} from './sink';\n\nrun(lines);\n",
       "import { lines } from './lines';\nimport {\n  Builder,\n  Searcher,\n} from './searcher';\n"
       "import { sinks } from './sinks';\nimport {\n  SinkError,\n  Sink,\n} from './sink';\n"
       "import { sinks } from './sinks';\n\nrun(lines);\n",
       ""},
  };
  for (const auto& c : casos) comprobar(c);
}
