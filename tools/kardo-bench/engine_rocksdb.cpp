// kardo-bench adaptor for RocksDB: default options except a 1 GiB LRU block cache
// (kardo's default page cache size) and create_if_missing. WriteOptions.sync carries the
// durability level; a non-synced fill ends with SyncWAL. Batches are WriteBatches.

#include <rocksdb/cache.h>
#include <rocksdb/db.h>
#include <rocksdb/table.h>
#include <rocksdb/write_batch.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "engine.hpp"
#include "lsm_session.hpp"

namespace kbench {
namespace {

// Puts a RocksDB database behind the `Engine` calls. These aliases let the `LsmSession` template,
// also used for LevelDB, work on RocksDB's types. `RocksEngine` owns the database and passes a raw
// pointer with its write options to sessions, which must be gone before `close`. After a fill,
// `sync` makes the log durable, and `settle` flushes, compacts and waits before the size is taken.
struct RocksApi {
  using DB = rocksdb::DB;
  using WriteOptions = rocksdb::WriteOptions;
  using ReadOptions = rocksdb::ReadOptions;
  using WriteBatch = rocksdb::WriteBatch;
  using Slice = rocksdb::Slice;
  using Iterator = rocksdb::Iterator;
};
using RocksSession = LsmSession<RocksApi>;

class RocksEngine final : public Engine {
 public:
  ~RocksEngine() override { close(); }
  std::string_view name() const override { return "rocksdb"; }

  std::string durability_text(Durability d) const override {
    return d == Durability::SyncEachWrite ? "WriteOptions.sync=true (WAL fsync per write)"
                                          : "WriteOptions.sync=false, one SyncWAL at the end";
  }

  std::string settle_text() const override { return "memtable flush + CompactRange(all)"; }

  // Any earlier database is closed first. `db_`, `wo_` and `dir_` are set only once the open has
  // succeeded, so a failure leaves the engine closed.
  Status open(const std::string& dir, Durability d) override {
    close();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected("mkdir " + dir + ": " + ec.message());
    rocksdb::Options options;
    options.create_if_missing = true;
    rocksdb::BlockBasedTableOptions table;
    // The cache is held by shared pointer through the table options, so the engine needs no cache
    // member to keep it alive.
    table.block_cache = rocksdb::NewLRUCache(kCacheBytes);
    options.table_factory.reset(rocksdb::NewBlockBasedTableFactory(table));
    rocksdb::DB* db = nullptr;
    auto s = rocksdb::DB::Open(options, dir, &db);
    if (!s.ok()) return std::unexpected("open: " + s.ToString());
    db_.reset(db);
    wo_ = rocksdb::WriteOptions();
    wo_.sync = d == Durability::SyncEachWrite;
    dir_ = dir;
    return {};
  }

  void close() override {
    // `Close` runs before the object is deleted; its status is dropped because this method has no
    // way to return one.
    if (db_) {
      (void)db_->Close();
      db_.reset();
    }
  }

  Outcome<std::unique_ptr<Session>> session() override {
    if (!db_) return std::unexpected("not open");
    return std::make_unique<RocksSession>(db_.get(), wo_);
  }

  Status sync() override {
    // Syncs the log written so far, which covers earlier writes made with sync=false. The store
    // must be open.
    auto s = db_->SyncWAL();
    if (!s.ok()) return std::unexpected("SyncWAL: " + s.ToString());
    return {};
  }

  Status settle() override {
    auto s = db_->Flush(rocksdb::FlushOptions());
    // Compaction runs only if the flush succeeded, so `s` holds the first failure. The null bounds
    // cover all keys.
    if (s.ok()) s = db_->CompactRange(rocksdb::CompactRangeOptions(), nullptr, nullptr);
    if (!s.ok()) return std::unexpected("settle: " + s.ToString());
    // Obsolete files are deleted in the background; wait until nothing is pending.
    for (int i = 0; i < 200; ++i) {
      // At most 200 rounds of 50 ms, about 10 seconds of sleeping; after that `settle` returns
      // success whatever the counters say.
      std::uint64_t pending = 0, running = 0;
      db_->GetIntProperty("rocksdb.compaction-pending", &pending);
      db_->GetIntProperty("rocksdb.num-running-compactions", &running);
      // Both must be zero, since a compaction may be waiting without running, or running with none
      // waiting.
      if (pending == 0 && running == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
  }

  Outcome<std::uint64_t> size_on_disk() const override { return directory_bytes(dir_); }

 private:
  std::unique_ptr<rocksdb::DB> db_;
  rocksdb::WriteOptions wo_;
  std::string dir_;
};

}  // namespace

std::unique_ptr<Engine> make_rocksdb() { return std::make_unique<RocksEngine>(); }

}  // namespace kbench
