#pragma once
// Symbol identity across moves: a symbol that, within one batch, dies ("MUERE") in exactly
// one path and is born ("nace") in exactly one other path has moved. Moves link places
// ("ruta::simbolo") into identities, so a tool can list every place a symbol has lived in
// and the batches that touched any of them. Computed in memory from an open history.
// Threads: plain values; the history is only read.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fasco_store/historial.hpp"

namespace fasco_store::identidad {

struct Identidad {
  // Representative of an old place -> representative of the new place at the time of the
  // move. Never a self-link, never a cycle.
  std::unordered_map<std::string, std::string> enlaces;
  std::uint64_t movimientos = 0;  // links recorded (= keys of `enlaces`)

  static Identidad de(const Historial& historial);
  // Follows the links from `lugar` to where they end (the place itself when unlinked).
  std::string raiz(std::string_view lugar) const;
  // Every key whose representative is that of `lugar`, plus `lugar` and the
  // representative; ordered byte-wise.
  std::set<std::string> familia(std::string_view lugar) const;
};

// The entries, in file order and each once, whose batch touched a place of the family of
// `lugar`. Pointers into `historial.entradas`: valid until the history changes or dies.
std::vector<const Entrada*> biografia(const Historial& historial, const Identidad& identidad, std::string_view lugar);

}  // namespace fasco_store::identidad
