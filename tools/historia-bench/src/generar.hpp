#pragma once
// A synthetic git history for the benchmark: a tree of C and Rust source files, then a
// first-parent chain of versions that edit, add, remove and rename functions and types,
// and now and then add, delete or move whole files. Seeded: the same arguments give the
// same history (ids included, the times being fixed).
// Threads: the caller's; runs `git` as a child process.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace historia_bench {

struct Pedido {
  std::size_t archivos = 2000;   // source files of the first version
  std::size_t versiones = 320;   // commits on the first-parent chain, the first included
  std::uint64_t semilla = 1;
  std::uint64_t t0 = 1700000000; // time of the first version; one hour between versions
};

// Creates the git repository `dir` (which must not exist) with branch "main" checked
// out as HEAD and no working files, and writes the history with `git fast-import`.
// Errors: a display text (I/O, or which git command failed).
std::expected<void, std::string> generar_git(const std::filesystem::path& dir, const Pedido& p);

}  // namespace historia_bench
