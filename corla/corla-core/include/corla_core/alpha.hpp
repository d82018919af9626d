#pragma once
// Alpha-equivalence hashing: a second 32-byte hash of a syntax tree under which trees
// that differ only in the names of locally bound variables hash alike, while free names,
// literals, keywords and shape still count. One common layer (the byte stream, the
// scope of bound names, the emitters) and one rule set per language family.
//
// The stream goes through a Sink so that tests can read the exact bytes. The walkers
// recurse once per tree level: the public entry points run deep trees (more than
// kProfundidadDirecta levels) on a thread with a stack sized for them.
// Threads: pure computation; no state outlives a call.

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "corla_core/ast.hpp"
#include "corla_core/cas.hpp"
#include "corla_core/parse.hpp"
#include "format/blake3.hpp"

namespace corla_core::alpha {

// Where the byte stream goes.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(std::span<const std::uint8_t> bytes) = 0;
};

class Blake3Sink final : public Sink {
 public:
  void write(std::span<const std::uint8_t> bytes) override { h_.update(bytes); }
  cas::ContentHash finalize() const { return cas::ContentHash{h_.finalize()}; }

 private:
  format::blake3::Hasher h_;
};

class BufferSink final : public Sink {
 public:
  void write(std::span<const std::uint8_t> b) override { bytes.insert(bytes.end(), b.begin(), b.end()); }
  std::vector<std::uint8_t> bytes;
};

// Buffered writer in front of a sink (chunking is free; the stream is not). Flushes on
// destruction and on flush().
class Flujo {
 public:
  explicit Flujo(Sink& s) : sink_(s) {}
  ~Flujo() { flush(); }
  Flujo(const Flujo&) = delete;
  Flujo& operator=(const Flujo&) = delete;

  void u8(std::uint8_t b) {
    if (n_ == buf_.size()) flush();
    buf_[n_++] = b;
  }
  void u64(std::uint64_t v) {
    if (buf_.size() - n_ < 8) flush();
    for (int i = 0; i < 8; ++i) buf_[n_ + i] = static_cast<std::uint8_t>(v >> (8 * i));
    n_ += 8;
  }
  void bytes(std::span<const std::uint8_t> b) {
    if (b.size() <= buf_.size() - n_) {
      if (!b.empty()) std::memcpy(buf_.data() + n_, b.data(), b.size());
      n_ += b.size();
    } else {
      bytes_largos(b);
    }
  }
  void bytes(std::string_view s) {
    bytes(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
  }
  void flush();

 private:
  void bytes_largos(std::span<const std::uint8_t> b);
  Sink& sink_;
  // Large enough that the hasher gets many whole chunks per write, which it hashes side
  // by side; small writes would go through its one-block-at-a-time path.
  std::array<std::uint8_t, 32768> buf_;
  std::size_t n_ = 0;
};

// Bound names, innermost last. Entries point into the tree being hashed.
using Scope = std::vector<std::string_view>;

namespace common {
void write_kind_and_field(Flujo& f, const ast::SemanticNode& n);  // the header
void write_str(Flujo& f, std::string_view s);                    // u64 length + bytes
void emit_leaf_marker(Flujo& f, const ast::SemanticNode& n);     // the text part
void emit_binder_body(Flujo& f);                                 // 00 02 u64 0
void emit_binder_node(Flujo& f, const ast::SemanticNode& n);     // header + binder mark
// Bound (00 03 index 0) or free (00 04 name 0) reference; the header is already written.
void emit_identifier_ref(Flujo& f, const ast::SemanticNode& n, const Scope& scope);
// Appends the node's text when present and valid UTF-8.
void push_identifier_name(const ast::SemanticNode& n, Scope& scope);
// The plain form: header, text part, count, every child in plain form.
void feed_plain(Flujo& f, const ast::SemanticNode& n);
}  // namespace common

// The walks past which the public entry points switch to a thread with a large stack.
inline constexpr std::size_t kProfundidadDirecta = 2000;
// Stack allowed per tree level on that thread: a level is a few frames of the walkers
// (more under the sanitizers).
inline constexpr std::size_t kBytesPorNivel = 4096;

// Writes the alpha stream of the whole tree under the dialect's rule set to `sink`.
void alimentar(parse::Dialect d, const ast::SemanticNode& node, Sink& sink);

// The alpha hash of the whole tree under the dialect's rule set.
cas::ContentHash hash_alpha_with(parse::Dialect d, const ast::SemanticNode& node);

// A deep copy in which every "name" child of a function-like node has no text.
ast::SemanticNode anonimizar_nombres_def(const ast::SemanticNode& node);

// hash_alpha_with of anonimizar_nombres_def of the node.
cas::ContentHash hash_definition_alpha(parse::Dialect d, const ast::SemanticNode& node);

// Same value as hash_definition_alpha without the copy: the names are taken out of the
// tree in place for the walk and put back afterwards. The tree must not be shared with
// another thread meanwhile. Does not switch stacks: the caller bounds the depth.
cas::ContentHash hash_definition_alpha_in_place(parse::Dialect d, ast::SemanticNode& node);

// The first dialect (Rust, Python, TypeScript, JavaScript, Go, C) whose rule set gives
// `expected` for the node (no blanking); JavaScript is never returned.
std::optional<parse::Dialect> verify_root_alpha(const ast::SemanticNode& node,
                                                const cas::ContentHash& expected);

// Entry points of the rule sets (fresh hasher and scope each).
namespace rust { cas::ContentHash hash_node_alpha(const ast::SemanticNode& n); }
namespace ecmascript { cas::ContentHash hash_node_alpha_ecmascript(const ast::SemanticNode& n); }
namespace python { cas::ContentHash hash_node_alpha_python(const ast::SemanticNode& n); }
namespace go { cas::ContentHash hash_node_alpha_go(const ast::SemanticNode& n); }
namespace c { cas::ContentHash hash_node_alpha_c(const ast::SemanticNode& n); }

// Runs `fn` on a thread whose stack holds at least `bytes`; returns once it has ended.
void con_pila_grande(std::size_t bytes, void (*fn)(void*), void* arg);

}  // namespace corla_core::alpha
