// The churn section: a fixed set of live pages overwritten again and again (replace of
// the whole node), with the periodic flusher running as in an open database, while
// size_on_disk is sampled. Segment cleaning must keep the files bounded: the growth of
// size_on_disk over the second half of the run, per logical byte written, is the
// verdict. Write amplification = bytes written through the file layer / logical bytes.
//
// Sections: the run; the section.

#include <random>
#include <thread>

#include "bench.hpp"
#include "kardo/ebr.hpp"
#include "kardo/flusher.hpp"

namespace pagebench {

namespace {

constexpr unsigned kThreads = 4;
constexpr double kSegmentSize = 512 * 1024;  // the engine's default, which open_cache keeps

struct Sample {
  double written = 0;  // logical bytes written by the churn so far
  std::uint64_t on_disk = 0;
  std::uint64_t log_file = 0;
  std::uint64_t blob_files = 0;
  std::uint64_t blob_bytes = 0;
  double seconds = 0;
};

void blob_stats(const std::filesystem::path& dir, Sample& s) {
  std::error_code ec;
  s.log_file = std::filesystem::file_size(dir / "db", ec);
  if (ec) s.log_file = 0;
  for (std::filesystem::directory_iterator it(dir / "blobs", ec), end; !ec && it != end; it.increment(ec)) {
    ++s.blob_files;
    std::error_code ec2;
    const auto n = it->file_size(ec2);
    if (!ec2) s.blob_bytes += n;
  }
}

// ---- the run --------------------------------------------------------------------------------

void churn_one(const Options& o, Report& r, std::size_t size) {
  const std::uint64_t live_target = o.quick ? (2ull << 20) : (32ull << 20);
  const double rounds = o.quick ? 6 : 8;
  const double time_cap = o.quick ? 8 : 30;
  // Small values are capped by page count: their replaces are far slower per byte.
  const std::uint64_t page_cap = o.quick ? 4000 : 10000;
  const std::uint64_t pages =
      std::max<std::uint64_t>(kThreads * 4, std::min(page_cap, live_target / (size + 8)));
  const double live = static_cast<double>(pages * (size + 8));
  const std::string where = fmt::format("churn size {}", size);
  const auto made = o.work_dir(fmt::format("churn-{}", size));
  if (!made) return r.finding(where + ": " + made.error());
  const std::filesystem::path& dir = *made;

  Opened opened = open_cache(dir, 1ull << 30);
  if (!opened.cache) return r.finding(where + ": " + opened.error);
  std::optional<CachePtr> holder = std::move(opened.cache);
  kardo::pagecache::PageCache* cache = holder->get();
  std::vector<kardo::pagecache::PageId> pid_of(pages);
  for (std::uint64_t i = 0; i < pages; ++i) {
    kardo::Guard g = kardo::pin();
    auto a = cache->allocate(page_node(i, 0, size), g);
    if (!a) return r.finding(where + ": allocate: " + a.error().display());
    pid_of[i] = a->first;
  }
  if (auto f = cache->flush(); !f) return r.finding(where + ": flush: " + f.error().display());

  auto flusher = std::make_unique<kardo::flusher::Flusher>("log flusher", *holder, 200);
  const IoCounts before = io_counts();
  std::atomic<std::uint64_t> ops{0};
  std::atomic<bool> stop{false};
  std::mutex err_mu;
  std::string err;
  const auto total_ops = static_cast<std::uint64_t>(rounds * static_cast<double>(pages));
  std::vector<std::thread> pool;
  const auto t0 = Clock::now();
  for (unsigned t = 0; t < kThreads; ++t) {
    pool.emplace_back([&, t] {
      std::mt19937_64 rng(t + 101);
      std::uint32_t version = 0;
      const std::uint64_t own = pages / kThreads;
      while (!stop.load(std::memory_order_relaxed)) {
        const std::uint64_t index = t + (rng() % own) * kThreads;
        kardo::node::Node node = page_node(index, ++version, size);
        kardo::Guard g = kardo::pin();
        auto got = cache->get(pid_of[index], g);
        std::string e;
        if (!got) {
          e = "get: " + got.error().display();
        } else if (!got->has_value()) {
          e = fmt::format("page {} vanished", pid_of[index]);
        } else {
          auto rep = cache->replace(pid_of[index], **got, std::move(node), g);
          if (!rep) e = "replace: " + rep.error().display();
          else if (!rep->has_value()) e = "replace lost a swap with no other writer";
        }
        if (!e.empty()) {
          std::lock_guard lock(err_mu);
          if (err.empty()) err = e;
          stop = true;
          return;
        }
        if (ops.fetch_add(1, std::memory_order_relaxed) + 1 >= total_ops) stop = true;
      }
    });
  }

  // Sample every half round of logical writes.
  std::vector<Sample> samples;
  auto take = [&](double written) {
    Sample s;
    s.written = written;
    s.seconds = static_cast<double>(ns_since(t0)) / 1e9;
    auto sod = cache->size_on_disk();
    s.on_disk = sod ? *sod : 0;
    blob_stats(dir, s);
    samples.push_back(s);
  };
  take(0);
  double next = live / 2;
  while (!stop.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const double written = static_cast<double>(ops.load()) * static_cast<double>(size + 8);
    if (written >= next) {
      take(written);
      next += live / 2;
    }
    if (static_cast<double>(ns_since(t0)) / 1e9 > time_cap) stop = true;
  }
  for (auto& th : pool) th.join();
  const double churn_s = static_cast<double>(ns_since(t0)) / 1e9;
  const double written = static_cast<double>(ops.load()) * static_cast<double>(size + 8);
  if (auto f = cache->flush(); !f && err.empty()) err = "flush: " + f.error().display();
  take(written);
  // Give the flusher a second to clean what it still has queued.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  take(written);
  const IoCounts io = io_counts() - before;
  flusher.reset();
  auto amp = cache->space_amplification();
  holder.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);

  if (!err.empty()) r.finding(where + ": " + err);
  r.line("");
  r.line("  value {} B: {} live pages = {} live; {:.1f} rounds written in {:.1f} s ({} replaces/s)", size, pages,
         bytes_text(live), written / live, churn_s, rate_text(static_cast<double>(ops.load()) / churn_s));
  r.line("  {:>10} {:>8} {:>12} {:>8} {:>12} {:>7} {:>12}", "written", "t s", "size_on_disk", "x live", "log file",
         "blobs", "blob bytes");
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const Sample& s = samples[i];
    r.line("  {:>10} {:>8.2f} {:>12} {:>8.2f} {:>12} {:>7} {:>12}{}", bytes_text(s.written), s.seconds,
           bytes_text(static_cast<double>(s.on_disk)), static_cast<double>(s.on_disk) / live,
           bytes_text(static_cast<double>(s.log_file)), s.blob_files, bytes_text(static_cast<double>(s.blob_bytes)),
           i + 1 == samples.size() ? "  (after 1 s idle)" : "");
  }
  // Growth of size_on_disk per byte written over the last third of the writes (the
  // cleaner needs a few rounds to reach its steady state).
  const Sample& last = samples[samples.size() - 2];
  const Sample* mid = &samples.front();
  for (const Sample& s : samples) {
    if (s.written <= last.written * 2 / 3) mid = &s;
  }
  const double slope = last.written > mid->written
                           ? (static_cast<double>(last.on_disk) - static_cast<double>(mid->on_disk)) /
                                 (last.written - mid->written)
                           : 0;
  const double wa = written > 0 ? static_cast<double>(io.total()) / written : 0;
  r.line("  write amplification {:.2f} (log {}, blobs {}, snapshots {}; {} syncs); growth over the last third: "
         "{:.3f} byte on disk per byte written; space_amplification() {}",
         wa, bytes_text(static_cast<double>(io.log_bytes)), bytes_text(static_cast<double>(io.blob_bytes)),
         bytes_text(static_cast<double>(io.snapshot_bytes)), io.syncs, slope,
         amp ? fmt::format("{:.2f}", *amp) : "failed: " + amp.error().display());
  const std::string labels = fmt::format("size={}", size);
  r.figure("churn", labels, "write_amplification", wa);
  r.figure("churn", labels, "final_size_on_disk_over_live", static_cast<double>(samples.back().on_disk) / live);
  r.figure("churn", labels, "growth_per_byte_written", slope);
  const double rounds_done = written / live;
  // The cleaner frees segments in steps, so a few segments of movement are noise: the
  // files grow without bound when, beyond four segments, they still gain more than a
  // quarter of what was written over the last third.
  const double allowance = 4.0 * kSegmentSize;
  const bool grew_past_allowance =
      static_cast<double>(last.on_disk) - static_cast<double>(mid->on_disk) - allowance >
      0.25 * (last.written - mid->written);
  r.figure("churn", labels, "rounds_written", rounds_done);
  r.figure("churn", labels, "blob_files_at_end", static_cast<double>(samples.back().blob_files));
  // A replaced page's blob file must go once its segment is cleaned: far more blob files
  // than live pages means they are never removed.
  if (samples.back().blob_files > 2 * pages + 16) {
    r.finding(fmt::format(
        "{}: blob files of replaced pages are not removed: {} blob files ({}) for {} live pages after {:.1f} "
        "rounds of replaces; size_on_disk {} for {} live",
        where, samples.back().blob_files, bytes_text(static_cast<double>(samples.back().blob_bytes)), pages,
        rounds_done, bytes_text(static_cast<double>(samples.back().on_disk)), bytes_text(live)));
  }
  if (o.quick) {
    r.line("  bounded: no verdict with --quick (the live set spans only a few segments)");
  } else if (rounds_done < 6) {
    r.line("  bounded: no verdict (only {:.1f} rounds written within {:.0f} s; 6 needed)", rounds_done, time_cap);
  } else if (grew_past_allowance) {
    r.finding(fmt::format(
        "{}: size_on_disk keeps growing under steady overwrites: {} after {} written, {} after {} written "
        "(live data {}; {:.2f} byte on disk per byte written over the last third, beyond 4 segments of slack)",
        where, bytes_text(static_cast<double>(mid->on_disk)), bytes_text(mid->written),
        bytes_text(static_cast<double>(last.on_disk)), bytes_text(last.written), bytes_text(live), slope));
  } else {
    r.line("  bounded: yes (size_on_disk {:.1f} x live at the end, growth {:.3f} per byte over the last third)",
           static_cast<double>(samples.back().on_disk) / live, slope);
  }
}

}  // namespace

// ---- the section ------------------------------------------------------------------------------

void section_churn(const Options& o, Report& r) {
  r.line("");
  r.line("== churn: steady overwrites of a fixed live set ({} threads, replace of whole nodes, flusher every 200 ms) ==",
         kThreads);
  r.line("  size_on_disk = log file + blob files (engine figure); live = pages x (8-byte key + value).");
  for (std::size_t size : o.sizes) churn_one(o, r, size);
}

}  // namespace pagebench
