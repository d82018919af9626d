#pragma once
// The on-disk form of the semantic index of definitions: the vector store
// ("vectors.idx") and a metadata file ("meta.velonado": the entry list, ascending keys).
// Threads: one thread at a time; guardar needs exclusive access (it clears the vector
// store's unsaved-changes mark).

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "parlo_verbo_core/embedding.hpp"
#include "parlo_verbo_index/index.hpp"

namespace corla_index {

struct IndiceSemantico {
  parlo_verbo_index::store::SemanticStore vectores;
  std::optional<std::filesystem::path> directorio;  // absent for an index in memory
  std::map<std::array<std::uint8_t, 32>, std::pair<std::string, std::string>> meta;

  // Never fails: missing or damaged files read as empty.
  static IndiceSemantico abrir(const std::filesystem::path& dir,
                               const parlo_verbo_core::ModeloEmbeddings& modelo);
  static IndiceSemantico nuevo(const parlo_verbo_core::ModeloEmbeddings& modelo);
  // Creates the directory, saves the vectors when changed, then writes the metadata file
  // in one plain write; stops at the first failure. Without a directory: nothing.
  std::expected<void, parlo_verbo_index::IndexError> guardar();
};

}  // namespace corla_index
