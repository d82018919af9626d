// Alpha rules for JavaScript and TypeScript (one rule set): block-scoped declarations,
// for loops, catch clauses, arrow and ordinary functions.
#include "alpha_reglas.hpp"

namespace corla_core::alpha::ecmascript {

using common::emit_binder_node;
using common::emit_identifier_ref;
using common::push_identifier_name;
using common::write_kind_and_field;

namespace {
// Writes a JavaScript or TypeScript tree as bytes that do not depend on the local names these
// rules recognise. feed writes a node's header and chooses a form; blocks and for loops extend the
// scope child by child, while functions, arrows, for-in loops and catch clauses gather their names
// first and expose them in the body. The collect functions fill the Scope and the matching feed
// functions write the binders, so a change to what one accepts needs the same change in the other.
// Scope entries added for a construct are removed when it ends.
bool es_declaracion(const N& n) { return es(n, "lexical_declaration") || es(n, "variable_declaration"); }
// Looks at direct children only and returns null when none is an identifier.
const N* primer_identificador(const N& n) {
  for (const auto& c : n.children)
    if (es(c, "identifier")) return &c;
  return nullptr;
}
}  // namespace

// Takes plain identifiers only. A destructuring pattern in the name field adds nothing here, and
// feed_var_decl passes it to feed, so both sides treat it alike.
void collect_var_decl_binders(const std::vector<N>& children, Scope& names) {
  for (const auto& d : children) {
    if (!es(d, "variable_declarator")) continue;
    for (const auto& e : d.children)
      if (en_campo(e, "name") && es(e, "identifier")) push_identifier_name(e, names);
  }
}

// Order matters: `(a, b)` appends a and then b, so directly in the body b is written as 0 and a as
// 1. Kinds not listed here add no name and are fed as ordinary nodes by feed_formal_params.
void collect_formal_param_binders(const std::vector<N>& children, Scope& names) {
  for (const auto& q : children) {
    if (es(q, "identifier")) {
      push_identifier_name(q, names);
    } else if (es(q, "rest_pattern") || es(q, "rest_parameter") || es(q, "required_parameter") ||
               es(q, "optional_parameter")) {
      if (const N* id = primer_identificador(q)) push_identifier_name(*id, names);
    }
  }
}

// Writes the declaration without touching the scope, so initial values are resolved against the
// names known before it.
void feed_var_decl(Flujo& f, const N& d, Scope& scope) {
  construccion(f, d, [&](const N& c) {
    if (!es(c, "variable_declarator")) {
      feed(f, c, scope);
      return;
    }
    construccion(f, c, [&](const N& e) {
      // Both tests are needed: a value can be an identifier too, and it must remain a use.
      if (en_campo(e, "name") && es(e, "identifier")) emit_binder_node(f, e);
      else feed(f, e, scope);
    });
  });
}

void feed_formal_params(Flujo& f, const N& p, Scope& scope) {
  construccion(f, p, [&](const N& q) {
    if (es(q, "identifier")) {
      emit_binder_node(f, q);
    } else if (es(q, "rest_pattern") || es(q, "rest_parameter")) {
      construccion(f, q, [&](const N& c) {
        if (es(c, "identifier")) emit_binder_node(f, c);
        else feed(f, c, scope);
      });
    } else if (es(q, "required_parameter") || es(q, "optional_parameter")) {
      const N* id = primer_identificador(q);
      construccion(f, q, [&](const N& c) {
        // Compares addresses, not kinds, so that only the first identifier binds. In a parameter
        // `a = b`, a becomes a binder and b stays a use.
        if (&c == id) emit_binder_node(f, c);
        else feed(f, c, scope);
      });
    } else {
      feed(f, q, scope);
    }
  });
}

namespace {

bool es_region(const N& c) { return en_campo(c, "body"); }

void feed_statement_block(Flujo& f, const N& n, Scope& scope) {
  secuencial(
      f, n, scope,
      [&](const N& c) {
        // Calls feed_var_decl directly. Going through feed would write the header a second time
        // and so change the hash of blocks that hold declarations.
        if (es_declaracion(c)) feed_var_decl(f, c, scope);
        else feed(f, c, scope);
      },
      [&](const N& c) {
        if (es_declaracion(c)) collect_var_decl_binders(c.children, scope);
      });
}

// With `let i = 0` as initializer, i is appended after that child and is visible to the condition,
// the increment and the body.
void feed_for_statement(Flujo& f, const N& n, Scope& scope) {
  secuencial(
      f, n, scope, [&](const N& c) { feed(f, c, scope); },
      [&](const N& c) {
        // An initializer that is a plain expression declares nothing, so its names stay uses.
        if (en_campo(c, "initializer") && es_declaracion(c)) collect_var_decl_binders(c.children, scope);
      });
}

// for-in and catch: one identifier in `campo` binds in the body.
void feed_identificador_en_cuerpo(Flujo& f, const N& n, Scope& scope, std::string_view campo) {
  auto es_binder = [&](const N& c) { return en_campo(c, campo) && es(c, "identifier"); };
  // Collected before anything is written, because con_region needs the full list when it reaches
  // the body. In `for (const k in o)` the object o is resolved without k, and k is 0 directly in
  // the body.
  Scope names;
  for (const auto& c : n.children)
    if (es_binder(c)) push_identifier_name(c, names);
  con_region(f, n, scope, names, feed, es_region, [&](const N& c) {
    if (es_binder(c)) emit_binder_node(f, c);
    else feed(f, c, scope);
  });
}

void feed_arrow(Flujo& f, const N& n, Scope& scope) {
  Scope names;
  for (const auto& c : n.children) {
    // An arrow without parentheses has a single "parameter", otherwise a "parameters" list. Thus
    // `x => x` and `(x) => x` both write the x in the body as 0, though their parameter parts
    // differ.
    if (en_campo(c, "parameter") && es(c, "identifier")) push_identifier_name(c, names);
    else if (en_campo(c, "parameters")) collect_formal_param_binders(c.children, names);
  }
  con_region(f, n, scope, names, feed, es_region, [&](const N& c) {
    if (en_campo(c, "parameter") && es(c, "identifier")) emit_binder_node(f, c);
    else if (en_campo(c, "parameters")) feed_formal_params(f, c, scope);
    else feed(f, c, scope);
  });
}

void feed_function(Flujo& f, const N& n, Scope& scope) {
  Scope names;
  for (const auto& c : n.children)
    if (en_campo(c, "parameters")) collect_formal_param_binders(c.children, names);
  // The function's own name and anything else outside the body see the outer scope; default values
  // inside the parameter list do too.
  con_region(f, n, scope, names, feed, es_region, [&](const N& c) {
    if (en_campo(c, "parameters")) feed_formal_params(f, c, scope);
    else feed(f, c, scope);
  });
}

}  // namespace

// The header is written before the choice of form, so the helpers built on secuencial and
// con_region must not write it again.
void feed(Flujo& f, const N& n, Scope& scope) {
  write_kind_and_field(f, n);
  std::string_view k = n.kind;
  if (k == "statement_block") {
    feed_statement_block(f, n, scope);
  } else if (k == "for_statement") {
    feed_for_statement(f, n, scope);
  } else if (k == "for_in_statement") {
    feed_identificador_en_cuerpo(f, n, scope, "left");
  } else if (k == "catch_clause") {
    feed_identificador_en_cuerpo(f, n, scope, "parameter");
  } else if (k == "arrow_function") {
    feed_arrow(f, n, scope);
  } else if (k == "function_declaration" || k == "function_expression" || k == "generator_function" ||
             k == "generator_function_declaration" || k == "method_definition") {
    feed_function(f, n, scope);
  } else if (k == "lexical_declaration" || k == "variable_declaration") {
    feed_var_decl(f, n, scope);  // the header again, then the declaration form
  } else if (k == "identifier") {
    emit_identifier_ref(f, n, scope);
  } else {
    generica(f, n, scope, feed);
  }
}

}  // namespace corla_core::alpha::ecmascript
