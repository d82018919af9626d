#pragma once
// Three-way merge of syntax trees (`merge3`): equal sides and one-sided changes settle at
// once, nodes of the same shape merge their children (paired in order, with moves and
// insertions placed where they were made; the children of a "source_file" are paired
// regardless of order once equal children still in order are paired in order, the pairs
// out of order being moves that are kept), anything else
// is a located conflict in which the merged tree keeps one side. Additions of both sides
// separated only by base children neither keeps are one place (one side's additions that
// the other's already hold are kept once), and a modify/delete conflict also covers the
// children the deleting side put right beside the deleted one (and, in the other
// versions' lists, the base children left out among them). A named definition the
// deleting side holds byte for byte as the other side's version, inside a child it added
// (wrapped, as in an export), is not deleted: it is dropped here without a conflict; one
// it holds changed otherwise, the only one of its kind and name in such a child already
// placed, is merged there in place of its copy. So is a child of any kind whose text,
// spanning lines, the base and the deleting side each hold once, byte for byte, that copy
// inside such a child already placed (a run of statements wrapped in a new block, this one
// not re-indented there), its spacing the copy's with the changing side's indent of its
// line: only where every child of the list the other side changed is held so, and no child
// the changing side took out is still in the deleting side's text (its first line); an
// addition holding such a copy is then no insertion beside a re-indent. A child whose
// comments alone a side changed, the deleting side holding it re-indented as the first
// statement of a list inside such a child, without comments (the wrapper took them), the
// only such copy of a first line the base holds once: the edit merges with the wrapper's
// comments, where no child both sides took out is still in the deleting side's text.
// One side's additions and moves into one gap keep that side's order; different additions
// of both sides there conflict (a child a side moved between its own additions is inside
// the block), unless the lines of that place (from the line the child before ends on to the
// line of the next child both keep) merge cleanly into each side's additions whole, one
// side's after the other's, spaced as on their sides, and no name is defined by both: then
// both are kept in that order.
// Where such a conflict shows the right's additions without the spacing
// before them and the right took the start of the spacing before the next child both
// keep (a comment, a blank line) into it, that child takes the right's spacing before
// them, so no pick of a section drops those lines. An addition beside children the other side took
// out of the list into a child it added (a block wrapped round them) is a conflict,
// unless both its neighbours sit side by side, spaced as in the base, in one list inside
// one such child already placed: it goes between them.
// An else-if chain both sides changed (its branches nest, so an inserted branch shifts
// the later ones a level) merges by lines when its lines merge.
// A child one side deleted, left as it was by the other, whose named definitions the
// deleting side carried into a child beside it (two blocks joined into one): where that
// neighbour's merge conflicts, one conflict covers both children instead, each section
// its version's text of them. Likewise a child both sides kept whose merge conflicts,
// where one side took a block of it out into children it added right beside it (a
// callback made a named function): one conflict covers the child and those additions.
// A child one side changed and the other deleted, where the changing side took into it
// neighbours the other left as they were (statements after a case label), is one conflict
// with them. Where both sides' additions into one place conflict and a side unwrapped a
// block beside them that the other left as it was, or moved in among them a child the
// other left in place before them, the conflict reaches over that child and the children
// between (each section its version's copies), so no section drops it. A child that
// started a line only after a sibling ending in a line feed (a preprocessor line) gets a
// line feed where the merge puts it after one that does not.
// A node both sides changed that conflicts keeps, in the merged tree, the spacing and
// comments merged before it, so that what a side put there stands before its block.
// Blank lines added or taken above a node, its own line's indent unchanged, are spacing
// chosen on its own, not a re-indent that merges the node by lines.
// Where the comments and spacing before a child both sides kept in place conflict and one
// side put children of its own right before it (additions or moves), they lie inside that
// side's text of the place: when they are all additions and the lines of the place (from
// the child before to this one) merge cleanly with them whole, once, they and the child
// take the spacing before and after them in that merge; else the conflict covers them
// when they are all additions (a moved child stays outside: the other side's section
// could not show it, and its copy at its old place is gone from the merged text).
// Where one side took children out right before a child both kept and changed the comments
// and spacing before that child, and the other kept them as they were and added children
// right after them, before that child, what the first wrote stands in the place of what
// it took out or above the child: the lines of the place (from the child before those
// taken out to this one) decide when they merge cleanly with the additions whole, once,
// and none of the children taken out; else the place is a conflict holding the comments.
// Comments above a child one side moved away from under them (it carries none to its new
// place, and the child now following there has none of its own in the base and on the
// other side) stay at that place: the other side's edit of them, kept apart from the
// child by a line it did not touch, merges with the moving side's comments there, when
// they merge, before the child that follows; the moved child takes its new place's spacing.
// A child moved away from the start of the file gets a line feed before its comments when
// it follows a child that does not end its line.
// A conflict over the comments before a child, where a comment there starts on the line of
// the child before it and a side holds that child elsewhere (one of the two was moved),
// covers the whole stretch the two places span in every version.
// Where both sides' insertions into one place conflict and the comments above their first
// insertions differ, none of them the base's text of the place, the conflict holds them
// (con_trivia): each section shows its side's own comment above its insertion.
// Additions of both sides in the gaps of a run of base children the merge drops (each
// deleted by one side and left as it was, or deleted, by the other), where both deleted one
// of them, are one place (its first gap): both replaced that child, and their additions
// conflict as at one place, the block's sections each version's text of the whole run.
// With sources, children of an ordered list pair as equal first only where the comments
// their lines end with (the spacing before the next child, up to its first line feed) are
// equal too: a label a side renumbered is equal to another symbol's label, and pairing it
// by value shifts a whole run of children; it is paired by its place among the others (in
// its gap, as far from the gap's start or end, when the kinds agree: a short statement is
// alike in little else), and a copy whose line says otherwise is no move. A child followed
// on its line by siblings (a Python `;`) takes the comment ending that line.
// Of several base children equal to a side's child (an attribute before each of many
// items), the one it pairs with keeps it in order against the other pairs where one does.
// A child both sides kept, whose comments one side changed, while the other holds the
// base's comments byte for byte above a child of its own between its copies of the
// child's neighbours (a member renamed in place, its old name given to another) and other
// comments above its own copy, is a conflict that holds the comments: the edit may belong
// to the one they stayed above.
// Of several side children equal to a base child, with no other paired side child between
// them (a side wrote it over a neighbour), with sources the one whose first line the merge
// by lines pairs with the base child's is it; the others are that side's additions.
// A base child both sides took out of an ordered list pairs with the one new child a side
// put in its place (between its copies of the nearest base children it kept) that has its
// kind and its first line, no other base child there opening so: a rewrite too unlike to
// pair by likeness, which the other side's deletion meets as a modify/delete. A named
// definition pairs by likeness with no side's definition of another name while that side's
// text still holds its first line (one the base holds once): it went elsewhere. An
// insertion between two base children the inserting side kept and the other took both out
// of the list is a conflict. A child one side changed in its spacing alone and the other
// took out of the list, its first line (held once by the base) still in that side's text,
// is a modify/delete conflict, not dropped as unchanged; so is one whose spacing change
// re-indented the comments above it, wherever the other side took it, and one whose first
// line (its indent aside) that side's text holds as many times as the base does (nested in
// a block it wrapped round it, not deleted). A child both sides
// changed, where
// one side added children right beside it and the other none there, is a conflict covering
// those additions when its text with them merges otherwise than its text alone (a side
// that split it by its text, the other's edit belonging to the new part by the lines);
// likewise when that side left it as it was but took out an unchanged neighbour and added
// one of its kind on its other side. Where both sides' additions follow a child one side
// left as it was, their order is the one the lines from that child give.
// Never fails, never modifies its inputs; every node of the result is a copy of an input
// node or a node rebuilt from a base node with merged children (state "changed"); with
// source texts, also a copy whose span points into the merge's own text (texto_extra)
// where the bytes around it or within it were merged.
// Depth: the merge recurses only where both sides changed the same node; past
// kMaxProfundidad such levels the node becomes a whole-node conflict, and trees deeper
// than a few hundred levels are merged on a thread with a stack sized for them, so a
// deep tree cannot exhaust the call stack.
// Threads: pure; any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corla_merge/identidad.hpp"
#include "corla_merge/valor.hpp"

namespace corla_merge {

inline constexpr std::size_t kMaxProfundidad = 1000;

struct Conflicto {
  std::vector<std::size_t> ruta;              // base path (the parent's for a double insertion)
  std::vector<SemanticNode> base;             // empty for an insertion
  std::vector<SemanticNode> izquierda;        // empty when the left deleted
  std::vector<SemanticNode> derecha;          // empty when the right deleted
  std::vector<std::size_t> ruta_resultado;    // path of the first covered merged node; empty = whole tree
  std::size_t ancho = 1;                      // consecutive merged siblings covered
  // For a side whose list is empty (it deleted the node, or added nothing here): the
  // offset in that side's source of the place it has nothing, when known, so that its
  // section can show that side's own line there.
  std::optional<std::uint32_t> hueco_izquierda, hueco_derecha;
  // Likewise for the base when its list is empty (an insertion): its section is the base's
  // own text of that place, never the merged text around the block.
  std::optional<std::uint32_t> hueco_base = std::nullopt;
  // The comments before the first covered node belong to the conflict (the sides' comments
  // there conflict, or a side deleted the node a comment describes): each section shows its
  // own version's, and the merged text around the block holds none of them.
  bool con_trivia = false;

  // conflicto3(base, izquierda, derecha) of copies of the three lists.
  valor::ValorConflictuado<std::vector<SemanticNode>> a_valor() const;
};

// Source index of `ResultadoMerge::texto_extra` in the merged tree's spans (after base,
// left and right).
inline constexpr std::uint8_t kFuenteExtra = 3;

struct ResultadoMerge {
  SemanticNode arbol;
  std::vector<Conflicto> conflictos;  // depth first, in the order merged children are produced
  // Text that merged nodes render from (source kFuenteExtra): trivia chosen from one side
  // for a node taken from the other, and nodes merged by lines. Empty without sources.
  std::string texto_extra;
  // Merged paths of nodes both sides changed whose merged text came from a merge by lines:
  // their structure is known only by parsing the merged text (the tree holds a leaf of
  // the left's kind and field, without text, rendering from texto_extra).
  std::vector<std::vector<std::size_t>> opacos;
};

// An item placed in a gap between base children.
struct Nuevo {
  SemanticNode nodo;  // a child that exists only on one side
};
struct Movido {
  std::size_t base;  // a base child that the side moved into this gap
};
using Agregado = std::variant<Nuevo, Movido>;

using Mapa = std::vector<std::optional<std::size_t>>;

// Trees alone: equality is structural (spans ignored), so comments and spacing never count
// as a change.
ResultadoMerge merge3(const SemanticNode& base, const SemanticNode& izquierda, const SemanticNode& derecha);

// With `fuentes` = {base, left, right}, the texts the three trees' spans point into, every
// byte counts: a side whose node is structurally equal to the base but byte-different
// changed it; where only one side changed a node its bytes are taken (the trivia before a
// node is chosen separately), where both did the children merge when the node holds a
// list of statements or items, else its text merges by lines (diff3), else conflict. A
// name one side took out of a node and the merged node still mentions is a conflict. The
// result renders with the sources {base, left, right, texto_extra}. A line that mentions
// such a name is no new use where the taking side deleted it and the other holds one more
// copy of it than the base (a line moved inside the node, the move split between the
// sides), the merge holding it no more often than the base; likewise for a child of a list
// merged by lines, against names a side took out of that list.
ResultadoMerge merge3(const SemanticNode& base, const SemanticNode& izquierda, const SemanticNode& derecha,
                      std::span<const std::string_view> fuentes);

// One node of the merge; `ruta` and `ruta_resultado` are extended and restored.
SemanticNode fusionar(const SemanticNode& base, const SemanticNode& izquierda, const SemanticNode& derecha,
                      std::vector<std::size_t>& ruta, std::vector<std::size_t>& ruta_resultado,
                      std::vector<Conflicto>& conflictos);

// n entries; for each pair (b, k) entry b holds k.
Mapa mapa_de(std::size_t n, const Pares& pares);

// Base children the side moved: unpaired base children matched, in order, first to an
// untaken equal side child, then to an untaken side child with the same signature key.
Pares movimientos(std::span<const SemanticNode> base, std::span<const SemanticNode> lado, const Mapa& mapa);

// n + 1 gaps of the side's unpaired children (gap 0 before the first base child, gap
// b + 1 right after base child b), as new copies or moved base children.
std::vector<std::vector<Agregado>> agregados_por_ancla(std::span<const SemanticNode> lado, const Mapa& mapa,
                                                       const Pares& movs);

std::vector<std::size_t> hijo_de(const std::vector<std::size_t>& ruta, std::size_t indice);

// Order-insensitive matching of one side against the base (equal, then signature key,
// then best similarity >= 0.5): the map and the side's taken flags.
std::pair<Mapa, std::vector<bool>> emparejar_conmutativo(std::span<const SemanticNode> base,
                                                         std::span<const SemanticNode> lado);

}  // namespace corla_merge
