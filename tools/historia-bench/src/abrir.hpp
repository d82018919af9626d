#pragma once
// One measured open of a project folder, the way the viewer opens one: project root,
// source choice, the repository walk of the newest versions, and ingestion of the events
// into the history model. Run in a child process so that its CPU time and peak memory
// are its own.
// Threads: the caller's (the walk starts and joins its own workers).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace historia_bench {

struct Apertura {
  double raiz_ms = 0;     // project root and source choice (looking for a usable repository)
  double paseo_ms = 0;    // opening the repository, the walk, closing it
  double ingesta_ms = 0;  // the events into the history model
  std::uint64_t eventos = 0;
  std::string fuente;     // "corla" or "fasco"
  bool confiesa = false;  // the detail line says that older versions were left out
};

// Opens `proyecto`; errors are the bridge's texts.
std::expected<Apertura, std::string> abrir(const std::filesystem::path& proyecto);

// One line for the parent to read back, and its reading.
std::string linea(const Apertura& a);
std::expected<Apertura, std::string> de_linea(const std::string& s);

// The definition cache of the repository at `dir_corla` (a ".corla" directory): how many
// lists it holds, and emptying it (flushed). The repository is opened and closed again.
std::expected<std::uint64_t, std::string> listas_en_cache(const std::filesystem::path& dir_corla);
std::expected<void, std::string> vaciar_cache(const std::filesystem::path& dir_corla);

}  // namespace historia_bench
