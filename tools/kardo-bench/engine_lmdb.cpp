// kardo-bench adaptor for LMDB: one environment, the unnamed database, a write
// transaction per put or batch. Non-synced fills open the environment with MDB_NOSYNC
// and end with mdb_env_sync(force); SyncEachWrite keeps LMDB's default synchronous
// commit. Sessions keep one read-only transaction (MDB_NOTLS) that they renew per read.

#include <lmdb.h>

#include <filesystem>

#include "engine.hpp"

namespace kbench {
namespace {

// Puts an LMDB environment behind the `Engine` calls. The engine owns the environment and the
// database handle, and lends both to sessions, which must be destroyed before the environment is
// closed. Writes run in a transaction of their own that is committed or aborted before returning.
// Reads share one transaction per session, taken up by `begin_read` and reset after use, so reads
// on one session must not be nested inside a `visit` callback.
std::string err(const char* what, int rc) { return std::string(what) + ": " + mdb_strerror(rc); }
// `MDB_val` has a non-const pointer even for input; the cast is sound because the calls here only
// read through it.
MDB_val val_of(std::string_view s) { return {s.size(), const_cast<char*>(s.data())}; }
std::string_view view_of(const MDB_val& v) { return {static_cast<const char*>(v.mv_data), v.mv_size}; }

class LmdbSession final : public Session {
 public:
  LmdbSession(MDB_env* env, MDB_dbi dbi) : env_(env), dbi_(dbi) {}
  // Abort frees the read transaction and its reader slot; it is null when the session never read.
  ~LmdbSession() override {
    if (read_ != nullptr) mdb_txn_abort(read_);
  }

  // A batch of one, so a single put pays for a whole transaction and, under SyncEachWrite, for its
  // commit sync.
  Status put(std::string_view key, std::string_view value) override {
    const Entry e{key, value};
    return put_batch(std::span<const Entry>(&e, 1));
  }

  Status put_batch(std::span<const Entry> entries) override {
    MDB_txn* txn = nullptr;
    if (int rc = mdb_txn_begin(env_, nullptr, 0, &txn); rc != 0) return std::unexpected(err("txn_begin", rc));
    for (const Entry& e : entries) {
      MDB_val k = val_of(e.key), v = val_of(e.value);
      if (int rc = mdb_put(txn, dbi_, &k, &v, 0); rc != 0) {
        // Abort discards the entries already put, so a batch is stored whole or not at all.
        mdb_txn_abort(txn);
        return std::unexpected(err("put", rc));
      }
    }
    // Commit frees the transaction even when it fails, so no abort may follow.
    if (int rc = mdb_txn_commit(txn); rc != 0) return std::unexpected(err("commit", rc));
    return {};
  }

  Outcome<bool> get(std::string_view key, std::string& out) override {
    if (auto s = begin_read(); !s) return std::unexpected(s.error());
    MDB_val k = val_of(key), v{};
    const int rc = mdb_get(read_, dbi_, &k, &v);
    // `v` points into the memory map and is valid only while the transaction is live, so the copy
    // must come before the reset.
    if (rc == 0) out.assign(view_of(v));
    mdb_txn_reset(read_);
    if (rc == MDB_NOTFOUND) return false;
    if (rc != 0) return std::unexpected(err("get", rc));
    return true;
  }

  Outcome<std::uint64_t> scan_from(std::string_view from, const Visit& visit) override {
    return scan(from, {}, visit);
  }

  Outcome<std::uint64_t> scan_prefix(std::string_view prefix, const Visit& visit) override {
    // The prefix serves as both start and filter: keys sharing it are adjacent in key order, so
    // the scan can end at the first key without it.
    return scan(prefix, prefix, visit);
  }

 private:
  // The first read begins the transaction and later ones renew it, which gives a fresh snapshot
  // without claiming a reader slot again. The reset after each read matters too: a snapshot left
  // open would keep writers from reusing freed pages, and the file would grow.
  Status begin_read() {
    const int rc = read_ == nullptr ? mdb_txn_begin(env_, nullptr, MDB_RDONLY, &read_) : mdb_txn_renew(read_);
    if (rc != 0) return std::unexpected(err("read txn", rc));
    return {};
  }

  Outcome<std::uint64_t> scan(std::string_view from, std::string_view prefix, const Visit& visit) {
    if (auto s = begin_read(); !s) return std::unexpected(s.error());
    MDB_cursor* cur = nullptr;
    if (int rc = mdb_cursor_open(read_, dbi_, &cur); rc != 0) {
      mdb_txn_reset(read_);
      return std::unexpected(err("cursor_open", rc));
    }
    std::uint64_t n = 0;
    MDB_val k = val_of(from), v{};
    // LMDB rejects a zero-length key, so an empty `from` starts at the first entry; otherwise
    // MDB_SET_RANGE finds the first key not less than `from`.
    int rc = mdb_cursor_get(cur, &k, &v, from.empty() ? MDB_FIRST : MDB_SET_RANGE);
    while (rc == 0) {
      const std::string_view key = view_of(k);
      if (!prefix.empty() && !key.starts_with(prefix)) break;
      // Counted before the call, so the entry on which `visit` returns false is included.
      ++n;
      if (!visit(key, view_of(v))) break;
      rc = mdb_cursor_get(cur, &k, &v, MDB_NEXT);
    }
    mdb_cursor_close(cur);
    mdb_txn_reset(read_);
    // A stop by prefix or `visit` leaves `rc` at 0, and running off the end gives MDB_NOTFOUND;
    // both are normal ends.
    if (rc != 0 && rc != MDB_NOTFOUND) return std::unexpected(err("cursor_get", rc));
    return n;
  }

  MDB_env* env_;
  MDB_dbi dbi_;
  MDB_txn* read_ = nullptr;
};

class LmdbEngine final : public Engine {
 public:
  ~LmdbEngine() override { close(); }
  std::string_view name() const override { return "lmdb"; }

  std::string durability_text(Durability d) const override {
    return d == Durability::SyncEachWrite ? "default synchronous commit (fdatasync per txn)"
                                          : "MDB_NOSYNC, one mdb_env_sync(force) at the end";
  }

  std::string settle_text() const override { return "mdb_env_sync"; }

  Status open(const std::string& dir, Durability d) override {
    close();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected("mkdir " + dir + ": " + ec.message());
    if (int rc = mdb_env_create(&env_); rc != 0) return std::unexpected(err("env_create", rc));
    // Address space only; the file grows with the pages written.
    mdb_env_set_mapsize(env_, std::size_t{64} << 30);
    // Upper limit on reader slots, and so on sessions that have read and are still alive. It must
    // be set before the environment is opened.
    mdb_env_set_maxreaders(env_, 256);
    // MDB_NOTLS ties the reader slot to the transaction instead of the thread, which lets a
    // session move to another thread and lets one thread hold several sessions.
    const unsigned flags = MDB_NOTLS | (d == Durability::SyncEachWrite ? 0u : MDB_NOSYNC);
    if (int rc = mdb_env_open(env_, dir.c_str(), flags, 0644); rc != 0) {
      // A created environment must be closed even when opening it failed.
      close();
      return std::unexpected(err("env_open", rc));
    }
    MDB_txn* txn = nullptr;
    if (int rc = mdb_txn_begin(env_, nullptr, 0, &txn); rc != 0) {
      close();
      return std::unexpected(err("txn_begin", rc));
    }
    // The handle is opened in a write transaction and becomes usable by other transactions once
    // that one commits, which is why `open` commits before any session exists.
    if (int rc = mdb_dbi_open(txn, nullptr, 0, &dbi_); rc != 0) {
      mdb_txn_abort(txn);
      close();
      return std::unexpected(err("dbi_open", rc));
    }
    if (int rc = mdb_txn_commit(txn); rc != 0) {
      close();
      return std::unexpected(err("commit", rc));
    }
    dir_ = dir;
    return {};
  }

  void close() override {
    if (env_ != nullptr) mdb_env_close(env_);
    env_ = nullptr;
  }

  Outcome<std::unique_ptr<Session>> session() override {
    if (env_ == nullptr) return std::unexpected("not open");
    return std::make_unique<LmdbSession>(env_, dbi_);
  }

  Status sync() override {
    // The 1 forces the flush even though the environment may be open with MDB_NOSYNC.
    if (int rc = mdb_env_sync(env_, 1); rc != 0) return std::unexpected(err("env_sync", rc));
    return {};
  }

  Status settle() override { return sync(); }
  Outcome<std::uint64_t> size_on_disk() const override { return directory_bytes(dir_); }

 private:
  MDB_env* env_ = nullptr;
  MDB_dbi dbi_ = 0;
  std::string dir_;
};

}  // namespace

std::unique_ptr<Engine> make_lmdb() { return std::make_unique<LmdbEngine>(); }

}  // namespace kbench
