// Sections: report; latency histogram; counting file system; page contents; opening a
// cache and process figures; running threads.

#include <sys/resource.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "bench.hpp"
#include "kardo/config.hpp"
#include "kardo/ebr.hpp"
#include "kardo/fs.hpp"

namespace pagebench {

// ---- report -------------------------------------------------------------------------------

void Report::emit(const std::string& text) {
  // With json_ set, stdout is kept for the one JSON object that finish() writes, so readable text
  // moves to stderr and the two can't mix.
  std::FILE* out = json_ ? stderr : stdout;
  std::fputs(text.c_str(), out);
  std::fputc('\n', out);
  std::fflush(out);
}

// Prints nothing: the value is held until finish(), which writes it out in JSON mode and otherwise
// drops it.
void Report::figure(const std::string& section, const std::string& labels, const std::string& name,
                    double value) {
  figures_.push_back({section, labels, name, value});
}

// A finding is shown as soon as it is made and also kept, so finish() can repeat it in the closing
// list and in the JSON.
void Report::finding(const std::string& text) {
  findings_.push_back(text);
  emit("  FINDING: " + text);
}

namespace {
std::string json_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
    } else {
      out += c;
    }
  }
  return out;
}
}  // namespace

void Report::finish(const std::string& command) {
  emit("");
  emit("== findings ==");
  if (findings_.empty()) emit("  none");
  for (const std::string& f : findings_) emit("  - " + f);
  if (!json_) return;
  std::string j = "{\n  \"command\": \"" + json_escape(command) + "\",\n  \"figures\": [\n";
  for (std::size_t i = 0; i < figures_.size(); ++i) {
    const Figure& f = figures_[i];
    // JSON has no spelling for infinity or NaN, so such a figure is written as 0 and can't be told
    // from a real zero.
    const double v = std::isfinite(f.value) ? f.value : 0.0;
    j += fmt::format("    {{\"section\": \"{}\", \"labels\": \"{}\", \"name\": \"{}\", \"value\": {}}}{}\n",
                     json_escape(f.section), json_escape(f.labels), json_escape(f.name), v,
                     i + 1 < figures_.size() ? "," : "");
  }
  j += "  ],\n  \"findings\": [";
  for (std::size_t i = 0; i < findings_.size(); ++i) {
    // The std::string in the middle makes this a string concatenation; with bare literals on both
    // sides the + would not compile.
    j += (i ? ", " : "") + std::string("\"") + json_escape(findings_[i]) + "\"";
  }
  j += "]\n}\n";
  std::fputs(j.c_str(), stdout);
}

// ---- latency histogram ------------------------------------------------------------------------

namespace {
constexpr std::size_t kLinear = 128;  // values below are exact
constexpr std::size_t kSub = 64;      // buckets per power of two above
// Values of 128 and up have their top bit at position 7 to 63, which gives 57 groups of 64
// buckets. The largest 64-bit value lands in bucket 128 + 56 * 64 + 63 = 3775, the last of the
// 3776.
constexpr std::size_t kBucketCount = kLinear + (64 - 7) * kSub;

// Above the exact range a value is cut to its top seven bits, so a bucket's width grows with its
// power of two. For 1000, msb is 9, shift is 3 and 1000 >> 3 is 125; sub is then 61 and the bucket
// is 128 + 2 * 64 + 61 = 317, shared by 1000 to 1007. The value 128 maps to bucket 128, so the two
// ranges join without a gap.
std::size_t bucket_of(std::uint64_t v) {
  if (v < kLinear) return static_cast<std::size_t>(v);
  const unsigned msb = static_cast<unsigned>(std::bit_width(v)) - 1;  // >= 7
  const unsigned shift = msb - 6;
  const std::uint64_t sub = (v >> shift) - kSub;
  return kLinear + (msb - 7) * kSub + static_cast<std::size_t>(sub);
}

// Middle of bucket i.
double bucket_value(std::size_t i) {
  if (i < kLinear) return static_cast<double>(i);
  // Undoes bucket_of, and must change together with it. Bucket 317 gives k = 189, so msb is 9,
  // shift is 3 and the lower edge is (64 + 61) << 3 = 1000; adding half the width of 8 returns
  // 1004. The result is within about 0.8% of whatever was recorded there.
  const std::size_t k = i - kLinear;
  const unsigned msb = static_cast<unsigned>(k / kSub) + 7;
  const unsigned shift = msb - 6;
  const double lo = static_cast<double>((kSub + k % kSub) << shift);
  return lo + static_cast<double>(std::uint64_t{1} << shift) / 2;
}
}  // namespace

Histogram::Histogram() : buckets_(kBucketCount, 0) {}

void Histogram::record(std::uint64_t ns) {
  ++buckets_[bucket_of(ns)];
  ++count_;
}

// Adding bucket by bucket works because the constructor gives each histogram the same kBucketCount
// buckets, so threads can record into their own and be combined later.
void Histogram::merge(const Histogram& other) {
  for (std::size_t i = 0; i < kBucketCount; ++i) buckets_[i] += other.buckets_[i];
  count_ += other.count_;
}

double Histogram::quantile(double q) const {
  if (count_ == 0) return 0;
  // The rank counts samples from the smallest, rounded up: the median of 5 samples is the 3rd, and
  // 0.999 of 100 samples is the 100th, the largest.
  const auto rank = static_cast<std::uint64_t>(std::ceil(q * static_cast<double>(count_)));
  std::uint64_t seen = 0;
  for (std::size_t i = 0; i < kBucketCount; ++i) {
    seen += buckets_[i];
    // The floor of 1 matters for q = 0: a rank of 0 would be met at bucket 0 even when that bucket
    // is empty.
    if (seen >= std::max<std::uint64_t>(rank, 1)) return bucket_value(i);
  }
  return bucket_value(kBucketCount - 1);
}

namespace {
// Takes nanoseconds and prints microseconds, so the suffixes scale microseconds: 2500 ns gives
// "2.50", 45000 ns gives "45" and 2500000 ns gives "2.5k", meaning 2500 us.
std::string us_text(double ns) {
  const double us = ns / 1000.0;
  if (us < 10) return fmt::format("{:.2f}", us);
  if (us < 1000) return fmt::format("{:.0f}", us);
  if (us < 1e6) return fmt::format("{:.1f}k", us / 1000.0);
  return fmt::format("{:.2f}M", us / 1e6);
}
}  // namespace

// Median, 99th and 99.9th percentile, in that order; a histogram without samples gives "-" so it
// doesn't read as a latency of zero.
std::string latency_text(const Histogram& h) {
  if (h.count() == 0) return "-";
  return us_text(h.quantile(0.5)) + "/" + us_text(h.quantile(0.99)) + "/" + us_text(h.quantile(0.999));
}

// ---- counting file system ------------------------------------------------------------------

namespace {

// The values index Counters::bytes, so another class needs a larger array there as well as a place
// in IoCounts and io_counts().
enum class FileClass : std::uint8_t { Log, Blob, Snapshot, Other };

struct Counters {
  std::atomic<std::uint64_t> bytes[4]{};
  std::atomic<std::uint64_t> syncs{0};
};
// Shared by all counting files and the counting Vfs. Relaxed updates are enough because these are
// plain totals that order no other data.
Counters g_counters;

// The first match wins, so a file called "db" counts as Log even inside a "blobs" folder. The
// rfind call with position 0 tests for a leading "snap." and looks no further into the name.
FileClass classify(const kardo::fs::Path& p) {
  if (p.filename() == "db") return FileClass::Log;
  if (p.parent_path().filename() == "blobs") return FileClass::Blob;
  if (p.filename().string().rfind("snap.", 0) == 0) return FileClass::Snapshot;
  return FileClass::Other;
}

class CountingFile final : public kardo::fs::File {
 public:
  CountingFile(std::unique_ptr<kardo::fs::File> inner, FileClass c) : inner_(std::move(inner)), class_(c) {}
  kardo::fs::IoResult<std::size_t> pread(std::span<std::uint8_t> buf, std::uint64_t offset) override {
    return inner_->pread(buf, offset);
  }
  kardo::fs::IoResult<std::size_t> pwrite(std::span<const std::uint8_t> buf, std::uint64_t offset) override {
    auto n = inner_->pwrite(buf, offset);
    // Adds the count the inner file reports, so a short write counts for what it wrote and a
    // failed one for nothing.
    if (n) g_counters.bytes[static_cast<int>(class_)].fetch_add(*n, std::memory_order_relaxed);
    return n;
  }
  kardo::fs::IoResult<void> sync_data() override {
    // Counted before the call, so a sync that fails is included, unlike a failed write.
    g_counters.syncs.fetch_add(1, std::memory_order_relaxed);
    return inner_->sync_data();
  }
  kardo::fs::IoResult<void> sync_all() override {
    g_counters.syncs.fetch_add(1, std::memory_order_relaxed);
    return inner_->sync_all();
  }
  kardo::fs::IoResult<std::uint64_t> len() override { return inner_->len(); }
  kardo::fs::IoResult<void> set_len(std::uint64_t len) override { return inner_->set_len(len); }
  kardo::fs::IoResult<void> try_lock_exclusive() override { return inner_->try_lock_exclusive(); }
  const kardo::fs::Path& path() const override { return inner_->path(); }

 private:
  std::unique_ptr<kardo::fs::File> inner_;
  FileClass class_;
};

class CountingVfs final : public kardo::fs::Vfs {
 public:
  explicit CountingVfs(kardo::fs::Vfs& inner) : inner_(inner) {}
  kardo::fs::IoResult<std::unique_ptr<kardo::fs::File>> open(const kardo::fs::Path& path,
                                                             const kardo::fs::OpenOptions& o) override {
    auto f = inner_.open(path, o);
    if (!f) return f;
    // The class is fixed from the path used here. A file renamed while open goes on counting under
    // the class of its old name.
    return std::unique_ptr<kardo::fs::File>(new CountingFile(std::move(*f), classify(path)));
  }
  kardo::fs::IoResult<void> rename(const kardo::fs::Path& a, const kardo::fs::Path& b) override {
    return inner_.rename(a, b);
  }
  kardo::fs::IoResult<void> remove_file(const kardo::fs::Path& p) override { return inner_.remove_file(p); }
  kardo::fs::IoResult<void> remove_dir_all(const kardo::fs::Path& p) override { return inner_.remove_dir_all(p); }
  kardo::fs::IoResult<void> create_dir_all(const kardo::fs::Path& p) override { return inner_.create_dir_all(p); }
  kardo::fs::IoResult<bool> exists(const kardo::fs::Path& p) override { return inner_.exists(p); }
  kardo::fs::IoResult<std::vector<std::string>> read_dir(const kardo::fs::Path& p) override {
    return inner_.read_dir(p);
  }
  kardo::fs::IoResult<void> sync_dir(const kardo::fs::Path& p) override {
    g_counters.syncs.fetch_add(1, std::memory_order_relaxed);
    return inner_.sync_dir(p);
  }

 private:
  kardo::fs::Vfs& inner_;
};

}  // namespace

// Meant as later minus earlier. The totals only grow, so that order can't go below zero; the
// reverse would wrap around if the fields are unsigned.
IoCounts IoCounts::operator-(const IoCounts& o) const {
  return {log_bytes - o.log_bytes, blob_bytes - o.blob_bytes, snapshot_bytes - o.snapshot_bytes,
          other_bytes - o.other_bytes, syncs - o.syncs};
}

void install_counting_vfs() {
  // Both live until the process ends: engine threads may still touch files at exit.
  static CountingVfs* vfs = new CountingVfs(kardo::fs::posix_vfs());
  // Function-local statics are set up once, even with several threads calling, so later calls
  // change nothing.
  static kardo::fs::ScopedVfs* scope = new kardo::fs::ScopedVfs(*vfs);
  (void)scope;
}

IoCounts io_counts() {
  // Each counter is loaded on its own, so while writers are running the result is not a picture of
  // one single moment.
  auto b = [](FileClass c) { return g_counters.bytes[static_cast<int>(c)].load(std::memory_order_relaxed); };
  return {b(FileClass::Log), b(FileClass::Blob), b(FileClass::Snapshot), b(FileClass::Other),
          g_counters.syncs.load(std::memory_order_relaxed)};
}

// ---- page contents ---------------------------------------------------------------------------

kardo::IVec page_key(std::uint64_t index) {
  std::array<std::uint8_t, 8> k{};
  // Most significant byte first, so comparing keys as bytes gives the numeric order of the
  // indexes: 255 ends in 00 ff and sorts before 256, which ends in 01 00.
  for (int i = 0; i < 8; ++i) k[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(index >> (56 - 8 * i));
  return kardo::IVec(k);
}

namespace {
// Keeps the low eight bits: index 3 at version 2 gives 93 + 14 + 1 = 108. Successive versions of a
// page differ by 7, so an old fill under a new header shows up in check_page().
std::uint8_t fill_byte(std::uint64_t index, std::uint32_t version) {
  return static_cast<std::uint8_t>(index * 31 + version * 7 + 1);
}
}  // namespace

// The value opens with the index and then the version, each as 8 bytes with the low byte first,
// and the rest is the fill byte. A size under 16 cuts this header short, which check_page() allows
// for.
kardo::IVec page_value(std::uint64_t index, std::uint32_t version, std::size_t size) {
  std::vector<std::uint8_t> v(size, fill_byte(index, version));
  std::uint8_t head[16];
  for (int i = 0; i < 8; ++i) head[i] = static_cast<std::uint8_t>(index >> (8 * i));
  for (int i = 0; i < 8; ++i) head[8 + i] = static_cast<std::uint8_t>(std::uint64_t{version} >> (8 * i));
  std::memcpy(v.data(), head, std::min<std::size_t>(size, 16));
  return kardo::IVec(v);
}

kardo::node::Node page_node(std::uint64_t index, std::uint32_t version, std::size_t size) {
  kardo::node::Node n;
  n.data.leaf().keys.push_back(page_key(index));
  n.data.leaf().values.push_back(page_value(index, version, size));
  return n;
}

// Reverses page_key() for a page shaped like the ones page_node() builds. Any other shape gives
// nullopt instead of a wrong index, and the tests run in an order that lets each one rely on those
// before it.
std::optional<std::uint64_t> page_index(const kardo::pagecache::Page& page) {
  if (!page.update || page.update->kind() != kardo::pagecache::Update::Kind::Node) return std::nullopt;
  const kardo::node::Node& n = page.update->as_node();
  if (!n.data.is_leaf() || n.data.leaf().keys.size() != 1 || n.prefix_len != 0) return std::nullopt;
  const kardo::Bytes k = n.data.leaf().keys[0].bytes();
  if (k.size() != 8) return std::nullopt;
  std::uint64_t index = 0;
  for (std::uint8_t b : k) index = index << 8 | b;
  return index;
}

std::string check_page(const kardo::pagecache::Page& page, std::uint64_t index,
                       std::optional<std::uint32_t> version, std::size_t size) {
  // An empty string means the page is as expected; otherwise the text describes the first
  // difference met. Once page_index() has succeeded, the leaf is known to hold one key, and its
  // value can be read below.
  const auto got = page_index(page);
  if (!got) return "the page holds no single-entry leaf: " + page.debug().substr(0, 200);
  if (*got != index) return fmt::format("the page holds index {} instead of {}", *got, index);
  const kardo::Bytes v = page.update->as_node().data.leaf().values[0].bytes();
  if (v.size() != size) return fmt::format("value of {} bytes instead of {}", v.size(), size);
  std::uint64_t vi = 0, vv = 0;
  const std::size_t head = std::min<std::size_t>(size, 16);
  for (std::size_t i = 0; i < std::min<std::size_t>(head, 8); ++i) vi |= std::uint64_t{v[i]} << (8 * i);
  for (std::size_t i = 8; i < head; ++i) vv |= std::uint64_t{v[i]} << (8 * (i - 8));
  // Compares as much of the index as the value had room for: with size 3 the mask is 0xffffff.
  // Full width is a case of its own because shifting a 64-bit value by 64 is undefined.
  const std::uint64_t index_mask = head >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * head)) - 1;
  if (vi != (index & index_mask)) return fmt::format("value names index {} instead of {}", vi, index);
  // Under 16 bytes the version is cut short and no fill follows, so there is nothing more to
  // compare.
  if (head < 16) return {};
  if (version && vv != *version) return fmt::format("value is version {} instead of {}", vv, *version);
  // Derived from the version found in the value, so the fill is checked even when the caller
  // passes no expected version.
  const std::uint8_t fill = fill_byte(index, static_cast<std::uint32_t>(vv));
  // Samples the first fill byte, the middle and the last. The bounds test drops positions that
  // fall in the header or past the end: size 20 checks bytes 16 and 19, and size 16 checks none.
  for (std::size_t i : {std::size_t{16}, size / 2, size - 1}) {
    if (i >= 16 && i < size && v[i] != fill) return fmt::format("value byte {} is wrong", i);
  }
  return {};
}

// ---- opening a cache and process figures --------------------------------------------------------

Opened open_cache(const std::filesystem::path& dir, std::uint64_t cache_capacity) {
  Opened out;
  const auto t0 = Clock::now();
  auto rc = kardo::config::build(
      kardo::config::Config().path(dir).cache_capacity(cache_capacity).flush_every_ms(std::nullopt));
  if (!rc) {
    out.error = "opening " + dir.string() + ": " + rc.error().display();
    return out;
  }
  auto cache = kardo::pagecache::PageCache::start(std::move(*rc));
  // Taken before the result is tested, so the time covers building the configuration and starting
  // the cache, and is set even when the start fails.
  out.seconds = static_cast<double>(ns_since(t0)) / 1e9;
  if (!cache) {
    out.error = "starting the page cache on " + dir.string() + ": " + cache.error().display();
    return out;
  }
  out.cache = std::move(*cache);
  return out;
}

std::uint64_t current_rss() {
  std::ifstream f("/proc/self/statm");
  std::uint64_t size = 0, resident = 0;
  // The first two fields of statm are total and resident size, counted in pages, hence the
  // multiplication below. If the file can't be read, the result is 0.
  f >> size >> resident;
  return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

std::uint64_t peak_rss() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  // Linux reports ru_maxrss in KiB. It is the highest value since the process began, so a later
  // phase still shows the peak of an earlier one.
  return static_cast<std::uint64_t>(u.ru_maxrss) * 1024;
}

std::string bytes_text(double b) {
  if (b < 1024) return fmt::format("{:.0f} B", b);
  if (b < 1024.0 * 1024) return fmt::format("{:.1f} KiB", b / 1024);
  if (b < 1024.0 * 1024 * 1024) return fmt::format("{:.1f} MiB", b / (1024.0 * 1024));
  return fmt::format("{:.2f} GiB", b / (1024.0 * 1024 * 1024));
}

std::string rate_text(double r) {
  if (r >= 1e6) return fmt::format("{:.2f} M", r / 1e6);
  if (r >= 1e4) return fmt::format("{:.1f} k", r / 1e3);
  if (r >= 100) return fmt::format("{:.0f}", r);
  return fmt::format("{:.1f}", r);
}

// ---- running threads ------------------------------------------------------------------------

double run_threads(unsigned threads, double seconds,
                   const std::function<void(unsigned, const std::atomic<bool>&)>& body) {
  std::atomic<bool> go{false}, stop{false};
  // ready holds back the start until all threads are up; running counts bodies that haven't
  // returned, so the wait below can end before the deadline once all are done.
  std::atomic<unsigned> running{threads}, ready{0};
  std::vector<std::thread> pool;
  pool.reserve(threads);
  for (unsigned t = 0; t < threads; ++t) {
    // t is captured by copy because the loop goes on changing it. The rest is captured by
    // reference, which holds because the threads are joined before these locals go away.
    pool.emplace_back([&, t] {
      ready.fetch_add(1);
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      // The body has to watch stop and return soon after it is set, or the join below waits past
      // the deadline.
      body(t, stop);
      running.fetch_sub(1);
    });
  }
  // The clock starts once every thread exists, so a slow thread start on a loaded
  // machine does not eat the phase.
  while (ready.load() != threads) std::this_thread::yield();
  const auto t0 = Clock::now();
  go.store(true, std::memory_order_release);
  const auto deadline = t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (running.load() != 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  stop.store(true);
  for (auto& th : pool) th.join();
  // Read after the joins, so it includes the time bodies took to notice stop. Rates should be
  // divided by this value, not by the requested seconds.
  return static_cast<double>(ns_since(t0)) / 1e9;
}

}  // namespace pagebench
