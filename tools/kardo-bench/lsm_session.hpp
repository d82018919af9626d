/*
 * Adapts a LevelDB-style database handle to the Session interface, turning library statuses into
 * Status and Outcome errors that begin with the failed step. Keys and values cross as pointer and
 * length without a copy on the way in, and both scans share one private iterator loop. The write
 * options given at construction apply to every write, so they decide whether each one is synced.
 */
#pragma once
// The session of the two log-structured peers, whose C++ interfaces have the same shape
// (LevelDB and the RocksDB fork of it): one template over the library's types.
// `Api` names DB, WriteOptions, ReadOptions, WriteBatch, Slice and Iterator.

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "engine.hpp"

namespace kbench {

template <class Api>
class LsmSession final : public Session {
 public:
  // The session borrows db and never deletes it, so the owner must keep the database open for as
  // long as the session is used.
  LsmSession(typename Api::DB* db, typename Api::WriteOptions wo) : db_(db), wo_(wo) {}

  Status put(std::string_view key, std::string_view value) override {
    auto s = db_->Put(wo_, slice(key), slice(value));
    if (!s.ok()) return std::unexpected("put: " + s.ToString());
    return {};
  }

  Status put_batch(std::span<const Entry> entries) override {
    typename Api::WriteBatch batch;
    for (const Entry& e : entries) batch.Put(slice(e.key), slice(e.value));
    auto s = db_->Write(wo_, &batch);
    if (!s.ok()) return std::unexpected("write: " + s.ToString());
    return {};
  }

  Outcome<bool> get(std::string_view key, std::string& out) override {
    auto s = db_->Get(typename Api::ReadOptions(), slice(key), &out);
    // A missing key is an answer, not an error, so this test has to come before the ok() check.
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
  static typename Api::Slice slice(std::string_view s) { return {s.data(), s.size()}; }
  static std::string_view view(const typename Api::Slice& s) { return {s.data(), s.size()}; }

  Outcome<std::uint64_t> scan(std::string_view from, std::string_view prefix, const Visit& visit) {
    std::unique_ptr<typename Api::Iterator> it(db_->NewIterator(typename Api::ReadOptions()));
    std::uint64_t n = 0;
    for (it->Seek(slice(from)); it->Valid(); it->Next()) {
      const std::string_view key = view(it->key());
      // An empty prefix turns this test off, which is how scan_from runs on to the last key. Keys
      // are sorted, so the first mismatch ends the range.
      if (!prefix.empty() && !key.starts_with(prefix)) break;
      ++n;
      // The entry at which visit returns false is already counted.
      if (!visit(key, view(it->value()))) break;
    }
    // Valid() also turns false on a read error, so only the status tells that from the end of the
    // data.
    if (!it->status().ok()) return std::unexpected("iterate: " + it->status().ToString());
    return n;
  }

  typename Api::DB* db_;
  typename Api::WriteOptions wo_;
};

}  // namespace kbench
