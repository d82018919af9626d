#pragma once
// What the parts of kardo-pagebench share: options, the report, the latency histogram, the
// byte-counting file system, page contents and opening a page cache.
//
// Sections: options; report; latency histogram; counting file system; page contents;
// opening a cache; running threads; the sections (one file each).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "kardo/arc.hpp"
#include "kardo/pagecache.hpp"
#include "kardo_tool/own_folder.hpp"

namespace pagebench {

// ---- options ------------------------------------------------------------------------

struct Options {
  std::filesystem::path dir;  // every database of the run lives below it
  kardo_tool::OwnFolder* folder = nullptr;  // the claim of `dir`: each name below it is recorded first
  bool quick = false;
  bool big = false;   // adds the 1 GiB recovery case
  bool json = false;  // JSON on standard output, the readable report on standard error
  std::vector<unsigned> threads{1, 2, 4, 8};
  std::vector<std::size_t> sizes{100, 4096, 256 * 1024};
  std::string only;  // empty: every section
  std::string self;  // this program's path, for the child processes

  // Time given to each measured phase of the throughput section.
  double phase_seconds() const { return quick ? 0.1 : 1.0; }

  // The folder `name` below `dir`, recorded in the mark before the caller creates it; on
  // an error nothing may be written there.
  std::expected<std::filesystem::path, std::string> work_dir(const std::string& name) const {
    return folder->will_write(name);
  }
};

// ---- report ---------------------------------------------------------------------------

// Collects the readable lines, the figures for --json and the findings. One thread.
class Report {
 public:
  explicit Report(bool json) : json_(json) {}
  template <class... A>
  void line(fmt::format_string<A...> f, A&&... args) {
    emit(fmt::format(f, std::forward<A>(args)...));
  }
  // One figure: section, labels ("size=4096 threads=2"), name, value.
  void figure(const std::string& section, const std::string& labels, const std::string& name,
              double value);
  // A fault or anomaly found in the engine (or the run); also printed at once.
  void finding(const std::string& text);
  bool has_findings() const { return !findings_.empty(); }
  // The findings list; then, with --json, the JSON document on standard output.
  void finish(const std::string& command);

 private:
  void emit(const std::string& text);
  struct Figure {
    std::string section, labels, name;
    double value;
  };
  bool json_;
  std::vector<Figure> figures_;
  std::vector<std::string> findings_;
};

// ---- latency histogram ----------------------------------------------------------------

// Log-linear buckets of nanoseconds (64 per power of two, about 1.5 % wide). One thread
// records; merge after the threads ended.
class Histogram {
 public:
  Histogram();
  void record(std::uint64_t ns);
  void merge(const Histogram& other);
  std::uint64_t count() const { return count_; }
  // The value at quantile q (0..1) in nanoseconds; 0 when empty.
  double quantile(double q) const;

 private:
  std::vector<std::uint64_t> buckets_;
  std::uint64_t count_ = 0;
};

// "p50/p99/p99.9" in microseconds, or "-" when empty.
std::string latency_text(const Histogram& h);

using Clock = std::chrono::steady_clock;
inline std::uint64_t ns_since(Clock::time_point t0) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count());
}

// ---- counting file system ---------------------------------------------------------------

// Bytes written and syncs made through the engine's file layer, since the program start.
struct IoCounts {
  std::uint64_t log_bytes = 0;       // the "db" log file
  std::uint64_t blob_bytes = 0;      // files under "blobs"
  std::uint64_t snapshot_bytes = 0;  // snapshot files
  std::uint64_t other_bytes = 0;     // "conf" and anything else
  std::uint64_t syncs = 0;           // file data/all syncs and directory syncs
  std::uint64_t total() const { return log_bytes + blob_bytes + snapshot_bytes + other_bytes; }
  IoCounts operator-(const IoCounts& o) const;
};
// Installs the counting layer over the POSIX one; call once before any engine use.
void install_counting_vfs();
IoCounts io_counts();

// ---- page contents -----------------------------------------------------------------------

// Page `index` holds one leaf entry: the 8-byte big-endian index as key, and a value of
// `size` bytes that starts with the index and the version (little-endian u64 each, as far
// as they fit) and is filled with a byte derived from both.
kardo::node::Node page_node(std::uint64_t index, std::uint32_t version, std::size_t size);
kardo::IVec page_key(std::uint64_t index);
kardo::IVec page_value(std::uint64_t index, std::uint32_t version, std::size_t size);
// Empty when `page` holds page `index` at `version` (any version when none) with a value
// of `size` bytes; otherwise what differs.
std::string check_page(const kardo::pagecache::Page& page, std::uint64_t index,
                       std::optional<std::uint32_t> version, std::size_t size);
// The index stored in a page's key, when it holds one of ours.
std::optional<std::uint64_t> page_index(const kardo::pagecache::Page& page);

// ---- opening a cache ---------------------------------------------------------------------

using CachePtr = kardo::arc::Arc<kardo::pagecache::PageCache>;
// Starts a page cache on `dir` (created when missing) with the default segment size and
// no periodic flusher. Errors: the engine's, as text.
struct Opened {
  std::optional<CachePtr> cache;
  std::string error;
  double seconds = 0;  // time spent in start (recovery included)
};
Opened open_cache(const std::filesystem::path& dir, std::uint64_t cache_capacity);

// Current resident set size of this process in bytes (from /proc/self/statm).
std::uint64_t current_rss();
// Peak resident set size of this process in bytes (getrusage ru_maxrss).
std::uint64_t peak_rss();

std::string bytes_text(double bytes);  // "4.0 KiB", "12.3 MiB"
std::string rate_text(double per_second);  // "1.23 M", "45.6 k", "789"

// ---- running threads --------------------------------------------------------------------

// Runs `body(thread index, stop flag)` on `threads` threads started together; the stop
// flag is raised after `seconds` (or when every body returned). Bodies check the flag
// after each operation, so each does at least one. Returns the wall time from the start
// signal to the last return.
double run_threads(unsigned threads, double seconds,
                   const std::function<void(unsigned, const std::atomic<bool>&)>& body);

// ---- the sections -------------------------------------------------------------------------

void section_throughput(const Options& o, Report& r);
void section_recovery(const Options& o, Report& r);
void section_churn(const Options& o, Report& r);
void section_rss(const Options& o, Report& r);

// Child process entry points (this program re-executed with a hidden first argument).
int child_writer(int argc, char** argv);  // recovery: writes until killed
int child_rss(int argc, char** argv);     // peak RSS against the cache capacity

}  // namespace pagebench
