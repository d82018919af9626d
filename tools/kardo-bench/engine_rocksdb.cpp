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

namespace kbench {
namespace {

rocksdb::Slice slice_of(std::string_view s) { return {s.data(), s.size()}; }
std::string_view view_of(const rocksdb::Slice& s) { return {s.data(), s.size()}; }

class RocksSession final : public Session {
 public:
  RocksSession(rocksdb::DB* db, rocksdb::WriteOptions wo) : db_(db), wo_(wo) {}

  Status put(std::string_view key, std::string_view value) override {
    auto s = db_->Put(wo_, slice_of(key), slice_of(value));
    if (!s.ok()) return std::unexpected("put: " + s.ToString());
    return {};
  }

  Status put_batch(std::span<const Entry> entries) override {
    rocksdb::WriteBatch batch;
    for (const Entry& e : entries) batch.Put(slice_of(e.key), slice_of(e.value));
    auto s = db_->Write(wo_, &batch);
    if (!s.ok()) return std::unexpected("write: " + s.ToString());
    return {};
  }

  Outcome<bool> get(std::string_view key, std::string& out) override {
    auto s = db_->Get(rocksdb::ReadOptions(), slice_of(key), &out);
    if (s.IsNotFound()) return false;
    if (!s.ok()) return std::unexpected("get: " + s.ToString());
    return true;
  }

  Outcome<std::uint64_t> scan_from(std::string_view from, const Visit& visit) override {
    return scan(from, {}, visit);
  }
  Outcome<std::uint64_t> scan_prefix(std::string_view prefix, const Visit& visit) override {
    return scan(prefix, prefix, visit);
  }

 private:
  Outcome<std::uint64_t> scan(std::string_view from, std::string_view prefix, const Visit& visit) {
    std::unique_ptr<rocksdb::Iterator> it(db_->NewIterator(rocksdb::ReadOptions()));
    std::uint64_t n = 0;
    for (it->Seek(slice_of(from)); it->Valid(); it->Next()) {
      const std::string_view key = view_of(it->key());
      if (!prefix.empty() && !key.starts_with(prefix)) break;
      ++n;
      if (!visit(key, view_of(it->value()))) break;
    }
    if (!it->status().ok()) return std::unexpected("iterate: " + it->status().ToString());
    return n;
  }

  rocksdb::DB* db_;
  rocksdb::WriteOptions wo_;
};

class RocksEngine final : public Engine {
 public:
  ~RocksEngine() override { close(); }
  std::string_view name() const override { return "rocksdb"; }

  std::string durability_text(Durability d) const override {
    return d == Durability::SyncEachWrite ? "WriteOptions.sync=true (WAL fsync per write)"
                                          : "WriteOptions.sync=false, one SyncWAL at the end";
  }

  std::string settle_text() const override { return "memtable flush + CompactRange(all)"; }

  Status open(const std::string& dir, Durability d) override {
    close();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected("mkdir " + dir + ": " + ec.message());
    rocksdb::Options options;
    options.create_if_missing = true;
    rocksdb::BlockBasedTableOptions table;
    table.block_cache = rocksdb::NewLRUCache(std::size_t{1} << 30);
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
    auto s = db_->SyncWAL();
    if (!s.ok()) return std::unexpected("SyncWAL: " + s.ToString());
    return {};
  }

  Status settle() override {
    auto s = db_->Flush(rocksdb::FlushOptions());
    if (s.ok()) s = db_->CompactRange(rocksdb::CompactRangeOptions(), nullptr, nullptr);
    if (!s.ok()) return std::unexpected("settle: " + s.ToString());
    // Obsolete files are deleted in the background; wait until nothing is pending.
    for (int i = 0; i < 200; ++i) {
      std::uint64_t pending = 0, running = 0;
      db_->GetIntProperty("rocksdb.compaction-pending", &pending);
      db_->GetIntProperty("rocksdb.num-running-compactions", &running);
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
