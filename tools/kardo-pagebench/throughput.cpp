// The throughput section: for every value size and thread count, on a fresh database,
// timed phases of inserts, updates, hot gets, durable updates (flush after each and
// after every 100), then a reopen with a cache smaller than the data and cold gets.
//
// Every thread works on its own pages (indices t, t + T, t + 2T, ...), so no compare-
// and-swap is lost to another writer; gets of the hot phase pick any page. Each phase
// ends with a flush so that the bytes counted for it include its buffered writes.
//
// Sections: one cell's state; the phases; the section and its tables.

#include <mutex>
#include <random>

#include "bench.hpp"
#include "kardo/ebr.hpp"

namespace pagebench {

namespace {

using kardo::pagecache::PageCache;
using kardo::pagecache::PageId;

// ---- one cell's state --------------------------------------------------------------------

struct FirstError {
  std::mutex mu;
  std::string text;
  void set(std::string t) {
    std::lock_guard lock(mu);
    if (text.empty()) text = std::move(t);
  }
  bool any() {
    std::lock_guard lock(mu);
    return !text.empty();
  }
};

// Results of one timed phase, added up over its threads. Each Phase is filled once, because
// phase() adds to ops and the histograms rather than resetting them. wa and syncs_per_op stay 0
// when no operation completed, and flush_lat stays empty unless the body flushes.
struct Phase {
  double ops_per_s = 0;
  double wa = 0;               // bytes written to files / logical bytes
  double syncs_per_op = 0;
  std::uint64_t ops = 0;
  Histogram lat, flush_lat;
};

// All figures of one (value size, thread count) pair. dur1 and dur100 are the update phases that
// flush after each update and after every 100. When ok is false the phases may be partly filled,
// so the tables must not print them.
struct Cell {
  std::size_t size = 0;
  unsigned threads = 0;
  std::uint64_t pages = 0;
  double reopen_s = 0;
  std::uint64_t cold_capacity = 0;
  Phase insert, update, hot, dur1, dur100, cold;
  bool ok = true;
};

// The state that the threads of one cell share. The vectors need no lock: each thread writes only
// elements it owns, and they keep their size while threads run. Thread t owns indices t, t +
// threads, t + 2 * threads and so on, and what it inserted is the first inserted[t] of these.
struct Work {
  const Options& o;
  Cell& cell;
  std::size_t size;
  unsigned threads;
  std::uint64_t cap;                  // pages the insert phase may create
  std::vector<PageId> pid_of;         // by index; written by the owning thread
  std::vector<std::uint32_t> version;  // by index; written by the owning thread
  std::vector<std::uint64_t> inserted;  // per thread
  FirstError err;
  // Optional so that run_cell can close the database and put a reopened one in its place. pc()
  // dereferences it unchecked, so no phase may run while it is empty.
  std::optional<CachePtr> cache;

  // What the caller stored: an 8-byte key plus the value for each operation. 1000 operations on
  // 100-byte values make 108,000 bytes, so 216,000 bytes written to files would give a write
  // amplification of 2.
  std::uint64_t logical_bytes(std::uint64_t ops) const { return ops * (8 + size); }
  PageCache& pc() { return **cache; }

  // Runs one phase; `body` returns its operation count; sets the figures of `p`.
  template <class F>
  bool phase(Phase& p, double seconds, F body) {
    // Taken before the threads start and subtracted after the closing flush, so the difference
    // holds this phase's file traffic only.
    const IoCounts before = io_counts();
    std::vector<std::uint64_t> ops(threads, 0);
    // One histogram per thread, merged afterwards, so recording a latency needs no lock and does
    // not disturb the other threads.
    std::vector<Histogram> lat(threads), flat(threads);
    const double secs = run_threads(threads, seconds, [&](unsigned t, const std::atomic<bool>& stop) {
      ops[t] = body(t, stop, lat[t], flat[t]);
    });
    // secs is already fixed here, so this flush adds to the bytes and syncs of the phase but not
    // to the time behind ops_per_s. It runs even if a thread failed, and set() then keeps the
    // earlier error.
    if (auto f = pc().flush(); !f) err.set("flush after the phase: " + f.error().display());
    const IoCounts written = io_counts() - before;
    for (unsigned t = 0; t < threads; ++t) {
      p.ops += ops[t];
      p.lat.merge(lat[t]);
      p.flush_lat.merge(flat[t]);
    }
    p.ops_per_s = static_cast<double>(p.ops) / secs;
    if (p.ops != 0) {
      p.wa = static_cast<double>(written.total()) / static_cast<double>(logical_bytes(p.ops));
      p.syncs_per_op = static_cast<double>(written.syncs) / static_cast<double>(p.ops);
    }
    return !err.any();
  }

  // ---- the phases ----------------------------------------------------------------------

  std::uint64_t insert(unsigned t, const std::atomic<bool>& stop, Histogram& h) {
    std::uint64_t n = 0;
    // Own indices are filled in order and without gaps, which own_index() and cold_gets() rely on.
    // With 4 threads, thread 1 creates 1, 5, 9 and so on until cap.
    for (std::uint64_t index = t; index < cap; index += threads) {
      // The test of n lets a thread insert one page even if stop is already set, because the later
      // phases need every thread to own at least one.
      if (n != 0 && stop.load(std::memory_order_relaxed)) break;
      // Key and value are built before the clock starts, so the latency covers only the pin, the
      // allocate and the link.
      kardo::Link link = kardo::Link::set(page_key(index), page_value(index, 0, size));
      const auto t0 = Clock::now();
      kardo::Guard g = kardo::pin();
      auto a = pc().allocate(kardo::node::Node{}, g);
      if (!a) return err.set("allocate: " + a.error().display()), n;
      auto l = pc().link(a->first, a->second, std::move(link), g);
      if (!l) return err.set("link: " + l.error().display()), n;
      // An empty result means that the page changed between allocate and link. No other thread
      // knows this page yet, so that counts as an error and is not retried.
      if (!l->has_value()) return err.set(fmt::format("link of new page {} lost a swap with no other writer", a->first)), n;
      h.record(ns_since(t0));
      pid_of[index] = a->first;
      version[index] = 0;
      ++n;
    }
    // Set only when the loop ends without an error. After an error it stays 0, but then phase()
    // returns false and run_cell stops before using it.
    inserted[t] = n;
    return n;
  }

  // One update of page `index`: get + replace with the next version.
  bool update_one(std::uint64_t index, Histogram& h) {
    // The new version is stored in version[] only after the replace succeeded, so the array keeps
    // matching the cache and the cold phase can demand the exact version.
    const std::uint32_t v = version[index] + 1;
    kardo::node::Node node = page_node(index, v, size);
    const PageId pid = pid_of[index];
    const auto t0 = Clock::now();
    // One guard spans both calls, since replace takes the page pointer that get returned as the
    // state it expects to find.
    kardo::Guard g = kardo::pin();
    auto got = pc().get(pid, g);
    if (!got) return err.set(fmt::format("get of page {}: {}", pid, got.error().display())), false;
    if (!got->has_value()) return err.set(fmt::format("page {} vanished", pid)), false;
    auto r = pc().replace(pid, **got, std::move(node), g);
    if (!r) return err.set(fmt::format("replace of page {}: {}", pid, r.error().display())), false;
    if (!r->has_value()) return err.set(fmt::format("replace of page {} lost a swap with no other writer", pid)), false;
    h.record(ns_since(t0));
    version[index] = v;
    return true;
  }

  // Picks a random page among those thread t inserted: with 4 threads, t = 1 and inserted[1] = 3
  // the result is 1, 5 or 9. inserted[t] must not be 0, as it is the divisor.
  std::uint64_t own_index(unsigned t, std::mt19937_64& rng) const {
    return t + (rng() % inserted[t]) * threads;
  }

  // Updates; a flush after every `flush_every` of them (0: never).
  std::uint64_t updates(unsigned t, const std::atomic<bool>& stop, Histogram& h, Histogram& fh,
                        unsigned flush_every) {
    if (inserted[t] == 0) return 0;
    // Fixed seeds repeat the same sequence of pages in every run, while adding flush_every gives a
    // thread a different seed in each of the three update phases.
    std::mt19937_64 rng(t * 7919 + flush_every);
    std::uint64_t n = 0;
    do {
      if (!update_one(own_index(t, rng), h)) return n;
      ++n;
      // n counts this thread's updates alone, so each thread flushes at its own 100th, 200th and
      // so on. Updates after the last multiple are written by the flush at the end of phase().
      if (flush_every != 0 && n % flush_every == 0) {
        // Timed apart from the update, so h holds get plus replace only and fh holds the flush.
        const auto t0 = Clock::now();
        auto f = pc().flush();
        if (!f) return err.set("flush: " + f.error().display()), n;
        fh.record(ns_since(t0));
      }
    } while (!stop.load(std::memory_order_relaxed));
    return n;
  }

  // Reads one page and checks its content; without a want_version no particular version is
  // demanded. The recorded latency includes the content check as well as the get, so it grows with
  // the value size for both reasons.
  bool get_one(std::uint64_t index, std::optional<std::uint32_t> want_version, Histogram& h) {
    const PageId pid = pid_of[index];
    const auto t0 = Clock::now();
    kardo::Guard g = kardo::pin();
    auto got = pc().get(pid, g);
    if (!got) return err.set(fmt::format("get of page {}: {}", pid, got.error().display())), false;
    if (!got->has_value()) return err.set(fmt::format("page {} (index {}) vanished", pid, index)), false;
    const std::string bad = check_page(***got, index, want_version, size);
    h.record(ns_since(t0));
    if (!bad.empty()) return err.set(fmt::format("wrong data in page {}: {}", pid, bad)), false;
    return true;
  }

  // total must be above 0 and every index below it must have been inserted; run_cell derives it
  // from the smallest per-thread count.
  std::uint64_t hot_gets(unsigned t, const std::atomic<bool>& stop, Histogram& h, std::uint64_t total) {
    std::mt19937_64 rng(t * 104729 + 3);
    std::uint64_t n = 0;
    do {
      // Any inserted page: indices below the smallest per-thread count exist for all.
      const std::uint64_t index = rng() % total;
      if (!get_one(index, std::nullopt, h)) return n;
      ++n;
    } while (!stop.load(std::memory_order_relaxed));
    return n;
  }

  // Every own page once, in a shuffled order, checking the exact version.
  std::uint64_t cold_gets(unsigned t, const std::atomic<bool>& stop, Histogram& h) {
    // Position k stands for the k-th page this thread inserted. Each page is read once, because a
    // second get could find it in the cache, so the phase can run out of pages before its time is
    // up.
    std::vector<std::uint64_t> order(inserted[t]);
    for (std::uint64_t k = 0; k < order.size(); ++k) order[k] = t + k * threads;
    std::shuffle(order.begin(), order.end(), std::mt19937_64(t + 11));
    std::uint64_t n = 0;
    for (std::uint64_t index : order) {
      if (!get_one(index, version[index], h)) return n;
      ++n;
      if (stop.load(std::memory_order_relaxed)) break;
    }
    return n;
  }
};

// Runs all phases of one cell on a fresh database. The order matters: insert creates the pages,
// the update phases raise their versions, and the cold phase compares the reopened data with those
// versions. Any failure becomes a finding, clears cell.ok and skips the remaining phases.
void run_cell(const Options& o, Report& r, Cell& cell) {
  const std::size_t size = cell.size;
  const unsigned threads = cell.threads;
  const std::uint64_t data_cap = o.quick ? (16ull << 20) : (256ull << 20);
  const std::uint64_t page_cap = o.quick ? 20'000 : 300'000;
  // The page count aims at data_cap bytes, with at least 4 pages per thread and at most page_cap.
  // In a full run 4096-byte values give 65,536 pages, 100-byte values are cut to 300,000, and 16
  // MiB values with 8 threads get 32 pages instead of 16.
  Work w{o, cell, size, threads, std::min(page_cap, std::max<std::uint64_t>(data_cap / size, threads * 4)),
         {}, {}, std::vector<std::uint64_t>(threads, 0), {}, {}};
  w.pid_of.assign(w.cap, 0);
  w.version.assign(w.cap, 0);
  const std::string where = fmt::format("throughput size {} threads {}", size, threads);
  auto fail = [&](const std::string& what) {
    r.finding(where + ": " + what);
    cell.ok = false;
  };
  const auto made = o.work_dir(fmt::format("throughput-{}-{}", size, threads));
  if (!made) return fail(made.error());
  const std::filesystem::path& dir = *made;

  // 4 GiB is 16 times the 256 MiB a full run aims at, so that hot gets find their pages resident.
  Opened opened = open_cache(dir, 4ull << 30);
  if (!opened.cache) return fail(opened.error);
  // Moved out of opened, which lives until the function returns, so that resetting w.cache closes
  // the database before it is opened again.
  w.cache = std::move(*opened.cache);
  const double secs = o.phase_seconds();

  if (!w.phase(cell.insert, secs, [&](unsigned t, const std::atomic<bool>& stop, Histogram& h, Histogram&) {
        return w.insert(t, stop, h);
      })) {
    return fail(w.err.text);
  }
  // Threads progress unevenly, so the hot phase keeps to the range without holes. With 4 threads
  // and counts 5, 3, 4, 6 the minimum is 3 and indices 0 to 11 all exist, while 13, the fourth of
  // thread 1, does not.
  std::uint64_t min_inserted = w.inserted[0];
  for (std::uint64_t n : w.inserted) min_inserted = std::min(min_inserted, n);
  cell.pages = cell.insert.ops;
  if (min_inserted == 0) return fail("a thread inserted no page in the time given");
  // Indices below threads * min_inserted were inserted by some thread.
  const std::uint64_t hot_total = min_inserted * threads;

  if (!w.phase(cell.update, secs, [&](unsigned t, const std::atomic<bool>& stop, Histogram& h, Histogram& fh) {
        return w.updates(t, stop, h, fh, 0);
      })) {
    return fail(w.err.text);
  }
  if (!w.phase(cell.hot, secs, [&](unsigned t, const std::atomic<bool>& stop, Histogram& h, Histogram&) {
        return w.hot_gets(t, stop, h, hot_total);
      })) {
    return fail(w.err.text);
  }
  if (!w.phase(cell.dur1, secs, [&](unsigned t, const std::atomic<bool>& stop, Histogram& h, Histogram& fh) {
        return w.updates(t, stop, h, fh, 1);
      })) {
    return fail(w.err.text);
  }
  if (!w.phase(cell.dur100, secs, [&](unsigned t, const std::atomic<bool>& stop, Histogram& h, Histogram& fh) {
        return w.updates(t, stop, h, fh, 100);
      })) {
    return fail(w.err.text);
  }

  // Reopen with a cache an eighth of the data: every page starts paged out.
  w.cache.reset();
  // The 1 MiB floor applies when the data is below 8 MiB. 65,536 pages of 4096-byte values give
  // 33,619,968 bytes, while 1000 pages of 100-byte values would give 13,500 and are raised to the
  // floor.
  cell.cold_capacity = std::max<std::uint64_t>(1ull << 20, cell.pages * (size + 8) / 8);
  Opened again = open_cache(dir, cell.cold_capacity);
  if (!again.cache) return fail("reopen: " + again.error);
  cell.reopen_s = again.seconds;
  w.cache = std::move(*again.cache);
  // version[] was kept in memory across the reopen, so this phase also verifies that the last
  // update of each page it reads survived the close.
  if (!w.phase(cell.cold, secs, [&](unsigned t, const std::atomic<bool>& stop, Histogram& h, Histogram&) {
        return w.cold_gets(t, stop, h);
      })) {
    return fail(w.err.text);
  }
  // The database is closed before its files are deleted. A failed removal is left in ec and does
  // not fail the cell.
  w.cache.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// Uses KiB only for exact multiples: 4096 gives "4 KiB", 1536 stays "1536 B".
std::string size_text(std::size_t s) {
  if (s >= 1024 && s % 1024 == 0) return fmt::format("{} KiB", s / 1024);
  return fmt::format("{} B", s);
}

}  // namespace

// ---- the section and its tables -------------------------------------------------------------

void section_throughput(const Options& o, Report& r) {
  r.line("");
  r.line("== throughput: page cache alone (no flusher thread), segment 512 KiB, {:.1f} s per phase ==",
         o.phase_seconds());
  r.line("  insert = allocate an empty leaf page + link a Set of (8-byte key, value);");
  r.line("  update = get + replace with a whole node holding a new value (each thread on its own pages);");
  r.line("  hot get = get of a resident page (cache 4 GiB); cold get = first get of each page after a");
  r.line("  reopen with a cache of 1/8 of the data (read back from the log). Durable = update, then flush");
  r.line("  after each one / after every 100 (per thread). Data per cell: up to {} or {} pages.",
         o.quick ? "16 MiB" : "256 MiB", o.quick ? 20000 : 300000);
  // Cells are collected first and the tables printed after all runs, because each table walks the
  // whole list again. Failed cells are kept too, so that the first table can show them as failed;
  // the other two skip them.
  std::vector<Cell> cells;
  for (std::size_t size : o.sizes) {
    for (unsigned t : o.threads) {
      Cell c;
      c.size = size;
      c.threads = t;
      run_cell(o, r, c);
      const std::string labels = fmt::format("size={} threads={}", size, t);
      if (c.ok) {
        r.figure("throughput", labels, "inserts_per_s", c.insert.ops_per_s);
        r.figure("throughput", labels, "updates_per_s", c.update.ops_per_s);
        r.figure("throughput", labels, "hot_gets_per_s", c.hot.ops_per_s);
        r.figure("throughput", labels, "cold_gets_per_s", c.cold.ops_per_s);
        r.figure("throughput", labels, "durable_each_op_per_s", c.dur1.ops_per_s);
        r.figure("throughput", labels, "durable_every_100_per_s", c.dur100.ops_per_s);
        for (double q : {0.5, 0.99, 0.999}) {
          // The quantile becomes part of the figure's name: 0.5 gives "p50" and so "get_p50_ns".
          const std::string p = fmt::format("p{}", q * 100);
          r.figure("throughput", labels, "get_" + p + "_ns", c.hot.lat.quantile(q));
          r.figure("throughput", labels, "cold_get_" + p + "_ns", c.cold.lat.quantile(q));
          r.figure("throughput", labels, "update_" + p + "_ns", c.update.lat.quantile(q));
          // Flush latency comes from the phase that flushes after each update; the update
          // quantiles come from the phase without flushes in its loop.
          r.figure("throughput", labels, "flush_" + p + "_ns", c.dur1.flush_lat.quantile(q));
        }
        r.figure("throughput", labels, "wa_update", c.update.wa);
        r.figure("throughput", labels, "wa_durable_each_op", c.dur1.wa);
      }
      cells.push_back(std::move(c));
    }
  }

  r.line("");
  r.line("  operations per second");
  r.line("  {:>8} {:>3} {:>8} {:>9} {:>9} {:>9} {:>9} {:>9} {:>10}", "value", "thr", "pages", "insert",
         "update", "hot get", "cold get", "dur/op", "dur/100op");
  for (const Cell& c : cells) {
    if (!c.ok) {
      r.line("  {:>8} {:>3} failed (see findings)", size_text(c.size), c.threads);
      continue;
    }
    r.line("  {:>8} {:>3} {:>8} {:>9} {:>9} {:>9} {:>9} {:>9} {:>10}", size_text(c.size), c.threads, c.pages,
           rate_text(c.insert.ops_per_s), rate_text(c.update.ops_per_s), rate_text(c.hot.ops_per_s),
           rate_text(c.cold.ops_per_s), rate_text(c.dur1.ops_per_s), rate_text(c.dur100.ops_per_s));
  }
  r.line("");
  r.line("  latency p50/p99/p99.9 in microseconds (update = get + replace; flush = the flush after each op)");
  r.line("  {:>8} {:>3} {:>20} {:>20} {:>20} {:>20}", "value", "thr", "hot get", "cold get", "update", "flush");
  for (const Cell& c : cells) {
    if (!c.ok) continue;
    r.line("  {:>8} {:>3} {:>20} {:>20} {:>20} {:>20}", size_text(c.size), c.threads, latency_text(c.hot.lat),
           latency_text(c.cold.lat), latency_text(c.update.lat), latency_text(c.dur1.flush_lat));
  }
  r.line("");
  r.line("  write amplification = bytes written to files (log + blobs + snapshots, counted in the file");
  r.line("  layer) / logical bytes (8-byte key + value per operation); syncs = fsyncs per operation");
  r.line("  {:>8} {:>3} {:>8} {:>8} {:>8} {:>9} {:>10} {:>10} {:>10}", "value", "thr", "insert", "update", "dur/op",
         "dur/100op", "syncs/op", "reopen s", "cold cache");
  for (const Cell& c : cells) {
    if (!c.ok) continue;
    // The syncs column belongs to the phase that flushes after each update, and the last column is
    // the cache capacity used for the cold gets.
    r.line("  {:>8} {:>3} {:>8.2f} {:>8.2f} {:>8.2f} {:>9.2f} {:>10.2f} {:>10.3f} {:>10}", size_text(c.size),
           c.threads, c.insert.wa, c.update.wa, c.dur1.wa, c.dur100.wa, c.dur1.syncs_per_op, c.reopen_s,
           bytes_text(static_cast<double>(c.cold_capacity)));
  }
}

}  // namespace pagebench
