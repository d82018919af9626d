// Section index: the buffered stream; the common emitters; dispatch by dialect;
// blanking of definition names; root verification; the large-stack runner.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "alpha_reglas.hpp"
#include "format/codec.hpp"

namespace corla_core::alpha {

// ---- stream ----

// What does not fit the rest of the buffer: flush, then buffer it or, when larger than
// the whole buffer, write it straight through.
void Flujo::bytes_largos(std::span<const std::uint8_t> b) {
  // Goes first so that earlier bytes reach the sink before b; it also sets n_ to 0, which the copy
  // to the start of the buffer relies on.
  flush();
  // A piece exactly as long as the buffer is still copied and leaves it full. With an 8-byte
  // buffer, 8 bytes are kept and 9 go straight to the sink.
  if (b.size() > buf_.size()) {
    sink_.write(b);
    return;
  }
  std::memcpy(buf_.data(), b.data(), b.size());
  n_ = b.size();
}

void Flujo::flush() {
  // An empty buffer causes no write, so calling flush twice in a row is harmless.
  if (n_) sink_.write(std::span(buf_.data(), n_));
  n_ = 0;
}

// ---- common emitters ----

namespace common {

// The length goes first so that neighbouring strings cannot run together: "ab","c" and "a","bc"
// give different bytes.
void write_str(Flujo& f, std::string_view s) {
  f.u64(s.size());
  f.bytes(s);
}

void write_kind_and_field(Flujo& f, const ast::SemanticNode& n) {
  write_str(f, n.kind);
  // The flag byte keeps a missing field apart from a field that is present but empty.
  if (n.field) {
    f.u8(1);
    write_str(f, *n.field);
  } else {
    f.u8(0);
  }
}

// No text gives the single byte 0, while empty text gives 1 and a zero length, so the two stay
// distinct.
void emit_leaf_marker(Flujo& f, const ast::SemanticNode& n) {
  if (n.text) {
    f.u8(1);
    f.u64(n.text->size());
    f.bytes(*n.text);
  } else {
    f.u8(0);
  }
}

// Body of a declared identifier: 0 for the text part, tag 2, and a child count of 0. The name is
// left out on purpose, which is what makes the result independent of it. Tags 3 and 4 in
// emit_identifier_ref share this position and mark bound and free uses, so the three values must
// stay different.
void emit_binder_body(Flujo& f) {
  f.u8(0);
  f.u8(2);
  f.u64(0);
}

void emit_binder_node(Flujo& f, const ast::SemanticNode& n) {
  write_kind_and_field(f, n);
  emit_binder_body(f);
}


// Writes a use of a name as its distance from the innermost scope entry, or as text when no entry
// matches. With the scope [a, b, a], a gives 0 and b gives 1; the outer a is shadowed. Both forms
// end with a child count of 0, and children of the identifier are not visited.
void emit_identifier_ref(Flujo& f, const ast::SemanticNode& n, const Scope& scope) {
  f.u8(0);
  if (n.text && !scope.empty()) {
    std::string_view t = *n.text;
    if (codec::utf8_valido(t)) {
      // Counts down from the end so that the latest declaration wins. The test before the
      // decrement also keeps the unsigned index from wrapping.
      for (std::size_t i = scope.size(); i-- > 0;) {
        if (scope[i] == t) {
          f.u8(3);
          f.u64(scope.size() - 1 - i);
          f.u64(0);
          return;
        }
      }
    }
  }
  // Tag 4 marks a free name, whose spelling does count. A missing text is written as length 0.
  f.u8(4);
  if (n.text) {
    f.u64(n.text->size());
    f.bytes(*n.text);
  } else {
    f.u64(0);
  }
  f.u64(0);
}

// Duplicates are kept, each taking its own slot, because indexes count slots. A name that is not
// valid UTF-8 gets none, which agrees with emit_identifier_ref: it writes such a name as free
// without searching.
void push_identifier_name(const ast::SemanticNode& n, Scope& scope) {
  if (!n.text) return;
  std::string_view t = *n.text;
  if (codec::utf8_valido(t)) scope.push_back(t);
}

// Takes no scope, so identifiers below this node keep their spelling even where a name of that
// spelling is bound.
void feed_plain(Flujo& f, const ast::SemanticNode& n) {
  write_kind_and_field(f, n);
  emit_leaf_marker(f, n);
  f.u64(n.children.size());
  for (const auto& c : n.children) feed_plain(f, c);
}

}  // namespace common

// ---- dispatch ----

namespace {

// Starts with an empty scope, so a name bound outside the given node counts as free. The recursion
// runs on the calling thread's stack.
void alimentar_directo(parse::Dialect d, const ast::SemanticNode& node, Sink& sink) {
  Flujo f(sink);
  Scope scope;
  switch (d) {
    case parse::Dialect::Rust: rust::feed(f, node, scope); break;
    case parse::Dialect::Python: python::feed(f, node, scope); break;
    case parse::Dialect::TypeScript:
    case parse::Dialect::JavaScript: ecmascript::feed(f, node, scope); break;
    case parse::Dialect::Go: go::feed(f, node, scope); break;
    case parse::Dialect::C: c::feed(f, node, scope); break;
  }
}

// Carries the arguments through the void* of con_pila_grande. It holds plain pointers, so the tree
// and the sink must outlive the call.
struct Trabajo {
  parse::Dialect d;
  const ast::SemanticNode* node;
  Sink* sink;
};

void trabajo(void* p) {
  auto* t = static_cast<Trabajo*>(p);
  alimentar_directo(t->d, *t->node, *t->sink);
}

}  // namespace

// Runs fn(arg) on a new thread with the given stack size and waits for it. Failure to set up the
// thread aborts the process, so a return means that fn has run.
void con_pila_grande(std::size_t bytes, void (*fn)(void*), void* arg) {
  pthread_attr_t attr;
  pthread_t hilo;
  struct Par {
    void (*fn)(void*);
    void* arg;
  } par{fn, arg};
  auto correr = [](void* p) -> void* {
    auto* q = static_cast<Par*>(p);
    q->fn(q->arg);
    return nullptr;
  };
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, bytes) != 0 ||
      pthread_create(&hilo, &attr, correr, &par) != 0) {
    std::fputs("alpha: no se pudo crear el hilo de pila grande\n", stderr);
    std::abort();
  }
  // par lives in this stack frame and the thread reads it, so the join must come before the
  // return.
  pthread_join(hilo, nullptr);
  pthread_attr_destroy(&attr);
}

// Measures the depth first because the walkers recurse once or more per tree level. Shallow trees
// skip the cost of a thread.
void alimentar(parse::Dialect d, const ast::SemanticNode& node, Sink& sink) {
  std::size_t prof = ast::profundidad(node);
  if (prof <= kProfundidadDirecta) {
    alimentar_directo(d, node, sink);
    return;
  }
  Trabajo t{d, &node, &sink};
  // A depth of 1000 asks for 1064 times kBytesPorNivel. That constant has to cover all the frames
  // one level uses, helper templates and lambdas included.
  con_pila_grande((prof + 64) * kBytesPorNivel, trabajo, &t);
}

cas::ContentHash hash_alpha_with(parse::Dialect d, const ast::SemanticNode& node) {
  Blake3Sink s;
  alimentar(d, node, s);
  return s.finalize();
}

namespace rust {
cas::ContentHash hash_node_alpha(const ast::SemanticNode& n) { return hash_alpha_with(parse::Dialect::Rust, n); }
}  // namespace rust
namespace ecmascript {
cas::ContentHash hash_node_alpha_ecmascript(const ast::SemanticNode& n) {
  // Passing JavaScript serves TypeScript as well, since alimentar_directo sends both to the same
  // walker.
  return hash_alpha_with(parse::Dialect::JavaScript, n);
}
}  // namespace ecmascript
namespace python {
cas::ContentHash hash_node_alpha_python(const ast::SemanticNode& n) {
  return hash_alpha_with(parse::Dialect::Python, n);
}
}  // namespace python
namespace go {
cas::ContentHash hash_node_alpha_go(const ast::SemanticNode& n) { return hash_alpha_with(parse::Dialect::Go, n); }
}  // namespace go
namespace c {
cas::ContentHash hash_node_alpha_c(const ast::SemanticNode& n) { return hash_alpha_with(parse::Dialect::C, n); }
}  // namespace c

// ---- blanking definition names ----

namespace {

bool es_funcional(std::string_view k) {
  return k == "function_item" || k == "method_definition" || k == "method_declaration" ||
         k == "function_definition" || k == "function_declaration" ||
         k == "generator_function_declaration";
}

// Calls fn(child) for every "name" child of a function-like node in the tree.
template <class Nodo, class F>
void por_nombre_de_funcion(Nodo& raiz, F&& fn) {
  // An explicit stack keeps deep trees off the call stack. The stored pointers stay valid as long
  // as fn does not add or remove children.
  std::vector<Nodo*> pila{&raiz};
  while (!pila.empty()) {
    Nodo* n = pila.back();
    pila.pop_back();
    bool funcional = es_funcional(n->kind);
    for (auto& c : n->children) {
      if (funcional && c.field && *c.field == "name") fn(c);
      pila.push_back(&c);
    }
  }
}

}  // namespace

// Clearing the text, not the node, keeps kind, field and child count in the hash. Nested functions
// lose their names too, but calls to them in a body keep the spelling.
ast::SemanticNode anonimizar_nombres_def(const ast::SemanticNode& node) {
  ast::SemanticNode copia(node);
  por_nombre_de_funcion(copia, [](ast::SemanticNode& c) { c.text.reset(); });
  return copia;
}

cas::ContentHash hash_definition_alpha(parse::Dialect d, const ast::SemanticNode& node) {
  return hash_alpha_with(d, anonimizar_nombres_def(node));
}

// Avoids copying the tree by moving the names out, hashing, and moving them back. The node is
// changed during the call, so no other thread may read it meanwhile. The walk stays on the calling
// stack whatever the depth.
cas::ContentHash hash_definition_alpha_in_place(parse::Dialect d, ast::SemanticNode& node) {
  std::vector<std::pair<ast::SemanticNode*, ast::TextoHoja>> guardados;
  por_nombre_de_funcion(node, [&](ast::SemanticNode& c) {
    if (c.text) guardados.emplace_back(&c, std::move(c.text));  // leaves c.text none
  });
  Blake3Sink s;
  alimentar_directo(d, node, s);
  for (auto& [n, t] : guardados) n->text = std::move(t);
  return s.finalize();
}

// Rehashes the tree under one dialect after another and returns the first match in the order of
// kDialectos. JavaScript and TypeScript give equal hashes, so the answer cannot tell them apart.
std::optional<parse::Dialect> verify_root_alpha(const ast::SemanticNode& node,
                                                const cas::ContentHash& expected) {
  for (parse::Dialect d : parse::kDialectos)
    if (hash_alpha_with(d, node) == expected) return d;
  return std::nullopt;
}

}  // namespace corla_core::alpha
