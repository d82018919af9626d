#pragma once
// The syntax tree the repository works on: one node per grammar node (extras such as
// comments are not nodes), with each node's place in its source so that an unchanged
// tree, or one of which only some nodes were rebuilt, renders back byte for byte.
//
// Deep trees are fine: copying, comparing, destroying and rendering walk an explicit
// stack, never the call stack. Threads: plain values; const access from any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corla_core/nombre.hpp"
#include "corla_core/texto_hoja.hpp"

namespace corla_core::ast {

// Where a node came from. Offsets are bytes into source number `fuente`.
struct TramoFuente {
  std::uint32_t inicio_trivia = 0;  // end of the previous sibling (or the parent's start)
  std::uint32_t inicio = 0;         // first byte of the node
  std::uint32_t inicio_cola = 0;    // end of the last child; a leaf's end
  std::uint32_t fin = 0;            // just past the node
  std::uint8_t fuente = 0;          // index into the list of sources given to rendering
  bool modificado = false;          // true: rebuild from children, keep trivia and tail

  bool operator==(const TramoFuente&) const = default;
};

// 80 bytes a node: kind and field are interned names, a leaf's text is stored inline
// when short; a tree holds one of these per grammar node.
struct SemanticNode {
  Nombre kind;
  NombreOpcional field;
  // Leaves only: the exact source bytes of the node's range (any bytes, UTF-8 or not).
  TextoHoja text;
  std::vector<SemanticNode> children;
  std::optional<TramoFuente> tramo;  // absent for nodes rebuilt from a store

  SemanticNode() = default;
  SemanticNode(const SemanticNode& other);  // deep copy, spans included
  SemanticNode(SemanticNode&& other) noexcept = default;
  SemanticNode& operator=(const SemanticNode& other);
  SemanticNode& operator=(SemanticNode&& other) noexcept;
  ~SemanticNode();

  // Compares kind, field, text and children; spans are ignored.
  bool operator==(const SemanticNode& other) const;

  // Slices of the node's source; absent when the node has no span (or, for the first, a
  // modified one), the source index is out of range, the range does not fit the source
  // or an offset is not on a character boundary.
  std::optional<std::string_view> tramo_intacto(std::span<const std::string_view> fuentes) const;
  std::optional<std::string_view> trivia_previa(std::span<const std::string_view> fuentes) const;
  std::optional<std::string_view> cola(std::span<const std::string_view> fuentes) const;

  // Faithful rendering appended to `out` (see a_fuente_fiel).
  void rendir(std::span<const std::string_view> fuentes, std::string& out) const;
  // The trivia before this node, or one separating space where the output needs one.
  void empujar_trivia(std::span<const std::string_view> fuentes, std::string& out) const;
  // Intact spans verbatim; rebuilt nodes from children with their trivia and tails;
  // leaves without a usable span from their text (invalid UTF-8 becomes U+FFFD).
  std::string a_fuente_fiel(std::span<const std::string_view> fuentes) const;

  // Leaf texts in order (non-empty ones, converted to UTF-8 lossily).
  void recolectar_tokens(std::vector<std::string>& out) const;
  // Those tokens joined by single spaces.
  std::string a_fuente() const;

  // Sets `fuente` on every node that has a span.
  void sellar(std::uint8_t fuente);
  SemanticNode con_fuente(std::uint8_t fuente) &&;
};

static_assert(sizeof(SemanticNode) <= 80, "a syntax node should stay small: trees have one per token");

// Number of levels of the tree (a lone leaf is 1); walks an explicit stack.
std::size_t profundidad(const SemanticNode& node);

// Levels and node count in one walk.
struct Medidas {
  std::size_t profundidad = 0;
  std::size_t nodos = 0;
};
Medidas medir(const SemanticNode& node);

// Appends `bytes` as UTF-8, each invalid sequence replaced by U+FFFD.
void append_utf8_lossy(std::string& out, std::string_view bytes);

}  // namespace corla_core::ast
