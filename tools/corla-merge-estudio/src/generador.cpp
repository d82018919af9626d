// Sections: class names / applying edits / the base's items and identifiers / edit
// helpers per dialect / one generator per class.
#include "corla_merge_estudio/generador.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>

namespace corla_merge_estudio {

using corla_core::ast::SemanticNode;
using corla_core::parse::Dialect;

// ---- class names ----

std::string_view nombre(Clase c) {
  switch (c) {
    case Clase::CuerposDisjuntos: return "cuerpos-disjuntos";
    case Clase::DefinicionesAdyacentes: return "definiciones-adyacentes";
    case Clase::AltasDistintas: return "altas-distintas";
    case Clase::AltaIgual: return "alta-igual";
    case Clase::MoverContraEditar: return "mover-contra-editar";
    case Clase::RenombrarContraEditar: return "renombrar-contra-editar";
    case Clase::Imports: return "imports";
    case Clase::ConflictoReal: return "conflicto-real";
    case Clase::BorrarContraModificar: return "borrar-contra-modificar";
    case Clase::ReformatearContraEditar: return "reformatear-contra-editar";
    case Clase::ErrorSintaxis: return "error-sintaxis";
    case Clase::ComentarioContraCambio: return "comentario-contra-cambio";
    case Clase::ReformatearContraOtro: return "reformatear-contra-otro";
    case Clase::RenombrarContraUso: return "renombrar-contra-uso";
    case Clase::DosEdicionesDeUnaLlamada: return "dos-ediciones-de-una-llamada";
  }
  // Reached when no case matches. The switch has no default, so compilers that warn about
  // unhandled enumerators can point at a class added without a name.
  return "?";
}

// Classes whose two edits clash: one identifier given two suffixes, a deletion against an edit, a
// rename against a new use of the old name, two edits of one call. Their cases still get an oracle
// text, but it is only the mechanical join of both edit lists.
bool es_conflicto(Clase c) {
  return c == Clase::ConflictoReal || c == Clase::BorrarContraModificar || c == Clase::RenombrarContraUso ||
         c == Clase::DosEdicionesDeUnaLlamada;
}
// ErrorSintaxis falls in neither group: it is no conflict, yet it does not count as commuting
// either.
bool conmuta(Clase c) { return !es_conflicto(c) && c != Clase::ErrorSintaxis; }

// ---- applying edits ----

std::string aplicar(std::string_view base, std::vector<Edicion> ed) {
  // The sort must be stable: edits at one offset keep the order given, and caso lists the left
  // side first. Insertions "_l" and "_r" after "x" therefore give "x_l_r".
  std::stable_sort(ed.begin(), ed.end(), [](const Edicion& a, const Edicion& b) { return a.inicio < b.inicio; });
  std::vector<Edicion> unicas;
  // Equal edits collapse into one, so a change made identically on both sides appears once in the
  // joined text. The first copy stays, which preserves the sorted order.
  for (auto& e : ed)
    if (std::find(unicas.begin(), unicas.end(), e) == unicas.end()) unicas.push_back(std::move(e));
  std::string out;
  std::size_t pos = 0;
  for (const auto& e : unicas) {
    // The test is strict, so an insertion exactly where the previous edit ended is still applied;
    // only an edit starting inside an already replaced range is dropped.
    if (e.inicio < pos) continue;  // overlaps an earlier edit: callers never do this
    out.append(base.substr(pos, e.inicio - pos));
    out.append(e.texto);
    pos = e.inicio + e.largo;
  }
  // substr throws when its start lies past the end, so the position is clamped in case the last
  // edit reached beyond the text.
  out.append(base.substr(std::min(pos, base.size())));
  return out;
}

namespace {

// ---- the base's items and identifiers ----

struct Hoja {
  // Byte offsets into the text, end exclusive; linea is a zero-based index into Base::lineas.
  std::size_t ini, fin, linea;
  bool nombre;  // the "name" child of its item
  bool simple;  // kind "identifier"
};

// One child of the container that has children of its own. n is borrowed from Base::arbol, and
// linea_fin is the line of the last byte, so a range ending in a line feed does not count as
// reaching the next line.
struct Item {
  const SemanticNode* n;
  std::size_t ini, fin, linea_ini, linea_fin;
  std::vector<Hoja> idents;
};

// texto is only a view, so the caller's text must outlive this object. contenedor may point at
// arbol itself, so copying or moving a filled Base would leave pointers into the old one.
struct Base {
  std::string_view texto;
  SemanticNode arbol;
  std::vector<std::size_t> lineas;  // offsets of line starts
  const SemanticNode* contenedor = nullptr;
  std::vector<Item> items;
  // Ranges of leaf tokens that contain a line feed. Spacing at the start of a line inside one
  // belongs to the token, so lineas_sangradas leaves such lines alone.
  std::vector<std::pair<std::size_t, std::size_t>> hojas_multilinea;

  std::size_t linea(std::size_t off) const {
    return static_cast<std::size_t>(std::upper_bound(lineas.begin(), lineas.end(), off) - lineas.begin()) - 1;
  }
  std::size_t inicio_linea(std::size_t off) const { return lineas[linea(off)]; }
  std::size_t fin_linea(std::size_t off) const {  // just past the line feed, or the text's end
    std::size_t p = texto.find('\n', off);
    return p == std::string_view::npos ? texto.size() : p + 1;
  }
};

// Leaf kinds that may receive a suffix. Hoja::simple later narrows them to plain "identifier"
// where fields and types must stay out.
bool es_ident(std::string_view k) {
  return k == "identifier" || k == "field_identifier" || k == "property_identifier" || k == "type_identifier";
}

// On the heap: items and the container point into the tree.
std::unique_ptr<Base> analizar(Dialect d, std::string_view texto) {
  auto t = corla_core::parse::parse(d, texto);
  if (!t) return nullptr;
  auto pb = std::make_unique<Base>();
  Base& b = *pb;
  b.texto = texto;
  b.arbol = std::move(*t);
  // A text ending in a line feed gets a final start equal to its size, so users of lineas must
  // check an offset before reading the byte there.
  b.lineas.push_back(0);
  for (std::size_t i = 0; i < texto.size(); ++i)
    if (texto[i] == '\n') b.lineas.push_back(i + 1);
  // Set only after the tree has been moved into its final place on the heap; a pointer taken
  // earlier would refer to the wrong object.
  b.contenedor = &b.arbol;
  // Only a root with fewer than six children is examined. The comparison is strict, so on a tie
  // the root, or the earlier wrapper, stays the container.
  if (d == Dialect::C && b.arbol.children.size() < 6) {
    // Headers wrap everything in an include guard: take the widest wrapper's children.
    for (const auto& c : b.arbol.children)
      if (c.children.size() > b.contenedor->children.size()) b.contenedor = &c;
  }
  for (const auto& c : b.contenedor->children) {
    // Nodes without a source range or without children, such as lone tokens, offer nothing to edit
    // and never become items.
    if (!c.tramo || c.children.empty()) continue;
    Item it{&c, c.tramo->inicio, c.tramo->fin, b.linea(c.tramo->inicio), b.linea(c.tramo->fin > 0 ? c.tramo->fin - 1 : 0), {}};
    // Depth-first walk with an explicit stack. Children are pushed in reverse so that leaves come
    // out in tree order, which lets RenombrarContraEditar take the first name it meets.
    std::vector<const SemanticNode*> pila{&c};
    while (!pila.empty()) {
      const SemanticNode* n = pila.back();
      pila.pop_back();
      if (n->children.empty() && n->tramo) {
        // The name flag compares addresses with the item's direct children. A name nested deeper,
        // for example inside a declarator or an inner function, stays unflagged.
        if (es_ident(n->kind))
          it.idents.push_back({n->tramo->inicio, n->tramo->fin, b.linea(n->tramo->inicio),
                               n->field && *n->field == "name" && std::any_of(c.children.begin(), c.children.end(),
                                                                              [&](const SemanticNode& h) { return &h == n; }),
                               n->kind == "identifier"});
      }
      for (auto it2 = n->children.rbegin(); it2 != n->children.rend(); ++it2) pila.push_back(&*it2);
    }
    b.items.push_back(std::move(it));
  }
  // This second walk covers the whole tree, not just the items. Its order does not matter because
  // the ranges are only tested for containment.
  std::vector<const SemanticNode*> pila{&b.arbol};
  while (!pila.empty()) {
    const SemanticNode* n = pila.back();
    pila.pop_back();
    if (n->children.empty() && n->tramo && n->tramo->fin > n->tramo->inicio &&
        texto.substr(n->tramo->inicio, n->tramo->fin - n->tramo->inicio).find('\n') != std::string_view::npos)
      b.hojas_multilinea.emplace_back(n->tramo->inicio, n->tramo->fin);
    for (const auto& c : n->children) pila.push_back(&c);
  }
  return pb;
}

// ---- edit helpers per dialect ----

Edicion renombrar(const Hoja& h, std::string_view sufijo) { return {h.fin, 0, std::string(sufijo)}; }

// The text starts with line feeds and ends without one because it is inserted right after an item,
// before the line feed already there. Python gets three, which leaves two blank lines before the
// new function.
std::string definicion(Dialect d, std::string_view s) {
  std::string n = "nueva_" + std::string(s);
  switch (d) {
    case Dialect::Python: return "\n\n\ndef " + n + "():\n    return 1";
    case Dialect::JavaScript:
    case Dialect::TypeScript: return "\n\nfunction " + n + "() {\n  return 1;\n}";
    case Dialect::C: return "\n\nint " + n + "(void) {\n  return 1;\n}";
    case Dialect::Go: return "\n\nfunc " + n + "() int {\n\treturn 1\n}";
    case Dialect::Rust: return "\n\nfn " + n + "() -> i32 {\n    1\n}";
  }
  return {};
}

// Returns the bare line; the Imports class adds the line feed before or after it, depending on the
// insertion point.
std::string linea_import(Dialect d, std::string_view s) {
  std::string m = "mod_" + std::string(s);
  switch (d) {
    case Dialect::Python: return "import " + m;
    case Dialect::JavaScript:
    case Dialect::TypeScript: return "import " + m + " from \"" + m + "\";";
    case Dialect::C: return "#include \"" + m + ".h\"";
    case Dialect::Go: return "import \"" + m + "\"";
    case Dialect::Rust: return "use " + m + ";";
  }
  return {};
}

bool es_import(Dialect d, std::string_view k) {
  switch (d) {
    case Dialect::Python: return k == "import_statement" || k == "import_from_statement" || k == "future_import_statement";
    case Dialect::JavaScript:
    case Dialect::TypeScript: return k == "import_statement";
    case Dialect::C: return k == "preproc_include";
    case Dialect::Go: return k == "import_declaration";
    case Dialect::Rust: return k == "use_declaration";
  }
  return false;
}

// The whole lines of an item, when nothing else shares them.
std::optional<std::pair<std::size_t, std::size_t>> trozo(const Base& b, const Item& it) {
  // The range runs from the start of the first line to just past the last line's line feed. Using
  // fin - 1 keeps an item whose range already includes its line feed from swallowing the following
  // line.
  std::size_t a = b.inicio_linea(it.ini), z = b.fin_linea(it.fin > 0 ? it.fin - 1 : 0);
  auto blanco = [&](std::size_t x, std::size_t y) {
    for (std::size_t i = x; i < y; ++i)
      if (b.texto[i] != ' ' && b.texto[i] != '\t' && b.texto[i] != '\n' && b.texto[i] != '\r') return false;
    return true;
  };
  // A trailing comment or another statement on the same line yields nullopt, since deleting or
  // moving whole lines would take it along.
  if (!blanco(a, it.ini) || !blanco(it.fin, z)) return std::nullopt;
  return std::pair{a, z};
}

// Identifiers of an item past its first line.
std::vector<const Hoja*> del_cuerpo(const Item& it) {
  // The pointers refer into it.idents and last only as long as the item. The test is purely by
  // line, so parameters of a signature spread over several lines count as body too.
  std::vector<const Hoja*> out;
  for (const auto& h : it.idents)
    if (h.linea > it.linea_ini) out.push_back(&h);
  return out;
}

// Lines of an item past its first that start with spacing and lie in no multi-line
// token: re-indenting them all keeps the item well-formed.
std::vector<std::size_t> lineas_sangradas(const Base& b, const Item& it) {
  std::vector<std::size_t> inicios;
  for (std::size_t ln = it.linea_ini + 1; ln <= it.linea_fin && ln < b.lineas.size(); ++ln) {
    std::size_t p = b.lineas[ln];
    // Empty lines and lines starting in the first column are skipped, as is the empty line after a
    // final line feed.
    if (p >= b.texto.size() || (b.texto[p] != ' ' && b.texto[p] != '\t')) continue;
    bool dentro = false;
    // Both bounds are strict: a token that begins exactly at the line start may be shifted with
    // its line, while one begun on an earlier line must not change.
    for (auto [u, v] : b.hojas_multilinea) dentro = dentro || (u < p && p < v);
    if (!dentro) inicios.push_back(p);
  }
  return inicios;
}

std::vector<Edicion> sangrar(Dialect d, const std::vector<std::size_t>& inicios) {
  std::vector<Edicion> l;
  // Adds one level in front of the existing spacing, so a line indented by four spaces ends up
  // with eight. Every edit is a pure insertion.
  for (std::size_t p : inicios) l.push_back({p, 0, d == Dialect::Go ? "\t" : "    "});
  return l;
}

template <class T>
const T& elegir(const std::vector<T>& v, std::mt19937_64& rng) {
  // The list must not be empty, or the modulo divides by zero; callers check first. The result
  // refers into v, so a choice from a temporary has to be used or copied within the same
  // expression. The engine's output is fixed by the C++ standard, so a seed leads to the same
  // picks across standard libraries.
  return v[rng() % v.size()];
}

// ---- one generator per class ----

std::optional<Caso> caso(Clase c, std::string_view base, std::vector<Edicion> l, std::vector<Edicion> r) {
  // Left and right are each the base with one edit list applied. All offsets refer to the base,
  // never to an edited text, which is what allows the lists to be joined below.
  Caso k{c, std::string(base), aplicar(base, l), aplicar(base, r), {}};
  std::vector<Edicion> ambos = l;
  ambos.insert(ambos.end(), r.begin(), r.end());
  // The oracle applies both lists to the base at once, left first. This needs edits that do not
  // overlap; a move against an edit does, so that class builds its own.
  k.oraculo = aplicar(base, ambos);
  return k;
}

std::optional<Caso> generar_en(Dialect d, const Base& b, Clase c, std::mt19937_64& rng) {
  const auto& items = b.items;
  // Indices of items with at least one identifier past their first line. For these, elegir on
  // del_cuerpo is never handed an empty list.
  std::vector<std::size_t> con_cuerpo;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (!del_cuerpo(items[i]).empty()) con_cuerpo.push_back(i);
  switch (c) {
    case Clase::CuerposDisjuntos:
    case Clase::ErrorSintaxis: {
      std::vector<std::pair<std::size_t, std::size_t>> pares;
      for (std::size_t x : con_cuerpo)
        for (std::size_t y : con_cuerpo)
          if (y >= x + 2 && items[y].linea_ini >= items[x].linea_fin + 3) pares.emplace_back(x, y);
      if (pares.empty()) return std::nullopt;
      auto [x, y] = elegir(pares, rng);
      // Both classes share this right-hand edit; only the left side differs.
      Edicion der = renombrar(*elegir(del_cuerpo(items[y]), rng), "_r");
      if (c == Clase::CuerposDisjuntos) return caso(c, b.texto, {renombrar(*elegir(del_cuerpo(items[x]), rng), "_l")}, {der});
      // Break the syntax in x: drop one closing bracket.
      std::vector<std::size_t> cierres;
      std::vector<const SemanticNode*> pila{items[x].n};
      while (!pila.empty()) {
        const SemanticNode* n = pila.back();
        pila.pop_back();
        // Only a leaf whose whole text is the bracket matches, so a bracket within a longer token
        // is not taken.
        if (n->children.empty() && n->text && (*n->text == ")" || *n->text == "]" || *n->text == "}") && n->tramo)
          cierres.push_back(n->tramo->inicio);
        for (const auto& h : n->children) pila.push_back(&h);
      }
      // An item may contain no brackets at all, and then this choice gives no case.
      if (cierres.empty()) return std::nullopt;
      return caso(c, b.texto, {{elegir(cierres, rng), 1, ""}}, {der});
    }
    case Clase::DefinicionesAdyacentes: {
      std::vector<std::pair<const Hoja*, const Hoja*>> pares;
      for (std::size_t i = 0; i + 1 < items.size(); ++i) {
        const Item &x = items[i], &y = items[i + 1];
        if (x.idents.empty() || y.idents.empty() || y.linea_ini > x.linea_fin + 2) continue;
        const Hoja* ultima = &*std::max_element(x.idents.begin(), x.idents.end(),
                                                [](const Hoja& p, const Hoja& q) { return p.ini < q.ini; });
        const Hoja* primera = &*std::min_element(y.idents.begin(), y.idents.end(),
                                                 [](const Hoja& p, const Hoja& q) { return p.ini < q.ini; });
        // Both identifiers must also sit near the border: the last one of x on its final line or
        // the one above, the first one of y on its first two lines. Otherwise the edits would not
        // be close to each other.
        if (ultima->linea + 1 >= x.linea_fin && primera->linea <= y.linea_ini + 1) pares.emplace_back(ultima, primera);
      }
      if (pares.empty()) return std::nullopt;
      auto [p, q] = elegir(pares, rng);
      return caso(c, b.texto, {renombrar(*p, "_l")}, {renombrar(*q, "_r")});
    }
    case Clase::AltasDistintas:
    case Clase::AltaIgual: {
      if (items.empty()) return std::nullopt;
      const Item& x = elegir(items, rng);
      // The new text needs a line feed right after the item. At the end of the text substr returns
      // an empty view, so the case is refused there too.
      if (b.texto.substr(x.fin, 1) != "\n") return std::nullopt;
      std::string s = c == Clase::AltaIgual ? "comun" : "l";
      std::string t = c == Clase::AltaIgual ? "comun" : "r";
      // Both sides insert at the same offset. For AltasDistintas the oracle holds nueva_l followed
      // by nueva_r; for AltaIgual the edits are equal and aplicar keeps a single nueva_comun.
      return caso(c, b.texto, {{x.fin, 0, definicion(d, s)}}, {{x.fin, 0, definicion(d, t)}});
    }
    case Clase::Imports: {
      std::size_t punto = 0;
      bool hay = false;
      // Each match overwrites the previous one, so the point ends up after the last import, with
      // the root's list having the final say. A Go package clause counts only while nothing else
      // was found, because imports must come after it.
      for (const auto* lista : {&b.contenedor->children, &b.arbol.children})
        for (const auto& h : *lista)
          if (h.tramo && (es_import(d, h.kind) || (d == Dialect::Go && h.kind == "package_clause" && !hay))) {
            punto = h.tramo->fin;
            hay = true;
          }
      auto alta = [&](std::string_view s) {
        std::string linea = linea_import(d, s);
        if (!hay) return Edicion{0, 0, linea + "\n"};
        // Some nodes include their line feed in the range, so the point is already at a line start
        // and the feed goes after the new line. Otherwise it goes before, and with no import at
        // all the line opens the text.
        if (punto > 0 && b.texto[punto - 1] == '\n') return Edicion{punto, 0, linea + "\n"};
        return Edicion{punto, 0, "\n" + linea};
      };
      return caso(c, b.texto, {alta("l")}, {alta("r")});
    }
    case Clase::MoverContraEditar: {
      std::vector<std::pair<std::size_t, std::size_t>> pares;
      // With y at least two past x, the moved item crosses at least one other item besides y. Both
      // must own their lines entirely, so the cut and the insertion fall on line boundaries.
      for (std::size_t x : con_cuerpo)
        for (std::size_t y = x + 2; y < items.size(); ++y)
          if (trozo(b, items[x]) && trozo(b, items[y])) pares.emplace_back(x, y);
      if (pares.empty()) return std::nullopt;
      auto [x, y] = elegir(pares, rng);
      auto [a, z] = *trozo(b, items[x]);
      auto [ya, yz] = *trozo(b, items[y]);
      (void)ya;
      std::string pieza(b.texto.substr(a, z - a));
      if (pieza.empty() || pieza.back() != '\n') return std::nullopt;
      const Hoja* h = elegir(del_cuerpo(items[x]), rng);
      // The oracle moves the edited piece.
      std::string editada = pieza;
      // The identifier's offset refers to the base, so subtracting the piece's start turns it into
      // an offset within the piece.
      editada.insert(h->fin - a, "_r");
      // Built without caso: the edit lies inside the range the move deletes, so joining the two
      // lists would drop it. The left side removes the piece and inserts it after y.
      Caso k{c, std::string(b.texto), aplicar(b.texto, {{a, z - a, ""}, {yz, 0, pieza}}),
             aplicar(b.texto, {renombrar(*h, "_r")}), aplicar(b.texto, {{a, z - a, ""}, {yz, 0, editada}})};
      return k;
    }
    case Clase::RenombrarContraEditar: {
      std::vector<std::pair<const Hoja*, const Hoja*>> pares;
      for (std::size_t i : con_cuerpo) {
        const Hoja* nombre = nullptr;
        for (const auto& h : items[i].idents)
          if (h.nombre && !nombre) nombre = &h;
        if (!nombre) continue;
        // The name itself is left out so that the two sides never touch the same identifier. The
        // left edit changes only that name, not its uses.
        for (const Hoja* h : del_cuerpo(items[i]))
          if (h != nombre) pares.emplace_back(nombre, h);
      }
      if (pares.empty()) return std::nullopt;
      auto [p, q] = elegir(pares, rng);
      return caso(c, b.texto, {renombrar(*p, "_l")}, {renombrar(*q, "_r")});
    }
    case Clase::ConflictoReal: {
      if (con_cuerpo.empty()) return std::nullopt;
      // Both sides extend the same identifier: foo becomes foo_l on the left and foo_r on the
      // right.
      const Hoja* h = elegir(del_cuerpo(items[elegir(con_cuerpo, rng)]), rng);
      return caso(c, b.texto, {renombrar(*h, "_l")}, {renombrar(*h, "_r")});
    }
    case Clase::BorrarContraModificar: {
      std::vector<std::size_t> cand;
      for (std::size_t x : con_cuerpo)
        if (trozo(b, items[x])) cand.push_back(x);
      if (cand.empty()) return std::nullopt;
      std::size_t x = elegir(cand, rng);
      // Every candidate already passed trozo, so the dereference is valid. The right edit then
      // changes an identifier within the lines the left side deletes.
      auto [a, z] = *trozo(b, items[x]);
      return caso(c, b.texto, {{a, z - a, ""}}, {renombrar(*elegir(del_cuerpo(items[x]), rng), "_r")});
    }
    case Clase::ReformatearContraEditar: {
      std::vector<std::pair<std::size_t, std::vector<std::size_t>>> cand;  // item, shifted line starts
      for (std::size_t x : con_cuerpo) {
        auto inicios = lineas_sangradas(b, items[x]);
        if (!inicios.empty()) cand.emplace_back(x, std::move(inicios));
      }
      if (cand.empty()) return std::nullopt;
      const auto& [x, inicios] = elegir(cand, rng);
      // The right edit must fall on a line that is really shifted; an identifier on a first-column
      // line or inside a multi-line token is excluded. Both sides then change the same line, and
      // the oracle has the new indentation and the suffix.
      std::vector<const Hoja*> movidas;
      for (const Hoja* h : del_cuerpo(items[x]))
        if (std::find(inicios.begin(), inicios.end(), b.lineas[h->linea]) != inicios.end()) movidas.push_back(h);
      if (movidas.empty()) return std::nullopt;
      return caso(c, b.texto, sangrar(d, inicios), {renombrar(*elegir(movidas, rng), "_r")});
    }
    case Clase::ComentarioContraCambio:
    case Clase::ReformatearContraOtro: {
      // x gets the comment or the re-indent, y (another definition) the edit.
      std::vector<std::pair<std::size_t, std::size_t>> pares;
      for (std::size_t x : con_cuerpo)
        for (std::size_t y : con_cuerpo)
          if (x != y && !lineas_sangradas(b, items[x]).empty()) pares.emplace_back(x, y);
      if (pares.empty()) return std::nullopt;
      auto [x, y] = elegir(pares, rng);
      Edicion der = renombrar(*elegir(del_cuerpo(items[y]), rng), "_r");
      auto inicios = lineas_sangradas(b, items[x]);
      if (c == Clase::ReformatearContraOtro) return caso(c, b.texto, sangrar(d, inicios), {der});
      // The comment copies the spacing of the chosen line and ends in a line feed, so that line
      // follows unchanged. Before "    return a" it inserts "    # nota de la izquierda" in
      // Python.
      std::size_t p = elegir(inicios, rng);
      std::size_t q = p;
      while (q < b.texto.size() && (b.texto[q] == ' ' || b.texto[q] == '\t')) ++q;
      std::string linea(b.texto.substr(p, q - p));
      linea += d == Dialect::Python ? "# nota de la izquierda\n" : "// nota de la izquierda\n";
      return caso(c, b.texto, {{p, 0, linea}}, {der});
    }
    case Clase::RenombrarContraUso: {
      // Left: every use of a name within a definition renamed. Right: another identifier
      // of that definition, on a line without the name, replaced by the name.
      struct Plan {
        std::size_t item;
        std::string nombre;
        const Hoja* uso;
      };
      std::vector<Plan> planes;
      for (std::size_t i : con_cuerpo) {
        const Item& it = items[i];
        auto texto = [&](const Hoja& h) { return std::string(b.texto.substr(h.ini, h.fin - h.ini)); };
        // The map iterates in name order, which keeps the list of plans, and so the pick for a
        // given seed, reproducible.
        std::map<std::string, std::size_t> cuenta;
        for (const auto& h : it.idents)
          if (h.simple && !h.nombre) ++cuenta[texto(h)];
        for (const auto& [n, k] : cuenta) {
          // A name has to occur at least twice as a plain identifier, not counting the item's own
          // name.
          if (k < 2) continue;
          // Collects every line where the name's text appears in any identifier kind, because the
          // left side will edit all of those lines.
          std::set<std::size_t> lineas_n;
          for (const auto& h : it.idents)
            if (texto(h) == n) lineas_n.insert(h.linea);
          for (const auto& h : it.idents)
            if (h.simple && !h.nombre && texto(h) != n && !lineas_n.contains(h.linea)) planes.push_back({i, n, &h});
        }
      }
      if (planes.empty()) return std::nullopt;
      const Plan& pl = elegir(planes, rng);
      std::vector<Edicion> l;
      for (const auto& h : items[pl.item].idents)
        if (b.texto.substr(h.ini, h.fin - h.ini) == pl.nombre) l.push_back(renombrar(h, "_l"));
      // The left renames every existing "total" to "total_l" while the right turns some other
      // identifier into "total". Joined, the new use still carries the old name, which is the
      // clash this class represents.
      return caso(c, b.texto, l, {{pl.uso->ini, pl.uso->fin - pl.uso->ini, pl.nombre}});
    }
    case Clase::DosEdicionesDeUnaLlamada: {
      // Argument lists with two identifiers as direct children on one line.
      std::vector<std::pair<const SemanticNode*, const SemanticNode*>> cand;
      for (const auto& it : items) {
        std::vector<const SemanticNode*> pila{it.n};
        while (!pila.empty()) {
          const SemanticNode* n = pila.back();
          pila.pop_back();
          if (n->kind == "argument_list" || n->kind == "arguments") {
            std::vector<const SemanticNode*> ids;
            for (const auto& h : n->children)
              if (h.kind == "identifier" && h.tramo) ids.push_back(&h);
            // Only the first two identifiers of a list are compared, so a call with more arguments
            // yields one candidate at most.
            if (ids.size() >= 2 && b.linea(ids[0]->tramo->inicio) == b.linea(ids[1]->tramo->inicio))
              cand.emplace_back(ids[0], ids[1]);
          }
          for (const auto& h : n->children) pila.push_back(&h);
        }
      }
      if (cand.empty()) return std::nullopt;
      auto [p, q] = elegir(cand, rng);
      // For f(a, b) the left gives f(a_l, b) and the right f(a_r, b_r). The clash is on the first
      // argument only; the second is changed by the right alone.
      return caso(c, b.texto, {{p->tramo->fin, 0, "_l"}}, {{p->tramo->fin, 0, "_r"}, {q->tramo->fin, 0, "_r"}});
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<Caso> generar(Dialect d, std::string_view base, Clase c, std::uint64_t semilla) {
  auto b = analizar(d, base);
  if (!b) return std::nullopt;
  // Mixing the class into the seed gives each class its own sequence: seed 2 with class value 3
  // starts from 2000009. Unsigned overflow wraps, so large seeds are fine, and the same text,
  // class and seed repeat the same case.
  std::mt19937_64 rng(semilla * 1000003 + static_cast<std::uint64_t>(c));
  return generar_en(d, *b, c, rng);
}

}  // namespace corla_merge_estudio
