#pragma once
// kardo-bench: reopen after a kill. A child process (this program re-executed, so it
// holds no engine threads of the parent) fills a fresh store with entries 0..n-1, syncs,
// tells the parent over a pipe, and waits; the parent kills it with SIGKILL, then times
// its own open (and first read) and checks every synced entry is there.

#include <cstdint>
#include <string>

#include "workloads.hpp"

namespace kbench {

// Parent side. `engine` must be closed; `dir` must not exist.
Outcome<Timing> reopen_after_kill(Engine& engine, const std::string& dir, std::uint64_t n, unsigned batch);

// Child side, from main on "--child-fill ENGINE DIR N BATCH FD": never returns normally.
int child_fill(const std::string& engine, const std::string& dir, std::uint64_t n, unsigned batch, int fd);

}  // namespace kbench
