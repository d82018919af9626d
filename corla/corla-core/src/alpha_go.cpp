// Alpha rules for Go: short variable declarations in blocks and if initializers,
// for and range loops, function parameters.
#include "alpha_reglas.hpp"

namespace corla_core::alpha::go {

using common::emit_binder_node;
using common::emit_identifier_ref;
using common::emit_leaf_marker;
using common::push_identifier_name;
using common::write_kind_and_field;

// Turns a Go tree into bytes where names declared by short variable declarations, range clauses
// and function parameters are replaced by binder marks and scope distances. feed writes each
// header and picks the form. Blocks and if statements append names as they go, while for loops and
// functions collect them beforehand and add them around the body. The collect functions and the
// writers both look for identifiers under the field "left" or among named parameters, and they
// must keep agreeing on which ones count and in what order.
void feed_short_var_left(Flujo& f, const N& l) {
  construccion(f, l, [&](const N& c) {
    if (es(c, "identifier")) {
      emit_binder_node(f, c);
    } else {
      emit_leaf_marker(f, c);
      f.u64(cuenta(c));
    }
  });
}

// The right side is fed with the scope as it was before the declaration. In `x := x + 1` the x on
// the right therefore refers to an outer x, or is free if there is none.
void feed_short_var_decl(Flujo& f, const N& d, Scope& scope) {
  construccion(f, d, [&](const N& c) {
    if (en_campo(c, "left")) feed_short_var_left(f, c);
    else feed(f, c, scope);
  });
}

// For `a, b := f()` this appends a and then b, so right after it b is written as 0 and a as 1. It
// also takes the children of a range clause, which uses the same field.
void collect_short_var_binders(const std::vector<N>& children, Scope& names) {
  for (const auto& l : children) {
    if (!en_campo(l, "left")) continue;
    for (const auto& c : l.children)
      if (es(c, "identifier")) push_identifier_name(c, names);
  }
}

// Called once feed has written the header, so it starts at the prefix; feed_short_var_left writes
// a header of its own for the left list.
void feed_range_clause(Flujo& f, const N& r, Scope& scope) {
  prefijo(f, r);
  for (const auto& c : r.children) {
    if (en_campo(c, "left")) feed_short_var_left(f, c);
    else feed(f, c, scope);
  }
}

namespace {

bool es_declaracion_corta(const N& n) { return es(n, "short_var_declaration"); }

void feed_block(Flujo& f, const N& n, Scope& scope) {
  secuencial(
      f, n, scope,
      [&](const N& c) {
        // Goes past feed on purpose, since that route writes the declaration's header twice.
        if (es_declaracion_corta(c)) feed_short_var_decl(f, c, scope);
        else feed(f, c, scope);
      },
      [&](const N& c) {
        if (es_declaracion_corta(c)) collect_short_var_binders(c.children, scope);
      });
}

// In `if v := f(); v > 0 { } else { }` v is appended after the initializer, so the condition and
// both branches see it. It is gone after the statement.
void feed_if(Flujo& f, const N& n, Scope& scope) {
  secuencial(
      f, n, scope, [&](const N& c) { feed(f, c, scope); },
      [&](const N& c) {
        if (en_campo(c, "initializer") && es_declaracion_corta(c))
          collect_short_var_binders(c.children, scope);
      });
}

void feed_for(Flujo& f, const N& n, Scope& scope) {
  Scope names;
  for (const auto& c : n.children) {
    if (es(c, "for_clause")) {
      for (const auto& i : c.children)
        if (en_campo(i, "initializer") && es_declaracion_corta(i))
          collect_short_var_binders(i.children, names);
    } else if (es(c, "range_clause")) {
      // For `k, v := range m` the body sees v as 0 and k as 1, while m is resolved without either.
      collect_short_var_binders(c.children, names);
    }
  }
  con_region(
      f, n, scope, names, feed, [](const N& c) { return en_campo(c, "body"); },
      [&](const N& c) { feed(f, c, scope); });
}

bool es_parametro_nombrado(const N& n) { return en_campo(n, "name") && es(n, "identifier"); }

// One declaration may hold several names: `a, b int` adds both, in source order. Parameters
// without a name add nothing.
void feed_function(Flujo& f, const N& n, Scope& scope) {
  Scope names;
  for (const auto& p : n.children) {
    if (!en_campo(p, "parameters")) continue;
    for (const auto& d : p.children) {
      if (!es(d, "parameter_declaration")) continue;
      for (const auto& id : d.children)
        if (es_parametro_nombrado(id)) push_identifier_name(id, names);
    }
  }
  // Only the names become binders; the type is fed as usual, so changing it changes the bytes.
  auto declaracion = [&](const N& d) {
    construccion(f, d, [&](const N& e) {
      if (es_parametro_nombrado(e)) emit_binder_node(f, e);
      else feed(f, e, scope);
    });
  };
  // The body alone sees the parameters. The function's name and its result are fed with the outer
  // scope.
  con_region(
      f, n, scope, names, feed, [](const N& c) { return en_campo(c, "body"); },
      [&](const N& c) {
        if (!en_campo(c, "parameters")) {
          feed(f, c, scope);
          return;
        }
        construccion(f, c, [&](const N& d) {
          if (es(d, "parameter_declaration")) declaracion(d);
          else feed(f, d, scope);
        });
      });
}

}  // namespace

// The kinds tested here are the ones with special treatment; anything else takes the plain form
// and passes its children back to this function with the same scope.
void feed(Flujo& f, const N& n, Scope& scope) {
  write_kind_and_field(f, n);
  std::string_view k = n.kind;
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
    generica(f, n, scope, feed);
  }
}

}  // namespace corla_core::alpha::go
