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

// ---- shapes every rule set shares ----
// The lambdas passed in hold each language's own rules; these only fix the order of the
// bytes and of the scope changes.

// A rule set's `feed`.
using Alimentador = void (*)(Flujo& f, const N& n, Scope& scope);

// The generic form after the header: text part, count, every child fed.
inline void generica(Flujo& f, const N& n, Scope& scope, Alimentador feed) {
  common::emit_leaf_marker(f, n);
  f.u64(cuenta(n));
  for (const auto& c : n.children) feed(f, c, scope);
}

// A construct form, header included: each child goes to `hijo`.
template <class H>
void construccion(Flujo& f, const N& n, H&& hijo) {
  common::write_kind_and_field(f, n);
  prefijo(f, n);
  for (const auto& c : n.children) hijo(c);
}

// Names visible only inside region children (header already written): each child that
// `es_region` picks is fed with copies of `names` appended; the others go to `otro`.
template <class R, class O>
void con_region(Flujo& f, const N& n, Scope& scope, const Scope& names, Alimentador feed,
                R&& es_region, O&& otro) {
  prefijo(f, n);
  for (const auto& c : n.children) {
    if (es_region(c)) con_nombres(scope, names, [&] { feed(f, c, scope); });
    else otro(c);
  }
}

// Names visible to every child (header already written): `declarar` appends them to the
// scope first, then each child goes to `hijo`; the scope is cut back on leaving.
template <class D, class H>
void con_todos(Flujo& f, const N& n, Scope& scope, D&& declarar, H&& hijo) {
  std::size_t base = scope.size();
  declarar();
  prefijo(f, n);
  for (const auto& c : n.children) hijo(c);
  scope.resize(base);
}

// Sequential names, as in a block (header already written): each child goes to `hijo`,
// then `declarar` appends what it binds, visible to the children after it; the scope is
// cut back on leaving.
template <class H, class D>
void secuencial(Flujo& f, const N& n, Scope& scope, H&& hijo, D&& declarar) {
  prefijo(f, n);
  std::size_t base = scope.size();
  for (const auto& c : n.children) {
    hijo(c);
    declarar(c);
  }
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
