// Alpha rules for Python: function and lambda parameters, for-loop and comprehension
// targets, with-statement targets.
#include "alpha_reglas.hpp"

namespace corla_core::alpha::python {

using common::emit_binder_body;
using common::emit_binder_node;
using common::emit_identifier_ref;
using common::emit_leaf_marker;
using common::push_identifier_name;
using common::write_kind_and_field;

// Encodes a Python tree so that renaming a parameter, loop target, comprehension target or with
// target does not alter the bytes, while free names and function names keep their spelling. feed
// writes the header and selects the form for the kind. Each form collects names into a Scope with
// a collect function and writes the same identifiers as binder marks with the matching feed
// function. Most forms expose the names in the body alone; comprehensions expose them to every
// child. Plain assignments have no case of their own, so their targets are written as uses.
void feed_as_literal(Flujo& f, const N& n) { common::feed_plain(f, n); }

namespace {
// The parameter forms that hold further parts, such as a type or a default value, beside the name.
bool es_parametro_compuesto(const N& q) {
  return es(q, "typed_parameter") || es(q, "default_parameter") || es(q, "typed_default_parameter");
}
bool es_splat(const N& q) { return es(q, "list_splat_pattern") || es(q, "dictionary_splat_pattern"); }
const N* primer_identificador(const N& n) {
  for (const auto& c : n.children)
    if (es(c, "identifier")) return &c;
  return nullptr;
}
}  // namespace

// Walks a whole target, so `(a, (b, c))` yields three binder marks inside the tuple structure. A
// node that is neither a sequence nor an identifier keeps its text, but its children are still
// treated as targets.
void feed_target_as_binders(Flujo& f, const N& t) {
  write_kind_and_field(f, t);
  if (es(t, "tuple_pattern") || es(t, "pattern_list") || es(t, "list_pattern")) {
    prefijo(f, t);
  } else if (es(t, "identifier")) {
    emit_binder_body(f);
    return;
  } else {
    emit_leaf_marker(f, t);
    f.u64(cuenta(t));
  }
  for (const auto& c : t.children) feed_target_as_binders(f, c);
}

// Visits every descendant, as feed_target_as_binders does, and in the same left to right order.
// For `a, (b, c)` the names become [a, b, c], so c is 0 and a is 2.
void collect_target_binders(const N& t, Scope& names) {
  if (es(t, "identifier")) push_identifier_name(t, names);
  for (const auto& c : t.children) collect_target_binders(c, names);
}

// Searches downwards until it meets a target and then hands that subtree over whole, so the
// expression before `as` adds no names.
void collect_as_pattern_targets(const N& n, Scope& names) {
  if (es(n, "as_pattern_target")) {
    collect_target_binders(n, names);
    return;
  }
  for (const auto& c : n.children) collect_as_pattern_targets(c, names);
}

// A compound or starred parameter adds just its first identifier, because later ones can be a type
// or a default value.
void collect_param_binders(const std::vector<N>& children, Scope& names) {
  for (const auto& q : children) {
    if (es(q, "identifier")) {
      push_identifier_name(q, names);
    } else if (es_parametro_compuesto(q) || es_splat(q)) {
      if (const N* id = primer_identificador(q)) push_identifier_name(*id, names);
    }
  }
}

void feed_params(Flujo& f, const N& p, Scope& scope) {
  construccion(f, p, [&](const N& q) {
    if (es(q, "identifier")) {
      emit_binder_node(f, q);
    } else if (es_parametro_compuesto(q)) {
      const N* id = primer_identificador(q);
      construccion(f, q, [&](const N& c) {
        // The address test keeps a default value apart from the name: in `x=y`, x is a binder and
        // y a use.
        if (&c == id) emit_binder_node(f, c);
        else feed(f, c, scope);
      });
    } else if (es_splat(q)) {
      construccion(f, q, [&](const N& c) {
        if (es(c, "identifier")) emit_binder_node(f, c);
        else feed_as_literal(f, c);
      });
    } else {
      feed(f, q, scope);
    }
  });
}

namespace {

bool es_region(const N& c) { return en_campo(c, "body"); }

void names_of_parameters(const N& n, Scope& names) {
  for (const auto& c : n.children)
    if (en_campo(c, "parameters")) collect_param_binders(c.children, names);
}

// def and lambda: parameters bind in the body; a def's own name is a literal.
void feed_function(Flujo& f, const N& n, Scope& scope, bool con_nombre) {
  // names is filled before con_region starts writing, so the body can be fed with all parameters
  // at once.
  Scope names;
  names_of_parameters(n, names);
  con_region(f, n, scope, names, feed, es_region, [&](const N& c) {
    // A lambda has no name, hence the flag. The literal form keeps the name of a def as text even
    // where an outer binding has the same spelling.
    if (con_nombre && en_campo(c, "name")) feed_as_literal(f, c);
    else if (en_campo(c, "parameters")) feed_params(f, c, scope);
    else feed(f, c, scope);
  });
}

void feed_for(Flujo& f, const N& n, Scope& scope) {
  Scope names;
  for (const auto& c : n.children)
    if (en_campo(c, "left")) collect_target_binders(c, names);
  // The iterable is resolved without the targets: in `for x in x` the second x refers to an outer
  // x or is free.
  con_region(f, n, scope, names, feed, es_region, [&](const N& c) {
    if (en_campo(c, "left")) feed_target_as_binders(f, c);
    else feed(f, c, scope);
  });
}

void feed_with(Flujo& f, const N& n, Scope& scope) {
  Scope names;
  for (const auto& clause : n.children) {
    if (!es(clause, "with_clause")) continue;
    for (const auto& item : clause.children)
      if (es(item, "with_item")) collect_as_pattern_targets(item, names);
  }
  // The `as` targets need no handling here, as feed writes them as binders when it reaches
  // as_pattern_target.
  con_region(f, n, scope, names, feed, es_region, [&](const N& c) { feed(f, c, scope); });
}

// The result expression comes before the clauses that declare its names, so all targets are
// appended first. In `[y for x in a for y in x]` the scope gains [x, y]; the leading y is written
// as 0 and the last x as 1.
void feed_comprehension(Flujo& f, const N& n, Scope& scope) {
  con_todos(
      f, n, scope,
      [&] {
        for (const auto& clause : n.children) {
          if (!es(clause, "for_in_clause")) continue;
          for (const auto& c : clause.children)
            if (en_campo(c, "left")) collect_target_binders(c, scope);
        }
      },
      [&](const N& c) {
        if (!es(c, "for_in_clause")) {
          feed(f, c, scope);
          return;
        }
        // Only the left part becomes binders. The iterable is fed with every target already in
        // scope.
        construccion(f, c, [&](const N& g) {
          if (en_campo(g, "left")) feed_target_as_binders(f, g);
          else feed(f, g, scope);
        });
      });
}

}  // namespace

// Kinds not named here go to generica, which passes their children back with the scope unchanged.
void feed(Flujo& f, const N& n, Scope& scope) {
  write_kind_and_field(f, n);
  std::string_view k = n.kind;
  if (k == "function_definition") {
    feed_function(f, n, scope, true);
  } else if (k == "lambda") {
    feed_function(f, n, scope, false);
  } else if (k == "for_statement") {
    feed_for(f, n, scope);
  } else if (k == "with_statement") {
    feed_with(f, n, scope);
  } else if (k == "list_comprehension" || k == "set_comprehension" || k == "generator_expression" ||
             k == "dictionary_comprehension") {
    feed_comprehension(f, n, scope);
  } else if (k == "as_pattern_target") {
    feed_target_as_binders(f, n);  // the header again, then the target form
  } else if (k == "identifier") {
    emit_identifier_ref(f, n, scope);
  } else {
    generica(f, n, scope, feed);
  }
}

}  // namespace corla_core::alpha::python
