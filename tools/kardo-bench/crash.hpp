#pragma once
// kardo-bench: the workloads run in a child process (this program re-executed, so it
// holds no engine threads or memory of the parent).
//
// Reopen after a kill: the child fills a fresh store with entries 0..n-1, syncs, tells
// the parent over a pipe, and waits; the parent kills it with SIGKILL, then times its
// own open (and first read) and checks every synced entry is there.
//
// Peak memory: the child fills a fresh store with n entries, syncs, and sends the
// parent its peak resident set size (VmHWM of /proc/self/status) in bytes; a fresh
// process per engine, so one engine's memory never counts for another.

#include <cstdint>
#include <string>

#include "workloads.hpp"

namespace kbench {

// Parent side. `engine` must be closed; `dir` must not exist.
Outcome<Timing> reopen_after_kill(Engine& engine, const std::string& dir, std::uint64_t n, unsigned batch);

// Parent side: peak RSS in bytes of a child that filled `dir` (which must not exist) with
// entries 0..n-1 in key order (`random` false) or a seeded random order (`random` true).
Outcome<std::uint64_t> peak_memory_of_fill(const std::string& engine, const std::string& dir, std::uint64_t n,
                                           unsigned batch, bool random);

// Child side, from main on "--child-fill ENGINE DIR N BATCH FD MODE", MODE one of
// "kill" (never returns normally), "memory-seq" and "memory-random".
int child_fill(const std::string& engine, const std::string& dir, std::uint64_t n, unsigned batch, int fd,
               const std::string& mode);

}  // namespace kbench
