// Alpha rules for C: declarations in compound statements and for loops, parameters of
// function definitions whose declarator is a function declarator.
#include "alpha_reglas.hpp"

namespace corla_core::alpha::c {

using common::emit_binder_body;
using common::emit_identifier_ref;
using common::emit_leaf_marker;
using common::push_identifier_name;
using common::write_kind_and_field;

void feed_declarador_binder(Flujo& f, const N& d, Scope& scope) {
  write_kind_and_field(f, d);
  if (es(d, "identifier")) {
    emit_binder_body(f);
    return;
  }
  prefijo(f, d);
  for (const auto& c : d.children) {
    if (en_campo(c, "declarator")) feed_declarador_binder(f, c, scope);
    else feed(f, c, scope);
  }
}

void feed_declaracion(Flujo& f, const N& d, Scope& scope) {
  write_kind_and_field(f, d);
  prefijo(f, d);
  for (const auto& c : d.children) {
    if (!en_campo(c, "declarator")) {
      feed(f, c, scope);
    } else if (es(c, "init_declarator")) {
      write_kind_and_field(f, c);
      prefijo(f, c);
      for (const auto& e : c.children) {
        if (en_campo(e, "declarator")) feed_declarador_binder(f, e, scope);
        else feed(f, e, scope);
      }
    } else {
      feed_declarador_binder(f, c, scope);
    }
  }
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
    if (es(c, "init_declarator")) {
      for (const auto& e : c.children)
        if (en_campo(e, "declarator")) nombre_declarado(e, names);
    } else {
      nombre_declarado(c, names);
    }
  }
}

namespace {

void feed_con_declaraciones(Flujo& f, const N& n, Scope& scope) {
  prefijo(f, n);
  std::size_t base = scope.size();
  for (const auto& c : n.children) {
    if (es(c, "declaration")) {
      feed_declaracion(f, c, scope);
      binders_de_declaracion(c.children, scope);
    } else {
      feed(f, c, scope);
    }
  }
  scope.resize(base);
}

void feed_function_definition(Flujo& f, const N& n, Scope& scope) {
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
  prefijo(f, n);
  for (const auto& c : n.children) {
    if (en_campo(c, "body")) {
      con_nombres(scope, names, [&] { feed(f, c, scope); });
      continue;
    }
    if (!en_campo(c, "declarator")) {
      feed(f, c, scope);
      continue;
    }
    write_kind_and_field(f, c);
    prefijo(f, c);
    for (const auto& q : c.children) {
      if (!es(q, "parameter_list")) {
        feed(f, q, scope);
        continue;
      }
      write_kind_and_field(f, q);
      prefijo(f, q);
      for (const auto& pd : q.children) {
        if (!es(pd, "parameter_declaration")) {
          feed(f, pd, scope);
          continue;
        }
        write_kind_and_field(f, pd);
        prefijo(f, pd);
        for (const auto& x : pd.children) {
          if (en_campo(x, "declarator")) feed_declarador_binder(f, x, scope);
          else feed(f, x, scope);
        }
      }
    }
  }
}

}  // namespace

void feed(Flujo& f, const N& n, Scope& scope) {
  write_kind_and_field(f, n);
  const std::string& k = n.kind;
  if (k == "compound_statement" || k == "for_statement") {
    feed_con_declaraciones(f, n, scope);
  } else if (k == "function_definition") {
    feed_function_definition(f, n, scope);
  } else if (k == "identifier") {
    emit_identifier_ref(f, n, scope);
  } else {
    emit_leaf_marker(f, n);
    f.u64(cuenta(n));
    for (const auto& c : n.children) feed(f, c, scope);
  }
}

}  // namespace corla_core::alpha::c
