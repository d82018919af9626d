#pragma once
// The named definitions of one source file (functions, methods, types, modules,
// constants, macros...) with three hashes that tell whether and how each changed, a
// public flag and a normalised text; and which definitions use a given name.
// Threads: pure functions of their inputs; files can be processed on several threads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corla_core/ast.hpp"
#include "corla_core/cas.hpp"
#include "corla_core/parse.hpp"
#include "format/codec.hpp"

namespace corla_index {

struct DefIndexada {
  corla_core::cas::ContentHash hash;             // content hash of the definition node
  corla_core::cas::ContentHash hash_alpha;       // alpha hash with function names blanked
  corla_core::cas::ContentHash hash_sin_cuerpo;  // content hash without "body" children
  bool publica = false;
  std::string nombre;
  std::string ruta;
  std::string texto;  // the definition's tokens joined by single spaces

  bool operator==(const DefIndexada&) const = default;
};

// Field order: the three hashes raw, the flag as one byte, then the three strings.
void encode(codec::Writer& w, const DefIndexada& d);
codec::Status decode(codec::Reader& r, DefIndexada& d);

// Definitions whose subtree is deeper than this are skipped (the alpha walkers recurse
// once per level and run on a thread whose stack is sized for the definition's depth);
// the rest of the file is still extracted. Reference search walks iteratively.
inline constexpr std::size_t kProfundidadMaxima = 50000;

// What one extraction gives: the definitions, and how many were skipped for depth. A list
// with skipped definitions is incomplete and must not be cached as the file's list.
// `incompleta`: the parse has errors its rescue could not cover
// (parse::ParseRescatado::incompleta), so the file's definitions could not all be read;
// that is the file's own content, cached with its list.
struct Extraccion {
  std::vector<DefIndexada> defs;
  std::size_t omitidas = 0;
  bool incompleta = false;
};

// Parses `source` and collects its definitions in document order (containers before
// what they contain), those the parse rescued from dropped error regions included
// (parse::parse_rescatando). A parse failure gives the empty list. A definition deeper than
// `profundidad_maxima` levels is left out and counted; the ones inside it are kept.
// Content hashes are computed once per node; body-less hashes come from the cached
// child hashes.
Extraccion extraer(corla_core::parse::Dialect d, std::string_view ruta, std::string_view source,
                   std::size_t profundidad_maxima = kProfundidadMaxima);

class MemoDefiniciones;
// The same result, with each definition's alpha hash, text and public flag taken from
// `memo` when it holds them and kept there otherwise (memo_definiciones.hpp).
Extraccion extraer(corla_core::parse::Dialect d, std::string_view ruta, std::string_view source,
                   MemoDefiniciones& memo, std::size_t profundidad_maxima = kProfundidadMaxima);

// extraer's list alone.
std::vector<DefIndexada> extraer_definiciones(corla_core::parse::Dialect d, std::string_view ruta,
                                              std::string_view source);

// The straightforward collector over an already built tree (every hash recomputed per
// definition, names blanked on a copy).
void recolectar(corla_core::parse::Dialect d, const corla_core::ast::SemanticNode& node,
                std::string_view ruta, std::vector<DefIndexada>& out);
// The same over a parse and its rescued definitions, in document order; same result as
// extraer_definiciones.
void recolectar(corla_core::parse::Dialect d, const corla_core::parse::ParseRescatado& p,
                std::string_view ruta, std::vector<DefIndexada>& out);

// The name of a definition node, or none for other kinds or when no name is found.
std::optional<std::string> nombre_de(const corla_core::ast::SemanticNode& node);

// True for the kinds that get a body-less hash and take part in reference search.
bool es_funcional(std::string_view kind);

// The public flag of a definition node.
bool es_publica(const corla_core::ast::SemanticNode& node);

// Names of the function-like definitions of the file whose subtree uses `nombre` as an
// identifier (a definition of that very name is never listed); empty on parse failure.
std::vector<std::string> definiciones_que_referencian(corla_core::parse::Dialect d,
                                                      std::string_view source,
                                                      std::string_view nombre);
void recolectar_referencias(const corla_core::ast::SemanticNode& node, std::string_view nombre,
                            std::vector<std::string>& out);
bool referencia_a(const corla_core::ast::SemanticNode& node, std::string_view nombre);

}  // namespace corla_index
