// kardo-bench: kardo side by side with LMDB, RocksDB, LevelDB and SQLite on the same
// workloads, printed as one table, then kardo's targets with pass/fail.
//
//   kardo-bench [--entries N] [--engines kardo,lmdb,...] [--threads 1,8] [--batch N]
//               [--dir D] [--quick] [--memory-entries N] [--no-memory | --only-memory]
//
// Per engine, one after the other: (a) fillseq into a fresh store, settle, size,
// readseq, readrandom and prefix scans at each thread count, clean close, timed reopen;
// (b) fillrandom at each thread count into a fresh store (size after the first, then
// after writing every key again and settling);
// (c) fillsync into a fresh store; (d) reopen after a kill; (e) peak memory of a fillseq
// and of a fillrandom of --memory-entries entries, each in a fresh child process (see
// crash.hpp), as a multiple of the configured cache (kCacheBytes). Exit codes:
// 0 ran (targets may fail), 1 an engine failed or gave a wrong result, 2 usage (also a
// --dir that already holds a folder named as an engine to run: each engine's folder is
// made by the run and removed after its rows).
//
// Sections: options and small helpers; Runner (the per-engine sequence); the header
// (sizes, durability levels, settle steps); run (parsing, the table, the targets).

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <registro/registro.hpp>
#include <sstream>
#include <thread>

#include "crash.hpp"
#include "data.hpp"
#include "process_memory.hpp"
#include "report.hpp"

namespace kbench {
namespace {

// Defaults of a full run. run fills this from the command line, then applies --quick and caps
// sync_writes; after that nothing changes it, which matters because row names are built from its
// values.
struct Options {
  std::uint64_t entries = 1'000'000;
  // Records that the user chose the count, so --quick leaves it alone wherever it stands on the
  // command line.
  bool entries_given = false;
  std::vector<std::string> engines = engine_names();
  std::vector<unsigned> threads{1, 8};
  unsigned batch = 1000;
  std::string dir;
  bool quick = false;
  std::uint64_t sync_writes = 1000;
  std::uint64_t scans = 10'000;
  std::uint64_t memory_entries = 4'000'000;
  bool memory_entries_given = false;
  bool timed = true;   // rows (a)-(d)
  bool memory = true;  // rows (e)
};

int usage() {
  std::fputs(
      "usage: kardo-bench [--entries N] [--engines kardo,lmdb,rocksdb,leveldb,sqlite]\n"
      "                   [--threads 1,8] [--batch N] [--dir D] [--quick]\n"
      "                   [--memory-entries N] [--no-memory | --only-memory]\n",
      stderr);
  return 2;
}

// Accepts a whole decimal number from 1 to max; zero is refused. errno is cleared first because
// strtoull sets it on overflow but never resets it. The end checks refuse an empty text and
// trailing characters such as "10k". out is written even when the result is false, so callers must
// not use it then.
bool parse_u64(std::string_view text, std::uint64_t max, std::uint64_t& out) {
  const std::string s(text);
  char* end = nullptr;
  errno = 0;
  out = std::strtoull(s.c_str(), &end, 10);
  return errno == 0 && end != s.c_str() && *end == '\0' && out >= 1 && out <= max;
}

// Empty parts are dropped: "1,,8" gives two parts and "," gives none, which run answers with the
// usage text.
std::vector<std::string> split(std::string_view text) {
  std::vector<std::string> out;
  std::stringstream in{std::string(text)};
  for (std::string part; std::getline(in, part, ',');) {
    if (!part.empty()) out.push_back(part);
  }
  return out;
}

std::string loadavg() {
  double l[3] = {0, 0, 0};
  if (::getloadavg(l, 3) != 3) return "?";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f %.2f %.2f", l[0], l[1], l[2]);
  return buf;
}

// Goes to stderr so that stdout carries only the header, the table and the results.
void progress(const std::string& engine, const std::string& what) {
  std::fprintf(stderr, "[%s] %s\n", engine.c_str(), what.c_str());
}

constexpr double kMiB = 1024.0 * 1024.0;

// Part of the row names. declare_rows, Runner and the targets find a row by its exact text, so a
// change of wording here has to be matched by the literal ", 1 thread" strings.
std::string threads_text(unsigned t) { return std::to_string(t) + (t == 1 ? " thread" : " threads"); }
// The name holds the number of writes, so it may only be built after run has capped sync_writes at
// the entry count.
std::string fillsync_row(const Options& o) {
  return "fillsync (" + std::to_string(o.sync_writes) + " single puts), 1 thread";
}
// Peak resident size of this process over a group of timed rows, and over all of them.
const char* const kProcessPeakRows[] = {
    "process peak, fillseq store rows (fill to reopen)",
    "process peak, fillrandom rows (fills, overwrite)",
    "process peak, fillsync + reopen after kill",
    "process peak, all timed rows",
};
std::string memory_row(const Options& o, bool random) {
  return std::string("peak memory, ") + (random ? "fillrandom" : "fillseq") + " of " +
         std::to_string(o.memory_entries) + " entries";
}

// Runs all rows of one engine at a time and writes the outcomes into the shared table. A failed
// step is stored as an error in its cell and does not throw, so the remaining steps and engines
// still get their turn. The options and the table are held by reference and must outlive the
// runner.
class Runner {
 public:
  Runner(const Options& o, Table& table) : o_(o), table_(table) {}

  // Keyed "engine/row", with a description of the first wrong result of that cell; handed to
  // print_problems at the end.
  std::map<std::string, std::string> first_wrong;
  std::vector<std::string> notes;

  // base is the engine's own folder: every store lives in a subfolder of it, and the whole folder
  // is deleted at the end, also after errors. name must be one that make_engine knows.
  void run(const std::string& name, const std::string& base) {
    auto engine = make_engine(name);
    if (o_.timed) {
      // Without a restart of the count, each group's peak is the peak since the start.
      restart_peak_rss();
      // Restarting the count discards the earlier peak, so the largest one is kept here: groups
      // peaking at 300, 500 and 200 MiB give 500 for the "all timed rows" row.
      std::uint64_t whole = 0;
      // Ends a group: reads the peak, records it, then restarts the count for the next group. It
      // has to run right after the group's last step, or memory used by later work would be
      // charged to this row.
      auto group_peak = [&](const char* row) {
        const std::uint64_t peak = peak_rss_bytes();
        whole = std::max(whole, peak);
        record(name, row, Unit::MiB, Timing{}, static_cast<double>(peak));
        if (auto n = engine->memory_notes(); !n.empty()) notes.push_back(name + ", " + row + ": " + n);
        restart_peak_rss();
      };
      run_sequential_store(*engine, base + "/seq");
      group_peak(kProcessPeakRows[0]);
      run_random_fills(*engine, base + "/random");
      group_peak(kProcessPeakRows[1]);
      run_fillsync(*engine, base + "/sync");
      progress(name, "reopen after kill");
      std::filesystem::remove_all(base + "/kill");
      // The 1.0 is only a filler, because a row in Unit::Seconds shows the elapsed time and
      // ignores the work.
      record(name, "reopen after kill, open + 1 get", Unit::Seconds,
             reopen_after_kill(*engine, base + "/kill", o_.entries, o_.batch), 1.0);
      group_peak(kProcessPeakRows[2]);
      record(name, kProcessPeakRows[3], Unit::MiB, Timing{}, static_cast<double>(whole));
    }
    if (o_.memory) {
      for (bool random : {false, true}) run_memory(name, base + "/memory", random);
    }
    std::filesystem::remove_all(base);
  }

 private:
  // Records a timing as value = scale / seconds (rates) or seconds; true when it ran.
  bool record(const std::string& engine, const std::string& row, Unit unit, const Outcome<Timing>& t, double work) {
    // An error leaves the cell's value unset. Wrong results do not: the value is still shown, the
    // count of wrong ones goes with it, and the function returns true, so callers carry on with
    // the next rows.
    Cell& c = table_.row(row, unit).cells[engine];
    if (!t) {
      c.error = t.error();
      progress(engine, row + ": ERROR " + t.error());
      return false;
    }
    c.set = true;
    c.wrong = t->wrong;
    if (t->wrong != 0) first_wrong[engine + "/" + row] = t->first_wrong;
    // Worked values: 1,000,000 entries in 0.5 s give 2.0 as MegaPerSec, 10,000 scans in 0.4 s give
    // 25 as KiloPerSec, and 52,428,800 bytes give 50 as MiB. The last two units never read the
    // seconds, which is why sizes and peaks can be passed with an empty Timing.
    switch (unit) {
      case Unit::MegaPerSec: c.value = work / t->seconds / 1e6; break;
      case Unit::KiloPerSec: c.value = work / t->seconds / 1e3; break;
      case Unit::Seconds: c.value = t->seconds; break;
      case Unit::MiB: c.value = work / kMiB; break;
      case Unit::TimesCache: c.value = work / static_cast<double>(kCacheBytes); break;
    }
    return true;
  }

  // For steps that fail before there is a timing to record, such as open, sync or settle.
  void record_error(const std::string& engine, const std::string& row, Unit unit, const std::string& error) {
    table_.row(row, unit).cells[engine].error = error;
    progress(engine, row + ": ERROR " + error);
  }

  // The directory's size as the fill left it (made durable), then after the engine's own
  // settle step (cleaning, compaction).
  void record_sizes(Engine& e, const std::string& fill) {
    const std::string name(e.name());
    const std::string flushed = "dir after " + fill + " + sync";
    // A failed sync or size marks only this row; the settled size below is still tried. The order
    // matters, since settling may rewrite the files and the size as the fill left it would be
    // lost.
    if (auto s = e.sync(); !s) {
      record_error(name, flushed, Unit::MiB, "sync: " + s.error());
    } else if (auto bytes = e.size_on_disk(); !bytes) {
      record_error(name, flushed, Unit::MiB, bytes.error());
    } else {
      record(name, flushed, Unit::MiB, Timing{}, static_cast<double>(*bytes));
    }
    record_size(e, "dir after " + fill + " + settle");
  }

  // Settles first, then measures, and leaves the store open and settled for whatever the caller
  // does next. Shared by the rows after a fill and after the overwrite.
  void record_size(Engine& e, const std::string& row) {
    const std::string name(e.name());
    if (auto s = e.settle(); !s) return record_error(name, row, Unit::MiB, "settle: " + s.error());
    auto bytes = e.size_on_disk();
    if (!bytes) return record_error(name, row, Unit::MiB, bytes.error());
    record(name, row, Unit::MiB, Timing{}, static_cast<double>(*bytes));
    if (auto n = e.notes(); !n.empty()) notes.push_back(name + ", " + row + ": " + n);
  }

  // One store serves all rows here, so the order is fixed: fill, sizes, reads, close, reopen. The
  // sizes come before the reads, which means that the reads run on a store that has been through
  // the settle step.
  void run_sequential_store(Engine& e, const std::string& dir) {
    const std::string name(e.name());
    const double n = static_cast<double>(o_.entries);
    std::filesystem::remove_all(dir);
    if (auto op = e.open(dir, Durability::NoSyncPerWrite); !op) {
      // Only the first row gets the error; the rows that depend on this store stay empty.
      return record_error(name, "fillseq, 1 thread", Unit::MegaPerSec, "open: " + op.error());
    }
    progress(name, "fillseq");
    const auto seq = sequential(o_.entries);
    // Without a complete fill, the reads and the reopen would measure a partial store, so the rest
    // is skipped. The folder left behind goes when run removes base.
    if (!record(name, "fillseq, 1 thread", Unit::MegaPerSec, fill(e, seq, 1, o_.batch), n)) return e.close();
    record_sizes(e, "fillseq");
    progress(name, "readseq");
    record(name, "readseq, full iteration", Unit::MegaPerSec, read_seq(e, o_.entries), n);
    // The constant seed gives every engine the same order, and one order is reused for all thread
    // counts, so the rows differ only in engine and threads.
    const auto order = shuffled(o_.entries, 0xBEEF);
    for (unsigned t : o_.threads) {
      progress(name, "readrandom, " + threads_text(t));
      record(name, "readrandom, " + threads_text(t), Unit::MegaPerSec, read_random(e, order, t), n);
    }
    for (unsigned t : o_.threads) {
      progress(name, "prefix scans, " + threads_text(t));
      record(name, "prefix scans (12 B, 100 hits), " + threads_text(t), Unit::KiloPerSec,
             prefix_scans(e, o_.entries, o_.scans, t), static_cast<double>(o_.scans));
    }
    // The store must be closed here so that the next step times a real open of files on disk.
    e.close();
    progress(name, "reopen after clean close");
    // The single get uses the middle of the key range, 500,000 for the default million entries.
    // The store stays open afterwards for the full check below.
    record(name, "reopen after clean close, open + 1 get", Unit::Seconds,
           timed_open(e, dir, Durability::NoSyncPerWrite, o_.entries / 2), 1.0);
    // The reopened store must still hold everything (untimed).
    if (auto all = read_seq(e, o_.entries); !all || all->wrong != 0) {
      // The timing has already been recorded, so the check amends the same cell: a row can have a
      // good reopen time and still be marked because data was missing or wrong.
      Cell& c = table_.row("reopen after clean close, open + 1 get", Unit::Seconds).cells[name];
      if (!all) {
        c.error = "after reopen: " + all.error();
      } else {
        // Added, not assigned, so that a wrong result from the timed get stays counted.
        c.wrong += all->wrong;
        first_wrong[name + "/reopen after clean close, open + 1 get"] = "after reopen: " + all->first_wrong;
      }
    }
    e.close();
    std::filesystem::remove_all(dir);
  }

  // Each thread count fills an emptied folder, so no fill profits from keys written by the one
  // before. A failed open or fill marks its own row and the loop goes on.
  void run_random_fills(Engine& e, const std::string& dir) {
    const std::string name(e.name());
    const auto order = shuffled(o_.entries, 0xF111);
    // Sizes are taken once, from the first fill that succeeds. With threads 1,8 that is the
    // 1-thread store; if that fill fails, the 8-thread store is measured in its place.
    bool sized = false;
    for (unsigned t : o_.threads) {
      const std::string row = "fillrandom, " + threads_text(t);
      std::filesystem::remove_all(dir);
      if (auto op = e.open(dir, Durability::NoSyncPerWrite); !op) {
        record_error(name, row, Unit::MegaPerSec, "open: " + op.error());
        continue;
      }
      progress(name, row);
      if (record(name, row, Unit::MegaPerSec, fill(e, order, t, o_.batch), static_cast<double>(o_.entries)) &&
          !sized) {
        record_sizes(e, "fillrandom");
        sized = true;
        // Comes after record_sizes because it changes the store those rows describe. It is not
        // part of any timed fill.
        record_overwrite(e);
      }
      e.close();
    }
    std::filesystem::remove_all(dir);
  }

  // Every key written again (same values, a new random order, one thread), then the
  // engine's settle step (kardo: compaction); the size it leaves.
  void record_overwrite(Engine& e) {
    const std::string name(e.name());
    const std::string row = "dir after overwrite + settle";
    progress(name, "overwrite");
    // A different seed from the first fill's makes the second order a new one. The number of live
    // entries does not change, so growth over the settled fill comes from what the replaced
    // versions leave behind.
    auto again = fill(e, shuffled(o_.entries, 0x0E4), 1, o_.batch);
    if (!again) return record_error(name, row, Unit::MiB, "overwrite: " + again.error());
    record_size(e, row);
  }

  // Times single durable puts, then checks them by reading back. The read happens after the timing
  // is complete, so it does not lower the rate, but its errors and wrong values land in the same
  // cell.
  void run_fillsync(Engine& e, const std::string& dir) {
    const std::string name(e.name());
    const std::string row = fillsync_row(o_);
    std::filesystem::remove_all(dir);
    if (auto op = e.open(dir, Durability::SyncEachWrite); !op) {
      return record_error(name, row, Unit::KiloPerSec, "open: " + op.error());
    }
    progress(name, "fillsync");
    const auto keys = shuffled(o_.entries, 0x5117C);
    // The whole key range is shuffled and only its first part used: by default 1000 keys spread
    // over a million, not keys 0 to 999. The span points into keys, which must stay alive until
    // the read back is done.
    const std::span<const std::uint32_t> some(keys.data(), std::min<std::size_t>(keys.size(), o_.sync_writes));
    // One thread and a batch of 1, so that every put is a write of its own, made durable under
    // SyncEachWrite.
    auto t = fill(e, some, 1, 1);
    if (t) {
      auto check = read_random(e, some, 1);
      if (!check) {
        // Replaces the good timing with an error, so record shows a failure and not a rate that
        // could not be confirmed.
        t = std::unexpected("read back: " + check.error());
      } else if (check->wrong != 0) {
        t->wrong += check->wrong;
        t->first_wrong = check->first_wrong;
      }
    }
    record(name, row, Unit::KiloPerSec, t, static_cast<double>(some.size()));
    e.close();
    std::filesystem::remove_all(dir);
  }

  // Takes the engine's name, not an Engine, because the fill happens in a child process. The
  // folder is emptied before the fill, and again after it even when the child failed.
  void run_memory(const std::string& name, const std::string& dir, bool random) {
    const std::string row = memory_row(o_, random);
    progress(name, row);
    std::filesystem::remove_all(dir);
    auto peak = peak_memory_of_fill(name, dir, o_.memory_entries, o_.batch, random);
    std::filesystem::remove_all(dir);
    if (!peak) return record_error(name, row, Unit::TimesCache, peak.error());
    // Peak bytes divided by kCacheBytes: a peak of one and a half times the cache shows as 1.5.
    record(name, row, Unit::TimesCache, Timing{}, static_cast<double>(*peak));
  }

  const Options& o_;
  Table& table_;
};

// The table's rows in a fixed order (cells are filled as the engines run).
void declare_rows(const Options& o, Table& t) {
  // With the timed rows off, only the memory rows are declared, so the table has no lines that
  // nothing would fill. run has already refused the case where both groups are off.
  if (!o.timed) {
    for (bool random : {false, true}) t.row(memory_row(o, random), Unit::TimesCache);
    return;
  }
  t.row("fillseq, 1 thread", Unit::MegaPerSec);
  for (unsigned n : o.threads) t.row("fillrandom, " + threads_text(n), Unit::MegaPerSec);
  t.row(fillsync_row(o), Unit::KiloPerSec);
  for (unsigned n : o.threads) t.row("readrandom, " + threads_text(n), Unit::MegaPerSec);
  t.row("readseq, full iteration", Unit::MegaPerSec);
  for (unsigned n : o.threads) t.row("prefix scans (12 B, 100 hits), " + threads_text(n), Unit::KiloPerSec);
  t.row("reopen after clean close, open + 1 get", Unit::Seconds);
  t.row("reopen after kill, open + 1 get", Unit::Seconds);
  t.row("dir after fillseq + sync", Unit::MiB);
  t.row("dir after fillseq + settle", Unit::MiB);
  t.row("dir after fillrandom + sync", Unit::MiB);
  t.row("dir after fillrandom + settle", Unit::MiB);
  t.row("dir after overwrite + settle", Unit::MiB);
  for (const char* row : kProcessPeakRows) t.row(row, Unit::MiB);
  if (o.memory) {
    for (bool random : {false, true}) t.row(memory_row(o, random), Unit::TimesCache);
  }
}

void print_header(const Options& o) {
  const std::time_t now = std::time(nullptr);
  char when[64];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", std::gmtime(&now));
  // Raw size is keys plus values without any overhead, the same base that run uses for the size
  // targets.
  const double raw = static_cast<double>(o.entries) * (kKeySize + kValueSize);
  std::string threads;
  for (unsigned t : o.threads) threads += (threads.empty() ? "" : ",") + std::to_string(t);
  std::printf("kardo-bench %s; %u cores; load average at start %s\n", when, std::thread::hardware_concurrency(),
              loadavg().c_str());
  std::printf("entries %llu x (%zu-byte key + %zu-byte random value) = raw %.1f MiB; threads %s\n",
              static_cast<unsigned long long>(o.entries), kKeySize, kValueSize, raw / kMiB, threads.c_str());
  std::printf("fills: batches of %u entries (kardo Batch / WriteBatch / LMDB txn / SQLite txn)%s; "
              "fillrandom writes each key once in a seeded random order; fill times include the final sync\n",
              o.batch, o.batch == 1 ? " [single puts]" : "");
  std::printf("readseq: every key checked, every value's first 8 bytes, every 64th value whole; "
              "readrandom: every key once, random order, values checked, store just filled (warm); "
              "prefix scans: %llu scans of random 12-byte prefixes, 100 entries each\n",
              static_cast<unsigned long long>(o.scans));
  std::printf("durability, non-synced fills (fillseq, fillrandom, kill child): no fsync per write, one final sync\n");
  for (const auto& name : o.engines) {
    // The engine is made only to ask for its text and is dropped at once; no store is opened. run
    // has checked the names, so the pointer is not null.
    std::printf("  %-8s %s\n", name.c_str(), make_engine(name)->durability_text(Durability::NoSyncPerWrite).c_str());
  }
  std::printf("durability, fillsync (%llu single puts of random keys into an empty store, "
              "each durable before the next)\n",
              static_cast<unsigned long long>(o.sync_writes));
  for (const auto& name : o.engines) {
    std::printf("  %-8s %s\n", name.c_str(), make_engine(name)->durability_text(Durability::SyncEachWrite).c_str());
  }
  std::printf("dir size: allocated bytes (du) of the store's directory after the fill and a sync, then after a settle step:\n");
  for (const auto& name : o.engines) std::printf("  %-8s %s\n", name.c_str(), make_engine(name)->settle_text().c_str());
  std::printf("reopen: time of open + one get; after kill: a child filled with the entries, synced, was SIGKILLed;\n"
              "  every entry is checked after each reopen (untimed).\n");
  std::printf("process peak: VmHWM of this process over each group of timed rows, restarted between groups\n"
              "  (%s), the engine's store closed at the end of each group\n",
              restart_peak_rss() ? "restart works here" : "restart refused here: each counts from the process start");
  if (o.memory) {
    std::printf("peak memory: VmHWM of a fresh child process that filled a new store with %llu entries and synced,\n"
                "  divided by the cache setting, %.0f MiB (kardo's page cache, the LevelDB and RocksDB block caches,\n"
                "  SQLite's mmap window; LMDB maps its file and has no cache setting)\n",
                static_cast<unsigned long long>(o.memory_entries), static_cast<double>(kCacheBytes) / kMiB);
  }
  std::printf("'!' marks wrong results, ERR an engine error.\n\n");
}

int run(int argc, char** argv) {
  // Child mode, tested before normal parsing. It takes exactly the engine name, folder, entry
  // count, batch size, descriptor number and one more argument passed on as it is. The order must
  // agree with the code that starts the child. parse_u64 refuses 0, so the descriptor must be at
  // least 1.
  if (argc == 8 && std::string_view(argv[1]) == "--child-fill") {
    std::uint64_t n = 0, batch = 0, fd = 0;
    if (!parse_u64(argv[4], 1u << 31, n) || !parse_u64(argv[5], 1u << 20, batch) || !parse_u64(argv[6], 1 << 20, fd)) {
      return usage();
    }
    registro::set_max_level(registro::Level::Warn);
    return child_fill(argv[2], argv[3], n, static_cast<unsigned>(batch), static_cast<int>(fd), argv[7]);
  }
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    std::uint64_t v = 0;
    // Options that take a value test this first, so argv[i + 1] is never read past the end. An
    // option with a missing value or a bad number matches no branch and ends in the usage text.
    const bool has = i + 1 < argc;
    if (a == "--quick") {
      o.quick = true;
    } else if (a == "--no-memory") {
      o.memory = false;
    } else if (a == "--only-memory") {
      o.timed = false;
    } else if (has && a == "--memory-entries" && parse_u64(argv[i + 1], 1u << 31, v)) {
      o.memory_entries = v, o.memory_entries_given = true, ++i;
    } else if (has && a == "--entries" && parse_u64(argv[i + 1], 1u << 31, v)) {
      // The limit of 2^31 keeps every entry number within the std::uint32_t that the shuffled
      // orders use. The extra ++i steps over the value.
      o.entries = v, o.entries_given = true, ++i;
    } else if (has && a == "--batch" && parse_u64(argv[i + 1], 1u << 20, v)) {
      o.batch = static_cast<unsigned>(v), ++i;
    } else if (has && a == "--dir") {
      o.dir = argv[++i];
    } else if (has && a == "--engines") {
      o.engines = split(argv[++i]);
      if (o.engines.empty()) return usage();
      for (const auto& e : o.engines) {
        // Makes and drops an engine just to test the name, so that a misspelled one stops the run
        // before any work is done.
        if (!make_engine(e)) {
          std::fprintf(stderr, "kardo-bench: unknown engine %s\n", e.c_str());
          return usage();
        }
      }
    } else if (has && a == "--threads") {
      // The list replaces the default 1,8 and does not add to it. Each count must be from 1 to
      // 256.
      o.threads.clear();
      for (const auto& t : split(argv[++i])) {
        if (!parse_u64(t, 256, v)) return usage();
        o.threads.push_back(static_cast<unsigned>(v));
      }
      if (o.threads.empty()) return usage();
    } else {
      return usage();
    }
  }
  // Done after the loop so that the order of the options does not matter: "--entries 5000 --quick"
  // keeps the 5000 entries but still cuts the sync writes to 100 and the scans to 1000.
  if (o.quick) {
    if (!o.entries_given) o.entries = 100'000;
    o.sync_writes = 100;
    o.scans = 1000;
    if (!o.memory_entries_given) o.memory_entries = 400'000;
  }
  if (!o.memory && !o.timed) return usage();
  // With --entries 50 only 50 distinct keys exist, so 50 sync writes are made. This must come
  // before declare_rows, because the number is part of a row name.
  o.sync_writes = std::min(o.sync_writes, o.entries);
  registro::set_max_level(registro::Level::Warn);

  std::string base = o.dir;
  bool own_base = false;
  if (base.empty()) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kardo-bench-XXXXXX").string();
    // mkdtemp replaces the X characters in the string itself, so tmpl holds the real folder name
    // only after the call.
    if (::mkdtemp(tmpl.data()) == nullptr) {
      std::perror("kardo-bench: mkdtemp");
      return 1;
    }
    base = tmpl;
    // Only a base made here may be deleted as a whole. With --dir, the run removes the engine
    // folders and leaves the base.
    own_base = true;
  }
  std::error_code ec;
  std::filesystem::create_directories(base, ec);
  // Each engine's folder under the base is made here and removed when its rows are done:
  // one that is there already, even empty, is someone else's and must outlive the run.
  for (const auto& name : o.engines) {
    const std::filesystem::path d = std::filesystem::path(base) / name;
    // symlink_status looks at the link itself, so a link whose target is gone also counts as
    // present. All names are checked before the first engine runs, so a clash cannot stop the run
    // halfway.
    if (std::filesystem::exists(std::filesystem::symlink_status(d, ec))) {
      std::fprintf(stderr, "kardo-bench: %s is there already; give a --dir without it (its rows would remove it)\n",
                   d.c_str());
      if (own_base) std::filesystem::remove_all(base, ec);
      return 2;
    }
  }

  print_header(o);
  // Shows the header before the long run starts, also when stdout is a file or a pipe and
  // therefore fully buffered.
  std::fflush(stdout);
  Table table;
  // Declared before any engine runs, so the order of the rows does not depend on the order in
  // which Runner records them.
  declare_rows(o, table);
  Runner runner(o, table);
  for (const auto& name : o.engines) runner.run(name, base + "/" + name);
  if (own_base) std::filesystem::remove_all(base, ec);

  std::printf("load average at end %s; stores were under %s (%s)\n\n", loadavg().c_str(), base.c_str(),
              own_base ? "removed" : "engine folders removed");
  table.print(o.engines);
  std::printf("\n");
  const double raw_mib = static_cast<double>(o.entries) * (kKeySize + kValueSize) / kMiB;
  const std::string t1 = ", 1 thread";
  std::vector<Target> targets;
  if (o.timed) {
    // Each entry names a row by its exact text, then gives a label, a limit and a flag that is
    // true for rates and false for times and sizes. Size limits scale with the data: for 100 MiB
    // raw, the settled store after the overwrite is held against 120 MiB.
    targets = {
        {"fillseq" + t1, "sequential inserts", 0.5, true},
        {"fillrandom" + t1, "random inserts", 0.17, true},
        {"readrandom" + t1, "random gets", 0.5, true},
        {"readseq, full iteration", "full iteration", 4.0, true},
        {"reopen after clean close, open + 1 get", "reopen (clean)", 1.0, false},
        {"reopen after kill, open + 1 get", "reopen (kill)", 1.0, false},
        {"dir after fillseq + sync", "dir (seq, synced) 2.0x raw", 2.0 * raw_mib, false},
        {"dir after fillrandom + sync", "dir (random, synced) 2.0x raw", 2.0 * raw_mib, false},
        {"dir after fillseq + settle", "dir (seq) 1.5x raw", 1.5 * raw_mib, false},
        {"dir after fillrandom + settle", "dir (random) 1.5x raw", 1.5 * raw_mib, false},
        {"dir after overwrite + settle", "dir (overwritten, settled) 1.2x raw", 1.2 * raw_mib, false},
    };
  }
  if (o.memory) {
    // These limits are multiples of the cache, not MiB, to match the TimesCache unit of the rows.
    targets.push_back({memory_row(o, false), "peak memory (seq)", 1.2, false});
    targets.push_back({memory_row(o, true), "peak memory (random)", 1.2, false});
  }
  print_targets(table, targets);
  for (const auto& n : runner.notes) std::printf("note: %s\n", n.c_str());
  // Only the problems counted by print_problems decide the exit code; the outcome of print_targets
  // is printed and goes no further.
  return table.print_problems(runner.first_wrong) == 0 ? 0 : 1;
}

}  // namespace
}  // namespace kbench

int main(int argc, char** argv) { return kbench::run(argc, argv); }
