// kardo-bench adaptor for SQLite: table kv(k BLOB PRIMARY KEY, v BLOB) WITHOUT ROWID in
// WAL journal mode, one connection per session (threads never share one), prepared
// statements, mmap reads (1 GiB) and a 64 MiB page cache per connection. Durability:
// synchronous=OFF for non-synced fills (ended by a checkpoint with synchronous=FULL on
// the engine's own connection), synchronous=FULL for SyncEachWrite. A batch is one
// BEGIN IMMEDIATE ... COMMIT transaction.

#include <sqlite3.h>

#include <filesystem>

#include "engine.hpp"

namespace kbench {
namespace {

// Puts an SQLite database file behind the `Engine` calls. The engine keeps one connection for
// creating the table and for checkpoints, while `session` opens a further connection to the same
// file and hands it to a `SqliteSession`, which owns it along with four prepared statements. Each
// operation binds its arguments, steps the statement and resets it. That reset matters beyond the
// session: a statement left mid-scan would hold a read lock and keep `sync` from emptying the WAL.
constexpr const char* kPragmas =
    "PRAGMA mmap_size=1073741824; PRAGMA cache_size=-65536; PRAGMA busy_timeout=60000;";

// The text belongs to the connection's latest failure, so it must be fetched before the connection
// is closed or used again.
std::string err(sqlite3* db, const char* what) { return std::string(what) + ": " + sqlite3_errmsg(db); }

Status exec(sqlite3* db, const std::string& sql) {
  char* msg = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
    std::string text = sql + ": " + (msg != nullptr ? msg : "?");
    // SQLite allocated the message, so it must be freed by SQLite, after the copy into `text`;
    // freeing null does nothing.
    sqlite3_free(msg);
    return std::unexpected(text);
  }
  return {};
}

Outcome<sqlite3*> connect(const std::string& file, const std::string& pragmas) {
  sqlite3* db = nullptr;
  // NOMUTEX drops the connection's own lock, so two threads must not use one connection at the
  // same time.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(file.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    std::string text = err(db, "open");
    // A failed open usually still yields a handle, which has to be closed.
    sqlite3_close(db);
    return std::unexpected(text);
  }
  if (auto s = exec(db, pragmas); !s) {
    sqlite3_close(db);
    return std::unexpected(s.error());
  }
  return db;
}

class SqliteSession final : public Session {
 public:
  explicit SqliteSession(sqlite3* db) : db_(db) {}
  // Statements go first, because `sqlite3_close` refuses a connection that still has some.
  // Finalizing null does nothing, so a session whose `prepare` failed halfway is cleaned up too.
  ~SqliteSession() override {
    for (sqlite3_stmt* s : {put_, get_, from_, prefix_}) sqlite3_finalize(s);
    sqlite3_close(db_);
  }

  // Must succeed before any other call. It needs the `kv` table to exist, which the engine's
  // `open` takes care of. OR REPLACE makes a second put of a key overwrite the first.
  Status prepare() {
    if (sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO kv(k, v) VALUES (?1, ?2)", -1, &put_, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db_, "SELECT v FROM kv WHERE k = ?1", -1, &get_, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db_, "SELECT k, v FROM kv WHERE k >= ?1 ORDER BY k", -1, &from_, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db_, "SELECT k, v FROM kv WHERE k >= ?1 AND k < ?2 ORDER BY k", -1, &prefix_, nullptr) !=
            SQLITE_OK) {
      return std::unexpected(err(db_, "prepare"));
    }
    return {};
  }

  Status put(std::string_view key, std::string_view value) override { return insert(key, value); }

  Status put_batch(std::span<const Entry> entries) override {
    // IMMEDIATE takes the write lock at the start, so a competing writer is waited for here, up to
    // the 60 s busy timeout, and not in the middle of the batch.
    if (auto s = exec(db_, "BEGIN IMMEDIATE"); !s) return s;
    for (const Entry& e : entries) {
      if (auto s = insert(e.key, e.value); !s) {
        (void)exec(db_, "ROLLBACK");
        return s;
      }
    }
    return exec(db_, "COMMIT");
  }

  Outcome<bool> get(std::string_view key, std::string& out) override {
    bind(get_, 1, key);
    const int rc = sqlite3_step(get_);
    bool found = false;
    if (rc == SQLITE_ROW) {
      // The column's memory lasts only until the statement is stepped or reset, so it is copied
      // before the reset below.
      out.assign(column(get_, 0));
      found = true;
    }
    sqlite3_reset(get_);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return std::unexpected(err(db_, "get"));
    return found;
  }

  Outcome<std::uint64_t> scan_from(std::string_view from, const Visit& visit) override {
    bind(from_, 1, from);
    return walk(from_, visit);
  }

  Outcome<std::uint64_t> scan_prefix(std::string_view prefix, const Visit& visit) override {
    // Keys in [prefix, prefix with its last non-0xFF byte raised).
    std::string upper(prefix);
    while (!upper.empty() && static_cast<unsigned char>(upper.back()) == 0xFF) upper.pop_back();
    // Nothing is left when the prefix is empty or all 0xFF bytes. No upper bound is needed then,
    // as any key at or above such a prefix also starts with it.
    if (upper.empty()) return scan_from(prefix, visit);
    // For prefix "000000000041" the bound becomes "000000000042": key "0000000000410099" lies
    // below it and "0000000000420000" does not. A prefix of 'a' followed by 0xFF is first cut to
    // "a" and then gives "b".
    upper.back() = static_cast<char>(static_cast<unsigned char>(upper.back()) + 1);
    bind(prefix_, 1, prefix);
    bind(prefix_, 2, upper);
    return walk(prefix_, visit);
  }

 private:
  static void bind(sqlite3_stmt* st, int i, std::string_view s) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes. Bindings survive a reset, so without the copy
    // the statement would keep pointing at caller memory, or at the local `upper`, after the call.
    sqlite3_bind_blob(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
  }
  static std::string_view column(sqlite3_stmt* st, int i) {
    // The blob is fetched before its length, the order SQLite recommends, and braces guarantee
    // left-to-right evaluation. The view ends with the next step or reset.
    return {static_cast<const char*>(sqlite3_column_blob(st, i)),
            static_cast<std::size_t>(sqlite3_column_bytes(st, i))};
  }

  // Outside BEGIN the statement is a transaction of its own, as in `put`; inside `put_batch` it
  // joins the open one.
  Status insert(std::string_view key, std::string_view value) {
    bind(put_, 1, key);
    bind(put_, 2, value);
    const int rc = sqlite3_step(put_);
    sqlite3_reset(put_);
    if (rc != SQLITE_DONE) return std::unexpected(err(db_, "insert"));
    return {};
  }

  Outcome<std::uint64_t> walk(sqlite3_stmt* st, const Visit& visit) {
    std::uint64_t n = 0;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      ++n;
      if (!visit(column(st, 0), column(st, 1))) break;
    }
    sqlite3_reset(st);
    // SQLITE_ROW here means `visit` stopped the scan and SQLITE_DONE that the rows ran out; both
    // return the count, which includes the entry that stopped it.
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return std::unexpected(err(db_, "scan"));
    return n;
  }

  sqlite3* db_;
  sqlite3_stmt* put_ = nullptr;
  sqlite3_stmt* get_ = nullptr;
  sqlite3_stmt* from_ = nullptr;
  sqlite3_stmt* prefix_ = nullptr;
};

class SqliteEngine final : public Engine {
 public:
  ~SqliteEngine() override { close(); }
  std::string_view name() const override { return "sqlite"; }

  std::string durability_text(Durability d) const override {
    return d == Durability::SyncEachWrite ? "WAL, synchronous=FULL (WAL fsync per commit)"
                                          : "WAL, synchronous=OFF, one wal_checkpoint(TRUNCATE) with FULL at the end";
  }

  std::string settle_text() const override { return "wal_checkpoint(TRUNCATE)"; }

  Status open(const std::string& dir, Durability d) override {
    close();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected("mkdir " + dir + ": " + ec.message());
    file_ = dir + "/bench.sqlite";
    // These settings belong to a connection, not to the file, so the string is kept and run again
    // for each session.
    session_pragmas_ = std::string(kPragmas) +
                       (d == Durability::SyncEachWrite ? "PRAGMA synchronous=FULL;" : "PRAGMA synchronous=OFF;");
    // The engine's own connection is FULL at either durability level, because the checkpoint in
    // `sync` relies on it to fsync.
    auto db = connect(file_, std::string(kPragmas) + "PRAGMA synchronous=FULL;");
    if (!db) return std::unexpected(db.error());
    db_ = *db;
    // WAL mode is recorded in the database file, so sessions opened later use it without asking.
    // The table must exist before a session prepares its statements.
    if (auto s = exec(db_,
                      "PRAGMA journal_mode=WAL;"
                      "CREATE TABLE IF NOT EXISTS kv(k BLOB PRIMARY KEY, v BLOB) WITHOUT ROWID;");
        !s) {
      close();
      return s;
    }
    dir_ = dir;
    return {};
  }

  void close() override {
    if (db_ != nullptr) sqlite3_close(db_);
    db_ = nullptr;
  }

  Outcome<std::unique_ptr<Session>> session() override {
    if (db_ == nullptr) return std::unexpected("not open");
    auto db = connect(file_, session_pragmas_);
    if (!db) return std::unexpected(db.error());
    // The session takes over the connection before `prepare` runs, so a failure there closes it
    // through the destructor.
    auto s = std::make_unique<SqliteSession>(*db);
    if (auto p = s->prepare(); !p) return std::unexpected(p.error());
    return std::unique_ptr<Session>(std::move(s));
  }

  // Copies the WAL into the database file and fsyncs it (this connection is FULL), then
  // empties the WAL; busy when a session still reads.
  Status sync() override {
    // TRUNCATE waits for readers and writers under the busy timeout, then cuts the WAL file to
    // zero bytes, so the WAL adds nothing to the size measured after `settle`.
    if (sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) != SQLITE_OK) {
      return std::unexpected(err(db_, "wal_checkpoint"));
    }
    return {};
  }
  Status settle() override { return sync(); }
  Outcome<std::uint64_t> size_on_disk() const override { return directory_bytes(dir_); }

 private:
  sqlite3* db_ = nullptr;
  std::string file_;
  std::string session_pragmas_;
  std::string dir_;
};

}  // namespace

std::unique_ptr<Engine> make_sqlite() { return std::make_unique<SqliteEngine>(); }

}  // namespace kbench
