// A line of a node both sides changed, moved with the move split between the sides (one
// side copies the line elsewhere in the node, the other deletes it where it was): the
// names on it are the base's own use, not a new use of names the deleting side took out,
// and the node merges by its lines. A line that is a new use, or a move against a
// deletion, stays a conflict. Each case runs both ways round, and a clean result is judged
// by its bytes.
#include <gtest/gtest.h>

#include <string>

#include "caso_texto.hpp"
#include "corla_merge/texto.hpp"

namespace {

using corla_core::parse::Dialect;

using CasoMovida = prueba_merge::CasoTexto;

void comprobar_movida(const CasoMovida& c) { prueba_merge::comprobar_texto(c); }

// A Rust file whose `use` list holds `lista` (one item line each) between two uses of
// the names.
std::string uso(const std::string& lista) {
  return "use std::ffi::OsString;\n\nuse crate::flags::{\n" + lista +
         "};\n\nfn lookup(name: &str) -> Option<&'static dyn Flag> {\n    find(name)\n}\n\n"
         "fn value(v: bool) -> FlagValue {\n    FlagValue::Switch(v)\n}\n";
}

// A JavaScript module importing `lista` (one item line each) and calling the last name.
std::string importa(const std::string& lista) {
  return "import {\n" + lista + "} from './flags';\n\nexport function run(x) {\n  return check(x);\n}\n";
}

TEST(LineasMovidas, ALineMovedInsideANodeWithTheMoveSplitBetweenTheSidesMerges) {
  const std::string items = "    defs::FLAGS,\n    hiargs::HiArgs,\n    lowargs::LowArgs,\n";
  const std::string js = "  alpha,\n  beta,\n  gamma,\n";
  const CasoMovida casos[] = {
      {"an item line of a use list moved up", Dialect::Rust, uso(items + "    Flag, FlagValue,\n"),
       uso("    Flag, FlagValue,\n" + items + "    Flag, FlagValue,\n"), uso(items),
       uso("    Flag, FlagValue,\n" + items)},
      {"an imported name moved to the top", Dialect::JavaScript, importa(js + "  check,\n"),
       importa("  check,\n" + js + "  check,\n"), importa(js), importa("  check,\n" + js)},
  };
  for (const auto& c : casos) comprobar_movida(c);
}

TEST(LineasMovidas, ANewUseOrAMoveAgainstADeletionIsAConflict) {
  const std::string items = "    defs::FLAGS,\n    hiargs::HiArgs,\n    lowargs::LowArgs,\n";
  const CasoMovida casos[] = {
      // The line the other side adds is not the one deleted: a new use of the name.
      {"another line using the name added", Dialect::Rust, uso(items + "    Flag, FlagValue,\n"),
       uso("    Flag, Other,\n" + items + "    Flag, FlagValue,\n"), uso(items), ""},
      // One side moved the line (its copy there and none left behind), the other deleted
      // it: moved or deleted, not both.
      {"a moved line deleted on the other side", Dialect::Rust, uso(items + "    Flag, FlagValue,\n"),
       uso("    Flag, FlagValue,\n" + items), uso(items), ""},
      // Added twice: more copies than the base had.
      {"the line copied twice", Dialect::Rust, uso(items + "    Flag, FlagValue,\n"),
       uso("    Flag, FlagValue,\n" + items + "    Flag, FlagValue,\n    Flag, FlagValue,\n"), uso(items), ""},
  };
  for (const auto& c : casos) comprobar_movida(c);
}

}  // namespace
