// Alpha rules for Rust: binder identifiers, patterns, and the constructs that bind
// (blocks with let, match arms, functions and closures, if/while let, for loops).
#include "alpha_reglas.hpp"
#include "format/codec.hpp"
#include "texto_unicode.hpp"

namespace corla_core::alpha::rust {

using common::emit_binder_body;
using common::emit_binder_node;
using common::emit_identifier_ref;
using common::emit_leaf_marker;
using common::push_identifier_name;
using common::write_kind_and_field;

// Encodes a Rust tree so that names bound by patterns do not affect the bytes. feed writes a
// header and picks the form for the kind; feed_pattern writes binder marks for the names that a
// pattern binds, and collect_pattern_binders gathers them into the Scope that later uses are
// counted against. The two walk patterns in parallel and share is_binder_identifier, so a new
// pattern kind has to be added to both. Blocks append names after each let, match arms and
// functions before all children, and if, while and for only around one region.
void feed_as_literal(Flujo& f, const N& n) { common::feed_plain(f, n); }

// Separates new names from references to constants or variants by spelling, since both appear as
// identifiers in a pattern. x, _x, _1 and __ count as binders; None, _X and a lone _ do not.
bool is_binder_identifier(const N& n) {
  // A node in the field "pattern" binds whatever its spelling, so this test comes before the look
  // at the text.
  if (en_campo(n, "pattern")) return true;
  if (!n.text || n.text->empty()) return false;
  std::string_view t = *n.text;
  // Only valid UTF-8 reaches the decoding below.
  if (!codec::utf8_valido(t)) return false;
  char32_t c;
  std::size_t len;
  detail::decodificar(t, 0, c, len);
  if (detail::es_minuscula(c)) return true;
  if (c == '_' && t.size() > 1) {
    char32_t c2;
    std::size_t len2;
    // An underscore is one byte long in UTF-8, so offset 1 is the start of the next character.
    detail::decodificar(t, 1, c2, len2);
    return detail::es_minuscula(c2) || (c2 >= '0' && c2 <= '9') || c2 == '_';
  }
  return false;
}

namespace {
// Patterns that add structure but no name or type of their own, so feed_pattern treats all their
// children as patterns.
bool es_lista_de_patrones(const N& n) {
  return es(n, "or_pattern") || es(n, "ref_pattern") || es(n, "mut_pattern") ||
         es(n, "tuple_pattern") || es(n, "slice_pattern") || es(n, "reference_pattern");
}
bool es_nombre_de_campo(const N& n) {
  return es(n, "shorthand_field_identifier") || es(n, "field_identifier") || es(n, "identifier");
}
bool tiene_hijo_en(const N& n, std::string_view field) {
  for (const auto& c : n.children)
    if (en_campo(c, field)) return true;
  return false;
}
}  // namespace

// Appends names from left to right. Kinds without a branch, such as literals, add nothing.
void collect_pattern_binders(const N& n, Scope& names) {
  if (es(n, "identifier")) {
    if (is_binder_identifier(n)) push_identifier_name(n, names);
  } else if (es(n, "or_pattern")) {
    // The alternatives of an or-pattern bind the same names, so the first one is enough. `A(x) |
    // B(x)` must add a single x; a second would shift every index that counts past it.
    for (const auto& c : n.children) {
      if (es(c, "|") || es(c, "or")) continue;
      collect_pattern_binders(c, names);
      break;
    }
  } else if (es(n, "ref_pattern") || es(n, "mut_pattern") || es(n, "tuple_pattern") ||
             es(n, "slice_pattern") || es(n, "reference_pattern")) {
    for (const auto& c : n.children) collect_pattern_binders(c, names);
  } else if (es(n, "struct_pattern")) {
    for (const auto& fp : n.children) {
      if (!es(fp, "field_pattern")) continue;
      // In `P { a: b }` the new name is b and a is just the field. In the short form `P { a }` the
      // field name itself is bound.
      if (tiene_hijo_en(fp, "pattern")) {
        for (const auto& c : fp.children)
          if (en_campo(c, "pattern")) collect_pattern_binders(c, names);
      } else {
        for (const auto& c : fp.children)
          if (es_nombre_de_campo(c)) push_identifier_name(c, names);
      }
    }
  } else if (es(n, "captured_pattern")) {
    const N* primero = nullptr;
    for (const auto& c : n.children)
      if (es(c, "identifier")) {
        primero = &c;
        break;
      }
    // For `n @ Some(m)` n is added first and then m, the order in which they are written.
    if (primero) push_identifier_name(*primero, names);
    // Skips the name already added, which would otherwise take two slots.
    for (const auto& c : n.children)
      if (&c != primero) collect_pattern_binders(c, names);
  } else if (es(n, "tuple_struct_pattern")) {
    // In `Some(x)` the path Some is the type and must not be taken for a binding.
    for (const auto& c : n.children)
      if (!en_campo(c, "type")) collect_pattern_binders(c, names);
  }
}

void feed_pattern(Flujo& f, const N& p) {
  write_kind_and_field(f, p);
  if (es(p, "identifier")) {
    // A binder loses its name, while an identifier such as None keeps its text, because matching
    // another constant is a different program.
    if (is_binder_identifier(p)) {
      emit_binder_body(f);
    } else {
      emit_leaf_marker(f, p);
      f.u64(0);
    }
  } else if (es_lista_de_patrones(p)) {
    prefijo(f, p);
    for (const auto& c : p.children) feed_pattern(f, c);
  } else if (es(p, "struct_pattern")) {
    prefijo(f, p);
    for (const auto& c : p.children) {
      // The type, punctuation and other parts of a struct pattern keep their spelling.
      if (en_campo(c, "type") || !es(c, "field_pattern")) {
        feed_as_literal(f, c);
        continue;
      }
      write_kind_and_field(f, c);
      if (c.children.empty()) {
        f.u8(0);
        f.u64(0);
      } else if (tiene_hijo_en(c, "pattern")) {
        prefijo(f, c);
        for (const auto& g : c.children) {
          // With `a: b`, the field name a is part of the struct's definition and stays literal; b
          // is handled as a pattern.
          if (en_campo(g, "pattern")) feed_pattern(f, g);
          else feed_as_literal(f, g);
        }
      } else {
        prefijo(f, c);
        for (const auto& g : c.children) {
          // In the short form the one name is both field and variable, and it is written as a
          // binder to match what the collector adds.
          if (es_nombre_de_campo(g)) emit_binder_node(f, g);
          else feed_as_literal(f, g);
        }
      }
    }
  } else if (es(p, "captured_pattern")) {
    prefijo(f, p);
    const N* primero = nullptr;
    for (const auto& c : p.children)
      if (es(c, "identifier")) {
        primero = &c;
        break;
      }
    for (const auto& c : p.children) {
      // The identifier before @ is a binder whatever its spelling. The rest is an ordinary
      // pattern.
      if (&c == primero) emit_binder_node(f, c);
      else feed_pattern(f, c);
    }
  } else if (es(p, "tuple_struct_pattern")) {
    prefijo(f, p);
    for (const auto& c : p.children) {
      if (en_campo(c, "type")) feed_as_literal(f, c);
      else feed_pattern(f, c);
    }
  } else {
    feed_as_literal(f, p);  // the header again, then the plain form's remainder
  }
}

// Recurses through the whole condition, so lets joined by && are found too, in source order.
void collect_let_condition_binders(const N& n, Scope& names) {
  if (es(n, "let_condition"))
    for (const auto& c : n.children)
      if (en_campo(c, "pattern")) collect_pattern_binders(c, names);
  for (const auto& c : n.children) collect_let_condition_binders(c, names);
}

// feed has written the header by now, so this begins with the prefix. The matched value is fed
// with the scope unchanged.
void feed_let_condition(Flujo& f, const N& n, Scope& scope) {
  prefijo(f, n);
  for (const auto& c : n.children) {
    if (en_campo(c, "pattern")) feed_pattern(f, c);
    else feed(f, c, scope);
  }
}

namespace {

void feed_let_declaration(Flujo& f, const N& n, Scope& scope) {
  construccion(f, n, [&](const N& e) {
    if (en_campo(e, "pattern")) feed_pattern(f, e);
    else feed(f, e, scope);
  });
}

// A let may shadow an earlier name. In `let x = x + 1` with the scope [x], the x on the right is
// written as 0 for the old one; then the scope is [x, x], and later uses are 0 for the new one.
void feed_block(Flujo& f, const N& n, Scope& scope) {
  secuencial(
      f, n, scope,
      [&](const N& c) {
        if (es(c, "let_declaration")) feed_let_declaration(f, c, scope);
        else feed(f, c, scope);
      },
      [&](const N& c) {
        // Runs after the let has been written; appending earlier would make its value refer to the
        // new name.
        if (!es(c, "let_declaration")) return;
        for (const auto& e : c.children)
          if (en_campo(e, "pattern")) collect_pattern_binders(e, scope);
      });
}

// Names are in scope for every child, since both the guard and the arm's value may use them. In
// `Some(n) if n > 0 => n` both uses of n are written as 0.
void feed_match_arm(Flujo& f, const N& n, Scope& scope) {
  con_todos(
      f, n, scope,
      [&] {
        for (const auto& c : n.children) {
          if (!en_campo(c, "pattern")) continue;
          if (es(c, "match_pattern")) {
            // The guard sits inside the match_pattern node but is an expression, so it must not
            // add names.
            for (const auto& g : c.children)
              if (!en_campo(g, "condition")) collect_pattern_binders(g, scope);
          } else {
            collect_pattern_binders(c, scope);
          }
        }
      },
      [&](const N& c) {
        if (!en_campo(c, "pattern")) {
          feed(f, c, scope);
        } else if (es(c, "match_pattern")) {
          write_kind_and_field(f, c);
          emit_leaf_marker(f, c);
          f.u64(cuenta(c));
          for (const auto& g : c.children) {
            // The guard is fed with the arm's names already appended; its siblings are written as
            // patterns.
            if (en_campo(g, "condition")) feed(f, g, scope);
            else feed_pattern(f, g);
          }
        } else {
          feed_pattern(f, c);
        }
      });
}

// Serves functions and closures. A function wraps each pattern in a "parameter" node with its
// type, while a closure may list patterns directly, as in `|a, b|`, so both collecting and writing
// have two branches.
void feed_funcion(Flujo& f, const N& n, Scope& scope) {
  auto parametro = [&](const N& d) {
    construccion(f, d, [&](const N& e) {
      if (en_campo(e, "pattern")) feed_pattern(f, e);
      else feed_as_literal(f, e);
    });
  };
  con_todos(
      f, n, scope,
      [&] {
        for (const auto& c : n.children) {
          if (!en_campo(c, "parameters")) continue;
          for (const auto& d : c.children) {
            if (es(d, "parameter")) {
              for (const auto& e : d.children)
                if (en_campo(e, "pattern")) collect_pattern_binders(e, scope);
            } else {
              collect_pattern_binders(d, scope);
            }
          }
        }
      },
      [&](const N& c) {
        if (!en_campo(c, "parameters")) {
          feed(f, c, scope);
          return;
        }
        construccion(f, c, [&](const N& d) {
          if (es(d, "parameter")) parametro(d);
          else feed_pattern(f, d);
        });
      });
}

// if / while: names of let conditions visible only in the region child.
void feed_condicional(Flujo& f, const N& n, Scope& scope, std::string_view region) {
  // In `if let Some(v) = o { v } else { w }` v is 0 in the first block, while o and the else
  // branch are resolved without v.
  Scope names;
  for (const auto& c : n.children)
    if (en_campo(c, "condition")) collect_let_condition_binders(c, names);
  con_region(
      f, n, scope, names, feed, [&](const N& c) { return en_campo(c, region); },
      [&](const N& c) { feed(f, c, scope); });
}

// For `for (i, x) in xs` the body sees x as 0 and i as 1; xs is resolved outside both.
void feed_for(Flujo& f, const N& n, Scope& scope) {
  Scope names;
  for (const auto& c : n.children)
    if (en_campo(c, "pattern")) collect_pattern_binders(c, names);
  con_region(
      f, n, scope, names, feed, [](const N& c) { return en_campo(c, "body"); },
      [&](const N& c) {
        if (en_campo(c, "pattern")) feed_pattern(f, c);
        else feed(f, c, scope);
      });
}

}  // namespace

void feed(Flujo& f, const N& n, Scope& scope) {
  write_kind_and_field(f, n);
  std::string_view k = n.kind;
  if (k == "block") {
    feed_block(f, n, scope);
  } else if (k == "match_arm") {
    feed_match_arm(f, n, scope);
  } else if (k == "function_item" || k == "closure_expression") {
    feed_funcion(f, n, scope);
  } else if (k == "if_expression") {
    feed_condicional(f, n, scope, "consequence");
  } else if (k == "while_expression") {
    feed_condicional(f, n, scope, "body");
  } else if (k == "for_expression") {
    feed_for(f, n, scope);
  } else if (k == "let_condition") {
    feed_let_condition(f, n, scope);
  } else if (k == "identifier") {
    // An identifier in the field "pattern" can arrive here through the plain form, for instance
    // under a kind with no case of its own. It is still written as a binder, not looked up as a
    // use.
    if (en_campo(n, "pattern")) emit_binder_body(f);
    else emit_identifier_ref(f, n, scope);
  } else {
    generica(f, n, scope, feed);
  }
}

}  // namespace corla_core::alpha::rust
