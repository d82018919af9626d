// The memory section: peak resident set size against the configured cache capacity.
// For each value size a child process (this program re-executed, so each figure starts
// from a fresh process) opens a cache of capacity C, inserts pages holding 4 x C of
// values, then gets random pages (2 x the page count), and reports its baseline RSS
// (after the open), its peak RSS (getrusage ru_maxrss) and its RSS at the end. A second
// child then only reopens the same data (every page paged out): its RSS is the memory the
// page table and page records take whatever the capacity, so peak minus that is roughly
// the page content the cache kept.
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

// argv: --child-rss fill|reopen DIR VALUE_SIZE CAPACITY; prints one line of figures on
// stdout (reopen: the RSS after the open).
int child_rss(int argc, char** argv) {
  if (argc != 6) return 2;
  const bool reopen = std::string_view(argv[2]) == "reopen";
  const std::filesystem::path dir = argv[3];
  const std::size_t size = std::strtoull(argv[4], nullptr, 10);
  const std::uint64_t capacity = std::strtoull(argv[5], nullptr, 10);
  const std::uint64_t baseline_before_open = current_rss();
  Opened opened = open_cache(dir, capacity);
  if (!opened.cache) {
    std::fprintf(stderr, "rss child: %s\n", opened.error.c_str());
    return 1;
  }
  if (reopen) {
    std::printf("%llu\n", static_cast<unsigned long long>(current_rss()));
    std::fflush(stdout);
    opened.cache.reset();
    return 0;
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
  const std::uint64_t capacity = o.quick ? (4ull << 20) : (32ull << 20);
  r.line("");
  r.line("== memory: peak RSS against the cache capacity ({} configured; data 4x that; one child process each) ==",
         bytes_text(static_cast<double>(capacity)));
  r.line("  the capacity bounds the sum of the pages' on-disk fragment sizes (Page::log_size) of resident pages.");
  r.line("  'reopened' = RSS of a fresh process that only opened the same data (every page paged out);");
  r.line("  'paged out' = (reopened - baseline) / pages: memory per page that no capacity bounds.");
  if (o.quick) r.line("  (no verdict with --quick: the capacity is too small against fixed buffers)");
  r.line("  {:>8} {:>8} {:>10} {:>10} {:>10} {:>10} {:>10} {:>10} {:>10} {:>11}", "value", "pages", "data",
         "baseline", "inserted", "at end", "peak", "reopened", "(pk-bs)/cap", "paged out");
  for (std::size_t size : o.sizes) {
    const std::string where = fmt::format("rss size {}", size);
    const auto made = o.work_dir(fmt::format("rss-{}", size));
    if (!made) {
      r.finding(where + ": " + made.error());
      continue;
    }
    const std::filesystem::path& dir = *made;
    auto run = [&](const char* mode, std::string& out) {
      const std::string cmd =
          fmt::format("'{}' --child-rss {} '{}' {} {}", o.self, mode, dir.string(), size, capacity);
      std::FILE* p = ::popen(cmd.c_str(), "r");
      if (p == nullptr) return -1;
      char buf[512];
      while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
      return ::pclose(p);
    };
    std::string fill, again;
    const int st1 = run("fill", fill);
    const int st2 = st1 == 0 ? run("reopen", again) : -1;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    unsigned long long before = 0, base = 0, ins = 0, end = 0, peak = 0, pages = 0, reopened = 0;
    const int got = std::sscanf(fill.c_str(), "%llu %llu %llu %llu %llu %llu", &before, &base, &ins, &end,
                                &peak, &pages);
    if (st1 != 0 || got != 6 || st2 != 0 || std::sscanf(again.c_str(), "%llu", &reopened) != 1) {
      r.finding(fmt::format("{}: the child failed (status {} / {})", where, st1, st2));
      continue;
    }
    const double over = (static_cast<double>(peak) - static_cast<double>(base)) / static_cast<double>(capacity);
    const double data = static_cast<double>(pages) * static_cast<double>(size + 8);
    const double per_page = (static_cast<double>(reopened) - static_cast<double>(base)) / static_cast<double>(pages);
    const double content = static_cast<double>(peak) - static_cast<double>(reopened);
    r.line("  {:>8} {:>8} {:>10} {:>10} {:>10} {:>10} {:>10} {:>10} {:>10.2f} {:>9.0f} B", size, pages,
           bytes_text(data), bytes_text(static_cast<double>(base)), bytes_text(static_cast<double>(ins)),
           bytes_text(static_cast<double>(end)), bytes_text(static_cast<double>(peak)),
           bytes_text(static_cast<double>(reopened)), over, per_page);
    const std::string labels = fmt::format("size={} capacity={}", size, capacity);
    r.figure("rss", labels, "peak_rss_bytes", static_cast<double>(peak));
    r.figure("rss", labels, "baseline_rss_bytes", static_cast<double>(base));
    r.figure("rss", labels, "reopened_rss_bytes", static_cast<double>(reopened));
    r.figure("rss", labels, "peak_over_capacity", over);
    r.figure("rss", labels, "paged_out_bytes_per_page", per_page);
    // Page content kept beyond three times the capacity while the data is larger: the
    // capacity does not bound what stays resident. (Resident pages cost more memory than
    // the on-disk sizes the capacity counts, and the allocator keeps freed memory, so
    // some excess is expected.)
    // With --quick the capacity is too small against the engine's fixed buffers and the
    // allocator's retained memory for a verdict.
    if (o.quick) continue;
    if (content > 3.0 * static_cast<double>(capacity) && data > 3.0 * static_cast<double>(capacity)) {
      r.finding(fmt::format(
          "{}: the cache kept about {} of page content resident (peak RSS {} minus {} with every page paged "
          "out) with a capacity of {}; data {}",
          where, bytes_text(content), bytes_text(static_cast<double>(peak)),
          bytes_text(static_cast<double>(reopened)), bytes_text(static_cast<double>(capacity)), bytes_text(data)));
    }
  }
}

}  // namespace pagebench
