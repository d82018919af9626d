#pragma once
// kardo-bench: the one small interface every engine adaptor implements, so that each
// workload drives kardo and its peers through the same calls.
//
// An `Engine` is one database directory opened at one durability level. Work is done
// through `Session`s: one per thread, made before the threads start and destroyed
// before `close` (SQLite needs a connection per thread, LMDB a reader slot). Errors are
// values carrying the engine's own message.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kbench {

using Status = std::expected<void, std::string>;
template <class T>
using Outcome = std::expected<T, std::string>;

// What one write promises when the call returns.
enum class Durability {
  NoSyncPerWrite,  // written to the engine (OS buffers at most); `Engine::sync` makes it durable
  SyncEachWrite,   // on stable storage before put / put_batch returns
};

struct Entry {
  std::string_view key;
  std::string_view value;
};

// Called for each entry of a scan in key order; false stops the scan. The views are
// valid during the call only.
using Visit = std::function<bool(std::string_view key, std::string_view value)>;

// One thread's handle. Not shared between threads.
class Session {
 public:
  virtual ~Session() = default;
  virtual Status put(std::string_view key, std::string_view value) = 0;
  // Every entry in one batch (one transaction where the engine has them).
  virtual Status put_batch(std::span<const Entry> entries) = 0;
  // True and the value in `out` when present; false when absent.
  virtual Outcome<bool> get(std::string_view key, std::string& out) = 0;
  // Entries with key >= `from`, in key order, until `visit` says stop; the count visited.
  virtual Outcome<std::uint64_t> scan_from(std::string_view from, const Visit& visit) = 0;
  // Entries whose key starts with `prefix`, in key order; the count visited.
  virtual Outcome<std::uint64_t> scan_prefix(std::string_view prefix, const Visit& visit) = 0;
};

class Engine {
 public:
  virtual ~Engine() = default;
  virtual std::string_view name() const = 0;
  // One line saying how this engine is configured for `d` (printed in the header).
  virtual std::string durability_text(Durability d) const = 0;
  // What `settle` does, in a few words.
  virtual std::string settle_text() const = 0;
  // Opens (creating when missing) the database in directory `dir`.
  virtual Status open(const std::string& dir, Durability d) = 0;
  // Clean close; every session must be gone. Safe to call when not open.
  virtual void close() = 0;
  virtual Outcome<std::unique_ptr<Session>> session() = 0;
  // Makes every write so far durable (the "final sync" of a non-synced fill).
  virtual Status sync() = 0;
  // Brings the store to its resting state before its size is measured (memtable
  // flushes and compaction, checkpoints, segment cleaning).
  virtual Status settle() = 0;
  // Bytes allocated on disk by the database directory (what `du` counts).
  virtual Outcome<std::uint64_t> size_on_disk() const = 0;
  // Anything worth printing about the last settle (empty when nothing).
  virtual std::string notes() const { return {}; }
  // What the engine's own memory pools report so far in this process (empty when none).
  virtual std::string memory_notes() const { return {}; }
};

std::unique_ptr<Engine> make_kardo();
std::unique_ptr<Engine> make_lmdb();
std::unique_ptr<Engine> make_rocksdb();
std::unique_ptr<Engine> make_leveldb();
std::unique_ptr<Engine> make_sqlite();

// The cache size the engines are configured with: kardo's page cache capacity (its
// default) and the LevelDB and RocksDB block caches (SQLite maps a window of the same
// size; LMDB has no cache setting). Peak memory is reported as a multiple of it.
inline constexpr std::uint64_t kCacheBytes = std::uint64_t{1} << 30;

// By name ("kardo", "lmdb", "rocksdb", "leveldb", "sqlite"); null for an unknown name.
std::unique_ptr<Engine> make_engine(std::string_view name);
const std::vector<std::string>& engine_names();

// Allocated bytes (st_blocks * 512) of every regular file under `dir`.
Outcome<std::uint64_t> directory_bytes(const std::string& dir);

}  // namespace kbench
