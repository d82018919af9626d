// Alpha rules for C: declarations in compound statements and for loops, parameters of
// function definitions whose declarator is a function declarator.
#include "alpha_reglas.hpp"

namespace corla_core::alpha::c {

using common::emit_identifier_ref;
using common::push_identifier_name;
using common::write_kind_and_field;

// Writes a C syntax tree as bytes in which a declared name becomes an anonymous binder mark and a
// use of it becomes a distance into the scope, so renaming a local leaves the bytes unchanged.
// Control enters at feed, which writes the header and picks a form by kind. A declaring form has
// two halves, one that writes binders and one that collects names into the Scope, and both follow
// the field "declarator" down to the identifier. The halves must pick the same identifiers in the
// same order, since an index counts scope entries.
void feed_declarador_binder(Flujo& f, const N& d, Scope& scope) {
  if (es(d, "identifier")) {
    common::emit_binder_node(f, d);
    return;
  }
  // In `int a[n]` the nested declarator a becomes a binder, while n is fed as a use.
  construccion(f, d, [&](const N& c) {
    if (en_campo(c, "declarator")) feed_declarador_binder(f, c, scope);
    else feed(f, c, scope);
  });
}

namespace {
// Children in the field "declarator" declare; the others are fed.
void feed_con_declaradores(Flujo& f, const N& n, Scope& scope) {
  construccion(f, n, [&](const N& c) {
    if (en_campo(c, "declarator")) feed_declarador_binder(f, c, scope);
    else feed(f, c, scope);
  });
}
}  // namespace

// Callers must come here for a declaration: feed has no case for it and would write the plain
// form, with the declared names as uses. The scope is left alone; binders_de_declaracion extends
// it once the whole declaration is written.
void feed_declaracion(Flujo& f, const N& d, Scope& scope) {
  construccion(f, d, [&](const N& c) {
    if (!en_campo(c, "declarator")) feed(f, c, scope);
    else if (es(c, "init_declarator")) feed_con_declaradores(f, c, scope);
    else feed_declarador_binder(f, c, scope);
  });
}

void nombre_declarado(const N& d, Scope& names) {
  if (es(d, "identifier")) {
    push_identifier_name(d, names);
    return;
  }
  for (const auto& c : d.children)
    if (en_campo(c, "declarator")) nombre_declarado(c, names);
}

void binders_de_declaracion(const std::vector<N>& children, Scope& names) {
  for (const auto& c : children) {
    if (!en_campo(c, "declarator")) continue;
    // The name sits one level deeper here, and the initial value beside it must not be collected.
    if (es(c, "init_declarator")) {
      for (const auto& e : c.children)
        if (en_campo(e, "declarator")) nombre_declarado(e, names);
    } else {
      nombre_declarado(c, names);
    }
  }
}

namespace {

// In a for statement, `int i = 0` makes i visible to the condition, the step and the body.
void feed_con_declaraciones(Flujo& f, const N& n, Scope& scope) {
  secuencial(
      f, n, scope,
      [&](const N& c) {
        if (es(c, "declaration")) feed_declaracion(f, c, scope);
        else feed(f, c, scope);
      },
      [&](const N& c) {
        if (es(c, "declaration")) binders_de_declaracion(c.children, scope);
      });
}

// Parameters of a function declarator: binders in the body only.
void feed_function_definition(Flujo& f, const N& n, Scope& scope) {
  // For `int f(int a, int b)` this becomes [a, b], so directly in the body b is written as 0 and a
  // as 1.
  Scope names;
  for (const auto& d : n.children) {
    if (!en_campo(d, "declarator")) continue;
    for (const auto& pl : d.children) {
      if (!es(pl, "parameter_list")) continue;
      for (const auto& pd : pl.children) {
        if (!es(pd, "parameter_declaration")) continue;
        for (const auto& x : pd.children)
          if (en_campo(x, "declarator")) nombre_declarado(x, names);
      }
    }
  }
  auto parametros = [&](const N& q) {
    construccion(f, q, [&](const N& pd) {
      if (es(pd, "parameter_declaration")) feed_con_declaradores(f, pd, scope);
      else feed(f, pd, scope);
    });
  };
  con_region(
      f, n, scope, names, feed, [](const N& c) { return en_campo(c, "body"); },
      [&](const N& c) {
        if (!en_campo(c, "declarator")) {
          feed(f, c, scope);
          return;
        }
        // The function's own name is fed here with the outer scope, so it is written as a use and
        // keeps its text when nothing binds it.
        construccion(f, c, [&](const N& q) {
          if (es(q, "parameter_list")) parametros(q);
          else feed(f, q, scope);
        });
      });
}

}  // namespace

void feed(Flujo& f, const N& n, Scope& scope) {
  write_kind_and_field(f, n);
  std::string_view k = n.kind;
  if (k == "compound_statement" || k == "for_statement") {
    feed_con_declaraciones(f, n, scope);
  } else if (k == "function_definition") {
    feed_function_definition(f, n, scope);
  } else if (k == "identifier") {
    emit_identifier_ref(f, n, scope);
  } else {
    generica(f, n, scope, feed);
  }
}

}  // namespace corla_core::alpha::c
