#pragma once
// The six source dialects: detection (by extension, by "#!" line, by content), parsing
// into SemanticNode trees, a well-formedness test and the spans of named definitions.
// Threads: no shared state; every call creates and releases its own parser, so any
// thread may call anything at any time (parses of independent files run in parallel).

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corla_core/ast.hpp"

struct TSLanguage;
struct TSNode;

extern "C" {
const TSLanguage* tree_sitter_c(void);
const TSLanguage* tree_sitter_go(void);
const TSLanguage* tree_sitter_javascript(void);
const TSLanguage* tree_sitter_python(void);
const TSLanguage* tree_sitter_rust(void);
const TSLanguage* tree_sitter_typescript(void);
}

namespace corla_core::parse {

// Variant numbers are stored data (the definition cache keys lists by number + 1).
enum class Dialect : std::uint8_t { Rust = 0, Python = 1, TypeScript = 2, JavaScript = 3, Go = 4, C = 5 };

inline constexpr Dialect kDialectos[] = {Dialect::Rust,       Dialect::Python, Dialect::TypeScript,
                                         Dialect::JavaScript, Dialect::Go,     Dialect::C};

std::string_view nombre(Dialect d);  // "Rust", "Python", ...
const TSLanguage* gramatica(Dialect d);

enum class ParseError : std::uint8_t { Lenguaje, SinArbol };
std::string_view texto(ParseError e);  // the error's display text

using Resultado = std::expected<ast::SemanticNode, ParseError>;

// Extension without its dot, compared case-insensitively (ASCII).
std::optional<Dialect> detect_by_extension(std::string_view extension);
// The interpreter named on a "#!" first line.
std::optional<Dialect> detect_by_shebang(std::string_view text);
// Marker lines counted per language; ties broken by trial parses (error ratio <= 0.05).
std::optional<Dialect> detect_by_content(std::string_view text);

// One fresh parse of the whole source. Syntax errors are not failures (they show as
// "ERROR" and missing-token nodes). Sources of 4 GiB or more are refused with SinArbol:
// spans are 32-bit.
Resultado parse_with(const TSLanguage* grammar, std::span<const std::uint8_t> source);
Resultado parse_with(const TSLanguage* grammar, std::string_view source);

Resultado rust(std::string_view source);
Resultado python(std::string_view source);
Resultado typescript(std::string_view source);
Resultado javascript(std::string_view source);
Resultado go(std::string_view source);
Resultado c(std::string_view source);

Resultado parse(Dialect d, std::string_view source);

// True when the source parses with no ERROR node and no missing token anywhere.
bool bien_formado(Dialect d, std::string_view source);

struct DefinitionSpan {
  std::string nombre;
  std::uint32_t inicio = 0;  // the whole definition node, not its name
  std::uint32_t fin = 0;
  bool operator==(const DefinitionSpan&) const = default;
};

// A parse with what its tree leaves out. Where the grammar cannot go on, the runtime may
// set the rest aside as "extra" error regions, and the tree drops extras with what they
// hold (the text stays as trivia): a file can lose most of its definitions that way. The
// well-formed definitions found inside those regions come beside the tree, as subtrees
// built like the tree's own nodes without a field (a top-level definition hashes as it
// would in a tree that parsed).
// A definition is rescued only when it holds no error, and nothing but white space,
// comments, directive lines or the end of another construct (";", "{", "}") stands
// before it, so its name and byte range are the real definition's, never a fragment of
// one. In C, a file whose parse has errors is parsed again twice: with one branch of each
// conditional kept (con_una_rama), then with the conditional lines blanked
// (sin_condicionales); the whole definitions found there that the first parse lacks are
// rescued too (recolectar_de_otra_lectura). One from the one-branch text carries the
// lines set aside inside it as leaves of kind kTextoCondicional (in its body when they
// lie there), so that a change in a branch not kept still changes its hashes.
// `regiones` counts the error regions dropped; `sin_rescate` those of them where what the
// rescued definitions leave holds a "(" or "{" (a stray brace or a lone keyword names
// nothing): where it is not 0, the file's definitions could not all be read, and
// `incompleta` says so.
struct ParseRescatado {
  ast::SemanticNode arbol;
  std::vector<ast::SemanticNode> rescatadas;  // in document order, none inside another
  std::uint32_t regiones = 0;
  std::uint32_t sin_rescate = 0;
  bool incompleta() const { return sin_rescate > 0; }
};
std::expected<ParseRescatado, ParseError> parse_rescatando(Dialect d, std::string_view source);

// A byte range [first, second).
using Tramo = std::pair<std::uint32_t, std::uint32_t>;

// The worker of parse_rescatando: the definition nodes it rescues below `raiz` (a node
// of a tree parsed from `source`), and the counts of dropped regions (their ranges
// appended to `caidas` when given).
void recolectar_rescatables(TSNode raiz, std::string_view source, std::vector<TSNode>& out,
                            std::uint32_t& regiones, std::uint32_t& sin_rescate,
                            std::vector<Tramo>* caidas = nullptr);

// C: `source` with its conditional directive lines (#if, #ifdef, #ifndef, #elif, #else,
// #endif, with their continuation lines) blanked to spaces, so offsets stay; the ranges
// blanked are appended to `tapadas`. Conditionals that split a brace between branches
// are what most often throws the C grammar off for the rest of a file.
std::string sin_condicionales(std::string_view source, std::vector<Tramo>& tapadas);

// C: `source` with one branch of each conditional kept, as if compiled: the first,
// except that a branch under "#if 0" or "#elif 0" gives way to the next one. The
// directive lines and every line of the other branches are blanked to spaces (offsets
// stay); the ranges blanked are appended to `tapadas`, a run of lines as one range (the
// line breaks inside it stay). A brace a conditional splits between its branches then
// stays balanced. A macro a kept branch assumed defined or not, or a kept "#define" or
// "#undef" settled, decides the later conditionals that test only it ("#ifdef X",
// "#if !defined(X)"); "__cplusplus" is not defined.
std::string con_una_rama(std::string_view source, std::vector<Tramo>& tapadas);

// The kind of the leaves that carry the text a one-branch parse set aside.
inline constexpr std::string_view kTextoCondicional = "texto_condicional";

// The further workers of parse_rescatando (C): in `raiz_otra`, the parse of `otro`
// (`source` with the ranges `tapadas` blanked), the definitions that would be rescued
// there, that hold no blanked range unless `con_tapadas`, and that overlap no whole
// definition node of the plain parse (`raiz`), none of its `rescatadas`, none of
// `ya_tomadas`, and no broken definition node of `raiz` unless they lie inside it past its
// start (the recovery let it swallow what follows).
void recolectar_de_otra_lectura(TSNode raiz, const std::vector<TSNode>& rescatadas, TSNode raiz_otra,
                                std::string_view otro, const std::vector<Tramo>& tapadas, bool con_tapadas,
                                const std::vector<Tramo>& ya_tomadas, std::vector<TSNode>& out);
// recolectar_de_otra_lectura of the blanked text, holding no blanked line.
void recolectar_sin_condicionales(TSNode raiz, const std::vector<TSNode>& rescatadas, TSNode raiz_tapada,
                                  std::string_view tapado, const std::vector<Tramo>& tapadas,
                                  std::vector<TSNode>& out);

// Appends to `def` (built from a one-branch text whose blanked ranges are `tapadas`) the
// original text of those ranges inside it, as one kTextoCondicional leaf in its "body"
// child for those within it and one in `def` for the rest.
void anotar_tapadas(ast::SemanticNode& def, std::string_view source, const std::vector<Tramo>& tapadas);

// Named definitions in document order (parents before children); empty when parsing fails.
std::vector<DefinitionSpan> spans_definiciones(Dialect d, std::string_view source);

// The worker of spans_definiciones: appends the spans found under `node` (a node of a
// tree parsed from `source`), walking a tree cursor.
void recolectar_spans(TSNode node, std::string_view source, std::vector<DefinitionSpan>& out);

// Adds every node of the tree to `total` and every "ERROR" node to `errores`.
void walk_count(TSNode node, std::uint64_t& errores, std::uint64_t& total);

}  // namespace corla_core::parse
