#pragma once
// The rule sets' walkers (internal header). Each `feed` writes the node's header, then
// either a construct's special form or the generic form.

#include <string_view>

#include "corla_core/alpha.hpp"

namespace corla_core::alpha {

using N = ast::SemanticNode;

inline bool es(const N& n, std::string_view kind) { return n.kind == kind; }
inline bool en_campo(const N& n, std::string_view field) { return n.field && *n.field == field; }
inline std::uint64_t cuenta(const N& n) { return n.children.size(); }
// Construct prefix after the header: 0x00 in place of the text part, then the count.
inline void prefijo(Flujo& f, const N& n) {
  f.u8(0);
  f.u64(cuenta(n));
}
// Appends copies of `names` to the scope, feeds via `fn`, then removes them.
template <class F>
void con_nombres(Scope& scope, const Scope& names, F&& fn) {
  std::size_t base = scope.size();
  scope.insert(scope.end(), names.begin(), names.end());
  fn();
  scope.resize(base);
}

namespace rust {
void feed(Flujo& f, const N& n, Scope& scope);
void feed_pattern(Flujo& f, const N& p);
void feed_as_literal(Flujo& f, const N& n);
void feed_let_condition(Flujo& f, const N& n, Scope& scope);
bool is_binder_identifier(const N& n);
void collect_pattern_binders(const N& n, Scope& names);
void collect_let_condition_binders(const N& n, Scope& names);
}  // namespace rust

namespace ecmascript {
void feed(Flujo& f, const N& n, Scope& scope);
void feed_var_decl(Flujo& f, const N& d, Scope& scope);
void feed_formal_params(Flujo& f, const N& p, Scope& scope);
void collect_var_decl_binders(const std::vector<N>& children, Scope& names);
void collect_formal_param_binders(const std::vector<N>& children, Scope& names);
}  // namespace ecmascript

namespace python {
void feed(Flujo& f, const N& n, Scope& scope);
void feed_params(Flujo& f, const N& p, Scope& scope);
void feed_as_literal(Flujo& f, const N& n);
void feed_target_as_binders(Flujo& f, const N& t);
void collect_param_binders(const std::vector<N>& children, Scope& names);
void collect_target_binders(const N& t, Scope& names);
void collect_as_pattern_targets(const N& n, Scope& names);
}  // namespace python

namespace go {
void feed(Flujo& f, const N& n, Scope& scope);
void feed_short_var_decl(Flujo& f, const N& d, Scope& scope);
void feed_short_var_left(Flujo& f, const N& l);
void feed_range_clause(Flujo& f, const N& r, Scope& scope);
void collect_short_var_binders(const std::vector<N>& children, Scope& names);
}  // namespace go

namespace c {
void feed(Flujo& f, const N& n, Scope& scope);
void feed_declaracion(Flujo& f, const N& d, Scope& scope);
void feed_declarador_binder(Flujo& f, const N& d, Scope& scope);
void nombre_declarado(const N& d, Scope& names);
void binders_de_declaracion(const std::vector<N>& children, Scope& names);
}  // namespace c

}  // namespace corla_core::alpha
