// kardo-bench adaptor for kardo, through its public database API: one `Db`, the default
// tree, batches applied with `Tree::apply_batch`, durability by `Tree::flush`.
//
// The periodic flusher is off (flush_every_ms = none), so a non-synced fill writes no
// fsync until `sync`; with SyncEachWrite every put and batch is followed by a flush.

#include <cstdio>
#include <optional>

#include "engine.hpp"
#include "kardo/batch.hpp"
#include "kardo/db.hpp"
#include "kardo/nodemem.hpp"
#include "kardo/segment.hpp"

namespace kbench {
namespace {

// Puts a kardo `Db` behind the `Engine` and `Session` calls. Keys and values cross as byte views,
// stored values are wrapped in `IVec`, and kardo's error values become strings prefixed with the
// step that failed. The engine owns the optional `Db`; `open` fixes the durability flag, and
// `session` hands that flag and the default tree to a `KardoSession`. Writes then pass through
// `durable`, which flushes or does nothing, and both scans end in `walk`.
kardo::Bytes bytes_of(std::string_view s) { return kardo::as_bytes(s); }
// The result is a bare pointer and length, so it must not be used after the bytes behind `b` are
// gone.
std::string_view view_of(kardo::Bytes b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }
std::string_view view_of(const kardo::IVec& v) { return view_of(v.bytes()); }

class KardoSession final : public Session {
 public:
  // The durability flag is fixed here: reopening the engine at another level does not change a
  // session that already exists.
  KardoSession(kardo::tree::Tree tree, bool sync_each) : tree_(std::move(tree)), sync_each_(sync_each) {}

  // A failed insert returns before any flush. A failed flush is also reported as a failed put,
  // although the tree has by then accepted the insert.
  Status put(std::string_view key, std::string_view value) override {
    auto r = tree_.insert(bytes_of(key), kardo::IVec(bytes_of(value)));
    if (!r) return std::unexpected("insert: " + r.error().display());
    return durable();
  }

  // Gathers the entries into one `Batch`, so with SyncEachWrite a span of 100 entries costs one
  // flush, not 100.
  Status put_batch(std::span<const Entry> entries) override {
    kardo::batch::Batch batch;
    batch.writes.reserve(entries.size());
    for (const Entry& e : entries) batch.insert(bytes_of(e.key), kardo::IVec(bytes_of(e.value)));
    auto r = tree_.apply_batch(std::move(batch));
    if (!r) return std::unexpected("apply_batch: " + r.error().display());
    return durable();
  }

  // `r` has two layers: the outer one is empty on an engine error, the inner one when the key is
  // absent. `out` is written only when the key is found and keeps its old content otherwise.
  Outcome<bool> get(std::string_view key, std::string& out) override {
    auto r = tree_.get(bytes_of(key));
    if (!r) return std::unexpected("get: " + r.error().display());
    if (!*r) return false;
    out.assign(view_of(**r));
    return true;
  }

  // Included lower bound and no upper bound: an entry whose key equals `from` is visited, and the
  // scan runs on until `visit` returns false or the tree ends.
  Outcome<std::uint64_t> scan_from(std::string_view from, const Visit& visit) override {
    return walk(tree_.range(kardo::node::Bound::included(kardo::IVec(bytes_of(from))),
                            kardo::node::Bound::unbounded()),
                visit);
  }

  Outcome<std::uint64_t> scan_prefix(std::string_view prefix, const Visit& visit) override {
    return walk(tree_.scan_prefix(bytes_of(prefix)), visit);
  }

 private:
  // Common tail of `put` and `put_batch`; without per-write sync it succeeds at once and leaves
  // durability to `KardoEngine::sync`.
  Status durable() {
    if (!sync_each_) return {};
    auto f = tree_.flush();
    if (!f) return std::unexpected("flush: " + f.error().display());
    return {};
  }

  // Drives the iterator to its end or to the first false from `visit`. An error can arrive after
  // some entries have already been passed to `visit`, and the count is then lost.
  static Outcome<std::uint64_t> walk(kardo::tree::Iter it, const Visit& visit) {
    auto n = it.visit([&](kardo::Bytes key, kardo::Bytes value) { return visit(view_of(key), view_of(value)); });
    if (!n) return std::unexpected("iterate: " + n.error().display());
    return *n;
  }

  kardo::tree::Tree tree_;
  bool sync_each_;
};

class KardoEngine final : public Engine {
 public:
  std::string_view name() const override { return "kardo"; }

  std::string durability_text(Durability d) const override {
    return d == Durability::SyncEachWrite ? "Tree::flush (log fsync) after every put"
                                          : "flusher off, no fsync until one final Tree::flush";
  }

  // The 50 in this text is written by hand while `settle` passes CLEANUP_THRESHOLD_PERCENT, so a
  // change to one needs a look at the other.
  std::string settle_text() const override {
    return "flush, then PageCache::compact(50): rounds that clean every segment at most half live and move "
           "the file's last segments into free ones, until the file stops shrinking";
  }

  // Drops an earlier `Db` before opening the next. If opening fails, the engine stays closed and
  // `dir_` and `sync_each_` keep their former values.
  Status open(const std::string& dir, Durability d) override {
    close();
    auto db = kardo::config::Config().path(dir).cache_capacity(kCacheBytes).flush_every_ms(std::nullopt).open();
    if (!db) return std::unexpected("open: " + db.error().display());
    db_.emplace(std::move(*db));
    sync_each_ = d == Durability::SyncEachWrite;
    dir_ = dir;
    return {};
  }

  void close() override { db_.reset(); }

  Outcome<std::unique_ptr<Session>> session() override {
    if (!db_) return std::unexpected("not open");
    return std::make_unique<KardoSession>(db_->default_tree(), sync_each_);
  }

  Status sync() override {
    if (!db_) return std::unexpected("not open");
    auto f = db_->default_tree().flush();
    if (!f) return std::unexpected("flush: " + f.error().display());
    return {};
  }

  // The first sync covers the writes made so far, the second whatever compaction itself wrote, so
  // the size is measured after both.
  Status settle() override {
    if (auto s = sync(); !s) return s;
    auto c = db_->context().pagecache->compact(kardo::pagecache::segment::CLEANUP_THRESHOLD_PERCENT);
    if (!c) return std::unexpected("compact: " + c.error().display());
    gc_rewrites_ += *c;
    return sync();
  }

  Outcome<std::uint64_t> size_on_disk() const override { return directory_bytes(dir_); }

  // The two database figures fail independently: a missing amplification prints as "?", a missing
  // size as its error text. Sizes are cut to whole MiB, so 5.5 MiB prints as 5.
  std::string notes() const override {
    if (!db_) return {};
    auto own = db_->size_on_disk();
    auto amp = db_->space_amplification();
    char amp_text[32] = "?";
    if (amp) std::snprintf(amp_text, sizeof amp_text, "%.2f", *amp);
    return "compaction looked at " + std::to_string(gc_rewrites_) + " pages; Db::size_on_disk " +
           (own ? std::to_string(*own / 1024 / 1024) + " MiB" : own.error().display()) +
           "; Db::space_amplification " + amp_text;
  }

  // Node memory since the process started: spans the system zeroed for it (faulted in),
  // spans given back, and the most it held at once.
  std::string memory_notes() const override {
    // Usage is read for the process, not through `db_`, so this also works while the database is
    // closed. Shifting by 20 turns bytes into whole MiB: 3145728 >> 20 is 3.
    const kardo::nodemem::Usage u = kardo::nodemem::usage();
    return "node memory so far: peak held " + std::to_string(u.peak_held_bytes >> 20) + " MiB, held " +
           std::to_string(u.held_bytes >> 20) + " MiB (" + std::to_string(u.whole_bytes >> 20) +
           " MiB of emptied spans), 2 MiB spans faulted in " + std::to_string(u.spans_populated) +
           ", given back " + std::to_string(u.spans_given_back);
  }

 private:
  // Empty means closed; `session`, `sync` and `notes` test it before use.
  std::optional<kardo::db::Db> db_;
  bool sync_each_ = false;
  std::string dir_;
  // Running total over the settles of this object; `open` and `close` do not reset it.
  std::uint64_t gc_rewrites_ = 0;
};

}  // namespace

std::unique_ptr<Engine> make_kardo() { return std::make_unique<KardoEngine>(); }

}  // namespace kbench
