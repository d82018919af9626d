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

#include <cstdint>
#include <functional>
#include <map>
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

// Deterministic in `seed`: the same seed gives the same operations.
std::vector<Op> generate(std::uint64_t seed, std::size_t count);
void apply_op(State& state, const Op& op);
std::string describe(const Op& op);
// Highest page id a run of `ops` can use (ids are reused, never beyond the count).
std::uint64_t max_page_id(const std::vector<Op>& ops);

// Opens a page cache on `dir` (creating the directory) through the current Vfs.
struct Opened {
  kardo::arc::Arc<kardo::pagecache::PageCache> cache;
};
kardo::Result<Opened> open_cache(const kardo::fs::Path& dir, std::size_t segment_size);

// Runs the operations, each followed by a flush; `on_ack(i)` after op i's flush returned.
// Stops at the first failure and returns its text (empty when all ran).
std::string run(kardo::pagecache::PageCache& cache, const std::vector<Op>& ops,
                const std::function<void(std::size_t)>& on_ack);

// The state read back from a cache, and what could not be read.
struct ReadBack {
  State state;
  std::vector<std::string> problems;
};
ReadBack read_back(kardo::pagecache::PageCache& cache, std::uint64_t max_pid);

// Violations of a recovered state given `acked` acknowledged operations; empty when
// the state equals the model after some prefix of at least `acked` operations (and at
// least `min_prefix`).
std::vector<std::string> check_state(const std::vector<Op>& ops, std::size_t acked,
                                     const ReadBack& got);

// Every file under `root` (through the current Vfs), path -> bytes.
kardo::fs::IoResult<std::map<std::string, std::vector<std::uint8_t>>> dir_bytes(
    const kardo::fs::Path& root);

// Reopen checks shared by the kill and power-loss modes: the open succeeds, the state
// check, and a second open that changes no byte. Returns the violations.
std::vector<std::string> reopen_and_check(const kardo::fs::Path& dir, std::size_t segment_size,
                                          const std::vector<Op>& ops, std::size_t acked);

}  // namespace crashtest
