// Alpha rules for Go: short variable declarations in blocks and if initializers,
// for and range loops, function parameters.
#include "alpha_reglas.hpp"

namespace corla_core::alpha::go {

using common::emit_binder_node;
using common::emit_identifier_ref;
using common::emit_leaf_marker;
using common::push_identifier_name;
using common::write_kind_and_field;

void feed_short_var_left(Flujo& f, const N& l) {
  write_kind_and_field(f, l);
  prefijo(f, l);
  for (const auto& c : l.children) {
    if (es(c, "identifier")) {
      emit_binder_node(f, c);
    } else {
      emit_leaf_marker(f, c);
      f.u64(cuenta(c));
    }
  }
}

void feed_short_var_decl(Flujo& f, const N& d, Scope& scope) {
  write_kind_and_field(f, d);
  prefijo(f, d);
  for (const auto& c : d.children) {
    if (en_campo(c, "left")) feed_short_var_left(f, c);
    else feed(f, c, scope);
  }
}

void collect_short_var_binders(const std::vector<N>& children, Scope& names) {
  for (const auto& l : children) {
    if (!en_campo(l, "left")) continue;
    for (const auto& c : l.children)
      if (es(c, "identifier")) push_identifier_name(c, names);
  }
}

void feed_range_clause(Flujo& f, const N& r, Scope& scope) {
  prefijo(f, r);
  for (const auto& c : r.children) {
    if (en_campo(c, "left")) feed_short_var_left(f, c);
    else feed(f, c, scope);
  }
}

namespace {

void feed_block(Flujo& f, const N& n, Scope& scope) {
  prefijo(f, n);
  std::size_t base = scope.size();
  for (const auto& c : n.children) {
    if (es(c, "short_var_declaration")) {
      feed_short_var_decl(f, c, scope);
      collect_short_var_binders(c.children, scope);
    } else {
      feed(f, c, scope);
    }
  }
  scope.resize(base);
}

void feed_if(Flujo& f, const N& n, Scope& scope) {
  prefijo(f, n);
  std::size_t base = scope.size();
  for (const auto& c : n.children) {
    feed(f, c, scope);
    if (en_campo(c, "initializer") && es(c, "short_var_declaration"))
      collect_short_var_binders(c.children, scope);
  }
  scope.resize(base);
}

void feed_for(Flujo& f, const N& n, Scope& scope) {
  Scope names;
  for (const auto& c : n.children) {
    if (es(c, "for_clause")) {
      for (const auto& i : c.children)
        if (en_campo(i, "initializer") && es(i, "short_var_declaration"))
          collect_short_var_binders(i.children, names);
    } else if (es(c, "range_clause")) {
      for (const auto& l : c.children) {
        if (!en_campo(l, "left")) continue;
        for (const auto& id : l.children)
          if (es(id, "identifier")) push_identifier_name(id, names);
      }
    }
  }
  prefijo(f, n);
  for (const auto& c : n.children) {
    if (en_campo(c, "body")) con_nombres(scope, names, [&] { feed(f, c, scope); });
    else feed(f, c, scope);
  }
}

void feed_function(Flujo& f, const N& n, Scope& scope) {
  Scope names;
  for (const auto& p : n.children) {
    if (!en_campo(p, "parameters")) continue;
    for (const auto& d : p.children) {
      if (!es(d, "parameter_declaration")) continue;
      for (const auto& id : d.children)
        if (en_campo(id, "name") && es(id, "identifier")) push_identifier_name(id, names);
    }
  }
  prefijo(f, n);
  for (const auto& c : n.children) {
    if (en_campo(c, "parameters")) {
      write_kind_and_field(f, c);
      prefijo(f, c);
      for (const auto& d : c.children) {
        if (!es(d, "parameter_declaration")) {
          feed(f, d, scope);
          continue;
        }
        write_kind_and_field(f, d);
        prefijo(f, d);
        for (const auto& e : d.children) {
          if (en_campo(e, "name") && es(e, "identifier")) emit_binder_node(f, e);
          else feed(f, e, scope);
        }
      }
    } else if (en_campo(c, "body")) {
      con_nombres(scope, names, [&] { feed(f, c, scope); });
    } else {
      feed(f, c, scope);
    }
  }
}

}  // namespace

void feed(Flujo& f, const N& n, Scope& scope) {
  write_kind_and_field(f, n);
  const std::string& k = n.kind;
  if (k == "block") {
    feed_block(f, n, scope);
  } else if (k == "if_statement") {
    feed_if(f, n, scope);
  } else if (k == "for_statement") {
    feed_for(f, n, scope);
  } else if (k == "func_literal" || k == "function_declaration" || k == "method_declaration") {
    feed_function(f, n, scope);
  } else if (k == "range_clause") {
    feed_range_clause(f, n, scope);
  } else if (k == "short_var_declaration") {
    feed_short_var_decl(f, n, scope);  // the header again, then the declaration form
  } else if (k == "identifier") {
    emit_identifier_ref(f, n, scope);
  } else {
    emit_leaf_marker(f, n);
    f.u64(cuenta(n));
    for (const auto& c : n.children) feed(f, c, scope);
  }
}

}  // namespace corla_core::alpha::go
