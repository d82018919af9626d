// kardo-bench adaptor for LevelDB: default options except a 1 GiB LRU block cache and
// create_if_missing. WriteOptions.sync carries the durability level; a non-synced fill
// ends with an empty synced write (which fsyncs the log). Batches are WriteBatches.

#include <leveldb/cache.h>
#include <leveldb/db.h>
#include <leveldb/write_batch.h>

#include <filesystem>

#include "engine.hpp"
#include "lsm_session.hpp"

namespace kbench {
namespace {

// Puts a LevelDB database behind the `Engine` calls. This bundle of type names feeds the
// `LsmSession` template, which the RocksDB adaptor instantiates with its own bundle. `LevelEngine`
// owns the cache and the database and gives sessions a raw database pointer with the write options
// chosen in `open`, so sessions must go before `close`.
struct LevelApi {
  using DB = leveldb::DB;
  using WriteOptions = leveldb::WriteOptions;
  using ReadOptions = leveldb::ReadOptions;
  using WriteBatch = leveldb::WriteBatch;
  using Slice = leveldb::Slice;
  using Iterator = leveldb::Iterator;
};
using LevelSession = LsmSession<LevelApi>;

class LevelEngine final : public Engine {
 public:
  ~LevelEngine() override { close(); }
  std::string_view name() const override { return "leveldb"; }

  std::string durability_text(Durability d) const override {
    return d == Durability::SyncEachWrite ? "WriteOptions.sync=true (log fsync per write)"
                                          : "WriteOptions.sync=false, one synced empty write at the end";
  }

  std::string settle_text() const override { return "CompactRange(all) (flushes the memtable first)"; }

  // Closing first matters twice: the old database releases its directory, and it is gone before
  // the cache it points to is replaced below.
  Status open(const std::string& dir, Durability d) override {
    close();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected("mkdir " + dir + ": " + ec.message());
    cache_.reset(leveldb::NewLRUCache(kCacheBytes));
    leveldb::Options options;
    options.create_if_missing = true;
    // LevelDB takes a raw pointer and does not own the cache, hence the `cache_` member.
    options.block_cache = cache_.get();
    leveldb::DB* db = nullptr;
    auto s = leveldb::DB::Open(options, dir, &db);
    if (!s.ok()) return std::unexpected("open: " + s.ToString());
    db_.reset(db);
    wo_ = leveldb::WriteOptions();
    wo_.sync = d == Durability::SyncEachWrite;
    dir_ = dir;
    return {};
  }

  // Deletes the database but leaves the cache allocated until the next `open` or the engine's
  // destruction.
  void close() override { db_.reset(); }

  Outcome<std::unique_ptr<Session>> session() override {
    if (!db_) return std::unexpected("not open");
    return std::make_unique<LevelSession>(db_.get(), wo_);
  }

  // Uses its own options, not `wo_`, so the write is synced at either durability level. The store
  // must be open.
  Status sync() override {
    leveldb::WriteOptions wo;
    wo.sync = true;
    leveldb::WriteBatch empty;
    auto s = db_->Write(wo, &empty);
    if (!s.ok()) return std::unexpected("synced write: " + s.ToString());
    return {};
  }

  Status settle() override {
    // Two null bounds mean the whole key range. The call returns no status, so there is nothing to
    // report.
    db_->CompactRange(nullptr, nullptr);
    return {};
  }

  Outcome<std::uint64_t> size_on_disk() const override { return directory_bytes(dir_); }

 private:
  std::unique_ptr<leveldb::Cache> cache_;  // outlives db_ (declared first)
  std::unique_ptr<leveldb::DB> db_;
  leveldb::WriteOptions wo_;
  std::string dir_;
};

}  // namespace

std::unique_ptr<Engine> make_leveldb() { return std::make_unique<LevelEngine>(); }

}  // namespace kbench
