// kardo-bench adaptor for LevelDB: default options except a 1 GiB LRU block cache and
// create_if_missing. WriteOptions.sync carries the durability level; a non-synced fill
// ends with an empty synced write (which fsyncs the log). Batches are WriteBatches.

#include <leveldb/cache.h>
#include <leveldb/db.h>
#include <leveldb/write_batch.h>

#include <filesystem>

#include "engine.hpp"

namespace kbench {
namespace {

leveldb::Slice slice_of(std::string_view s) { return {s.data(), s.size()}; }
std::string_view view_of(const leveldb::Slice& s) { return {s.data(), s.size()}; }

class LevelSession final : public Session {
 public:
  LevelSession(leveldb::DB* db, leveldb::WriteOptions wo) : db_(db), wo_(wo) {}

  Status put(std::string_view key, std::string_view value) override {
    auto s = db_->Put(wo_, slice_of(key), slice_of(value));
    if (!s.ok()) return std::unexpected("put: " + s.ToString());
    return {};
  }

  Status put_batch(std::span<const Entry> entries) override {
    leveldb::WriteBatch batch;
    for (const Entry& e : entries) batch.Put(slice_of(e.key), slice_of(e.value));
    auto s = db_->Write(wo_, &batch);
    if (!s.ok()) return std::unexpected("write: " + s.ToString());
    return {};
  }

  Outcome<bool> get(std::string_view key, std::string& out) override {
    auto s = db_->Get(leveldb::ReadOptions(), slice_of(key), &out);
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
    std::unique_ptr<leveldb::Iterator> it(db_->NewIterator(leveldb::ReadOptions()));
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

  leveldb::DB* db_;
  leveldb::WriteOptions wo_;
};

class LevelEngine final : public Engine {
 public:
  ~LevelEngine() override { close(); }
  std::string_view name() const override { return "leveldb"; }

  std::string durability_text(Durability d) const override {
    return d == Durability::SyncEachWrite ? "WriteOptions.sync=true (log fsync per write)"
                                          : "WriteOptions.sync=false, one synced empty write at the end";
  }

  std::string settle_text() const override { return "CompactRange(all) (flushes the memtable first)"; }

  Status open(const std::string& dir, Durability d) override {
    close();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected("mkdir " + dir + ": " + ec.message());
    cache_.reset(leveldb::NewLRUCache(std::size_t{1} << 30));
    leveldb::Options options;
    options.create_if_missing = true;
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

  void close() override { db_.reset(); }

  Outcome<std::unique_ptr<Session>> session() override {
    if (!db_) return std::unexpected("not open");
    return std::make_unique<LevelSession>(db_.get(), wo_);
  }

  Status sync() override {
    leveldb::WriteOptions wo;
    wo.sync = true;
    leveldb::WriteBatch empty;
    auto s = db_->Write(wo, &empty);
    if (!s.ok()) return std::unexpected("synced write: " + s.ToString());
    return {};
  }

  Status settle() override {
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
