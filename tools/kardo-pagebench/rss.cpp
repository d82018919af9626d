// The memory section: peak resident set size against the configured cache capacity.
// For each value size a child process (this program re-executed, so each figure starts
// from a fresh process) opens a cache of capacity C, inserts pages holding 4 x C of
// values, then gets random pages (2 x the page count), and reports its baseline RSS
// (after the open), its peak RSS (getrusage ru_maxrss) and its RSS at the end.
//
// Sections: the child; the section.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <random>

#include "bench.hpp"
#include "kardo/ebr.hpp"

namespace pagebench {

// ---- the child ----------------------------------------------------------------------------

// argv: --child-rss DIR VALUE_SIZE CAPACITY; prints one line of figures on stdout.
int child_rss(int argc, char** argv) {
  if (argc != 5) return 2;
  const std::filesystem::path dir = argv[2];
  const std::size_t size = std::strtoull(argv[3], nullptr, 10);
  const std::uint64_t capacity = std::strtoull(argv[4], nullptr, 10);
  const std::uint64_t baseline_before_open = current_rss();
  Opened opened = open_cache(dir, capacity);
  if (!opened.cache) {
    std::fprintf(stderr, "rss child: %s\n", opened.error.c_str());
    return 1;
  }
  kardo::pagecache::PageCache& cache = **opened.cache;
  const std::uint64_t baseline = current_rss();
  const std::uint64_t pages = std::max<std::uint64_t>(16, 4 * capacity / (size + 8));
  std::vector<kardo::pagecache::PageId> pid_of(pages);
  for (std::uint64_t i = 0; i < pages; ++i) {
    kardo::Guard g = kardo::pin();
    auto a = cache.allocate(page_node(i, 0, size), g);
    if (!a) {
      std::fprintf(stderr, "rss child: allocate: %s\n", a.error().display().c_str());
      return 1;
    }
    pid_of[i] = a->first;
  }
  if (auto f = cache.flush(); !f) {
    std::fprintf(stderr, "rss child: flush: %s\n", f.error().display().c_str());
    return 1;
  }
  const std::uint64_t after_insert = current_rss();
  std::mt19937_64 rng(5);
  for (std::uint64_t k = 0; k < 2 * pages; ++k) {
    const std::uint64_t index = rng() % pages;
    kardo::Guard g = kardo::pin();
    auto got = cache.get(pid_of[index], g);
    if (!got || !got->has_value()) {
      std::fprintf(stderr, "rss child: get of page %llu failed\n", static_cast<unsigned long long>(pid_of[index]));
      return 1;
    }
    const std::string bad = check_page(***got, index, 0u, size);
    if (!bad.empty()) {
      std::fprintf(stderr, "rss child: wrong data: %s\n", bad.c_str());
      return 1;
    }
  }
  const std::uint64_t end = current_rss();
  std::printf("%llu %llu %llu %llu %llu %llu\n", static_cast<unsigned long long>(baseline_before_open),
              static_cast<unsigned long long>(baseline), static_cast<unsigned long long>(after_insert),
              static_cast<unsigned long long>(end), static_cast<unsigned long long>(peak_rss()),
              static_cast<unsigned long long>(pages));
  std::fflush(stdout);
  opened.cache.reset();
  return 0;
}

// ---- the section -----------------------------------------------------------------------------

void section_rss(const Options& o, Report& r) {
  const std::uint64_t capacity = o.quick ? (4ull << 20) : (64ull << 20);
  r.line("");
  r.line("== memory: peak RSS against the cache capacity ({} configured; data 4x that; one child process each) ==",
         bytes_text(static_cast<double>(capacity)));
  r.line("  the capacity bounds the sum of the pages' on-disk fragment sizes (Page::log_size) of resident pages.");
  r.line("  {:>8} {:>8} {:>10} {:>10} {:>12} {:>10} {:>10} {:>14}", "value", "pages", "data", "baseline",
         "after insert", "at end", "peak", "(peak-base)/cap");
  for (std::size_t size : o.sizes) {
    const auto dir = o.dir / fmt::format("rss-{}", size);
    const std::string where = fmt::format("rss size {}", size);
    const std::string cmd = fmt::format("'{}' --child-rss '{}' {} {}", o.self, dir.string(), size, capacity);
    std::FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) {
      r.finding(where + ": cannot start the child");
      continue;
    }
    unsigned long long before = 0, base = 0, ins = 0, end = 0, peak = 0, pages = 0;
    const int got = std::fscanf(p, "%llu %llu %llu %llu %llu %llu", &before, &base, &ins, &end, &peak, &pages);
    const int status = ::pclose(p);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (got != 6 || status != 0) {
      r.finding(fmt::format("{}: the child failed (status {})", where, status));
      continue;
    }
    const double over = (static_cast<double>(peak) - static_cast<double>(base)) / static_cast<double>(capacity);
    const double data = static_cast<double>(pages) * static_cast<double>(size + 8);
    r.line("  {:>8} {:>8} {:>10} {:>10} {:>12} {:>10} {:>10} {:>14.2f}", size, pages, bytes_text(data),
           bytes_text(static_cast<double>(base)), bytes_text(static_cast<double>(ins)),
           bytes_text(static_cast<double>(end)), bytes_text(static_cast<double>(peak)), over);
    const std::string labels = fmt::format("size={} capacity={}", size, capacity);
    r.figure("rss", labels, "peak_rss_bytes", static_cast<double>(peak));
    r.figure("rss", labels, "baseline_rss_bytes", static_cast<double>(base));
    r.figure("rss", labels, "peak_over_capacity", over);
    r.figure("rss", labels, "growth_per_page_bytes", (static_cast<double>(peak) - static_cast<double>(base)) /
                                                          static_cast<double>(pages));
    if (over > 2.0) {
      r.line("  {:>8} note: memory grew {:.1f}x the capacity: {:.0f} B per page ({:.2f} x the data)", "", over,
             (static_cast<double>(peak) - static_cast<double>(base)) / static_cast<double>(pages),
             (static_cast<double>(peak) - static_cast<double>(base)) / data);
    }
  }
}

}  // namespace pagebench
