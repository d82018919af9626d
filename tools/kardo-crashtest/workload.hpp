#pragma once
// The seeded page-cache workload of the crash tests, its model and its checker.
//
// A workload is a list of operations on "objects" (pages identified by their content, so
// the checker needs no page ids): allocate, link a set or a delete of one key, replace
// the whole page, free, and write batches of 2 to 4 of those. Every page holds the key
// "#" with its object number. The model is the map object -> entries after each prefix
// of the operations; the checker reads every page back from a reopened cache and asks
// whether the state equals the model after some prefix that includes every
// acknowledged operation (a batch counts as one operation, so a half-applied batch
// matches no prefix).

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kardo/arc.hpp"
#include "kardo/fs.hpp"
#include "kardo/pagecache.hpp"

namespace crashtest {

using Content = std::map<std::string, std::string>;  // the entries of one page
using State = std::map<std::uint64_t, Content>;      // object number -> entries

struct Op {
  enum class Kind : std::uint8_t { Alloc, Set, Del, Replace, Free, Batch };
  Kind kind = Kind::Alloc;
  std::uint64_t obj = 0;
  std::string key, value;  // Set, Del
  Content content;         // Alloc, Replace (includes "#")
  std::vector<Op> sub;     // Batch
};

// Deterministic in `seed` and `initial`: the same seed gives the same operations. With
// an `initial` state (a later generation, run on a recovered database) the operations
// change its objects and allocate numbers above them.
std::vector<Op> generate(std::uint64_t seed, std::size_t count, const State& initial = {});
void apply_op(State& state, const Op& op);
// The operations `ops[from..]` again with every value changed but no length: run after a
// recovery that ended at prefix `from`, each message has the size of the first run's
// and lands where its stale copy may still lie, so that a stale message the recovery
// failed to erase would be read back with its old value.
std::vector<Op> replay_with_other_values(const std::vector<Op>& ops, std::size_t from);
std::string describe(const Op& op);
// Highest page id a run of `ops` can use (ids are reused, never beyond the count).
std::uint64_t max_page_id(const std::vector<Op>& ops);

// Opens a page cache on `dir` (creating the directory) through the current Vfs.
struct Opened {
  kardo::arc::Arc<kardo::pagecache::PageCache> cache;
};
kardo::Result<Opened> open_cache(const kardo::fs::Path& dir, std::size_t segment_size);

// Object number -> page id, for running a later generation on a recovered cache.
using Pids = std::map<std::uint64_t, kardo::pagecache::PageId>;

// Runs the operations with a flush after every `flush_every`-th one (and the last);
// `on_ack(i)` for each op once a flush after it returned. Several operations in one
// flush reach the log in one write, which a power cut may tear anywhere. `pids` places
// the objects of a recovered state. While a write batch is open, and until the next
// flush returned, `in_batch` (when given) is true. Stops at the first failure and
// returns its text (empty when all ran).
std::string run(kardo::pagecache::PageCache& cache, const std::vector<Op>& ops,
                const std::function<void(std::size_t)>& on_ack, const Pids& pids = {},
                std::atomic<bool>* in_batch = nullptr, std::size_t flush_every = 1);

// The state read back from a cache, where each object lies, and what could not be read.
struct ReadBack {
  State state;
  std::vector<std::string> problems;
  Pids pids;
};
ReadBack read_back(kardo::pagecache::PageCache& cache, std::uint64_t max_pid);

// Violations of a recovered state given `acked` acknowledged operations; empty when
// the state equals the model after some prefix of at least `acked` operations (and at
// least `min_prefix`).
std::vector<std::string> check_state(const std::vector<Op>& ops, std::size_t acked,
                                     const ReadBack& got);
// The number of operations whose state `got` shows (the smallest at least `acked`),
// for operations run on `initial`; none when it matches no such prefix.
std::optional<std::size_t> matching_prefix(const State& initial, const std::vector<Op>& ops,
                                           std::size_t acked, const State& got);
// The same for operations run on `initial` (a later generation).
std::vector<std::string> check_state(const State& initial, const std::vector<Op>& ops,
                                     std::size_t acked, const ReadBack& got);

// Every file under `root` (through the current Vfs), path -> bytes.
kardo::fs::IoResult<std::map<std::string, std::vector<std::uint8_t>>> dir_bytes(
    const kardo::fs::Path& root);

// Reopen checks shared by the kill and power-loss modes: the open succeeds, the state
// check (of `ops` run on `initial`; pages up to `max_pid`, 0 = max_page_id(ops)), and a
// second open that changes no byte. Returns the violations.
std::vector<std::string> reopen_and_check(const kardo::fs::Path& dir, std::size_t segment_size,
                                          const std::vector<Op>& ops, std::size_t acked,
                                          const State& initial = {}, std::uint64_t max_pid = 0);

// The first recovery of the crash -> reopen -> write more -> crash cycle: the open
// succeeds and the state checks out. The open cache and what it holds, or violations.
struct Recovered {
  std::optional<Opened> opened;
  ReadBack got;
  std::size_t prefix = 0;  // operations the recovered state holds
  std::vector<std::string> violations;
};

// The second generation's operations after a first recovery at `rec`: on odd `seed`s a
// replay of the first generation's lost operations with other values, else a fresh
// workload of `count` operations on the recovered state.
struct Generation {
  std::vector<Op> ops;
  bool replay = false;
};
Generation second_generation(std::uint64_t seed, std::size_t count, const std::vector<Op>& first,
                             const Recovered& rec);
Recovered reopen_for_more(const kardo::fs::Path& dir, std::size_t segment_size,
                          const std::vector<Op>& ops, std::size_t acked);

}  // namespace crashtest
