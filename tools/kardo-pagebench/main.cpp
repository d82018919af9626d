// kardo-pagebench: throughput, latency, recovery time, space and memory figures of the
// page cache over the on-disk log.
//
//   kardo-pagebench [--dir D] [--quick] [--big] [--json] [--threads 1,2,4,8]
//                   [--sizes 100,4096,262144] [--only SECTION]
//
// Sections: throughput, recovery, churn, rss (all by default, in that order). Without
// --dir the run works in a fresh directory under /tmp and removes it at the end; with
// --dir it works below D, which must be absent, empty or a folder an earlier run left (its
// file kardo-pagebench.mark lists the names the runs wrote there): those are removed
// first, and a folder holding anything else is refused and left as it was.
// Exit codes: 0 the run completed without findings, 1 a finding (engine error, wrong
// data, unbounded growth), 2 usage or a refused D.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include <registro/registro.hpp>

#include "bench.hpp"
#include "kardo_tool/own_folder.hpp"

namespace {

int usage() {
  std::fputs(
      "usage: kardo-pagebench [--dir D] [--quick] [--big] [--json] [--threads LIST] [--sizes LIST]\n"
      "                       [--only throughput|recovery|churn|rss]\n"
      "  LIST is comma-separated, e.g. --threads 1,4 --sizes 100,4096\n",
      stderr);
  return 2;
}

template <class T>
bool parse_list(const char* text, std::uint64_t max, std::vector<T>& out) {
  out.clear();
  std::string s = text;
  std::size_t pos = 0;
  while (pos <= s.size()) {
    const std::size_t comma = std::min(s.find(',', pos), s.size());
    const std::string item = s.substr(pos, comma - pos);
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(item.c_str(), &end, 10);
    if (item.empty() || errno != 0 || *end != '\0' || v < 1 || v > max) return false;
    out.push_back(static_cast<T>(v));
    pos = comma + 1;
  }
  return !out.empty();
}

// Counts the engine's error records: any is a finding.
struct ErrorCounter final : registro::Sink {
  std::atomic<int> errors{0};
  std::mutex mu;
  std::string first;
  void write(const registro::Record& rec) override {
    if (rec.level != registro::Level::Error) return;
    if (errors.fetch_add(1) == 0) {
      std::lock_guard lock(mu);
      first = std::string(rec.target) + ": " + std::string(rec.message);
    }
  }
};

// The 1, 5 and 15 minute load averages as text.
std::string load_average() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  f >> a >> b >> c;
  return a + " " + b + " " + c;
}

}  // namespace

int main(int argc, char** argv) {
  pagebench::install_counting_vfs();
  if (argc >= 2 && std::strcmp(argv[1], "--child-writer") == 0) return pagebench::child_writer(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "--child-rss") == 0) return pagebench::child_rss(argc, argv);

  pagebench::Options o;
  bool own_dir = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--quick") {
      o.quick = true;
    } else if (a == "--big") {
      o.big = true;
    } else if (a == "--json") {
      o.json = true;
    } else if (a == "--dir" && has_value) {
      o.dir = argv[++i];
      own_dir = false;
    } else if (a == "--threads" && has_value) {
      if (!parse_list(argv[++i], 256, o.threads)) return usage();
    } else if (a == "--sizes" && has_value) {
      if (!parse_list(argv[++i], 64ull << 20, o.sizes)) return usage();
    } else if (a == "--only" && has_value) {
      o.only = argv[++i];
      if (o.only != "throughput" && o.only != "recovery" && o.only != "churn" && o.only != "rss") return usage();
    } else {
      return usage();
    }
  }
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    std::fputs("kardo-pagebench: cannot find this program's path\n", stderr);
    return 1;
  }
  self[n] = 0;
  o.self = self;

  std::error_code ec;
  if (own_dir) {
    char tmpl[] = "/tmp/kardo-pagebench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) {
      std::perror("kardo-pagebench: mkdtemp");
      return 1;
    }
    o.dir = tmpl;
  }
  // Each section removes its databases below D, so D must be this tool's own.
  auto claim = kardo_tool::claim_folder(o.dir, "kardo-pagebench");
  if (!claim) {
    std::fprintf(stderr, "kardo-pagebench: %s\n", claim.error().c_str());
    if (own_dir) std::filesystem::remove_all(o.dir, ec);  // mkdtemp's: nothing in it is anyone else's
    return 2;
  }
  o.folder = &*claim;

  auto counter = std::make_shared<ErrorCounter>();
  registro::set_max_level(registro::Level::Error);
  registro::set_sink(counter);

  std::string command = "kardo-pagebench";
  for (int i = 1; i < argc; ++i) command += std::string(" ") + argv[i];
  pagebench::Report r(o.json);
  r.line("kardo-pagebench: {}", command);
  r.line("  directory {}{}; {} hardware threads; load average {}", o.dir.string(), own_dir ? " (temporary)" : "",
         std::thread::hardware_concurrency(), load_average());

  const auto t0 = pagebench::Clock::now();
  auto want = [&](const char* s) { return o.only.empty() || o.only == s; };
  if (want("throughput")) pagebench::section_throughput(o, r);
  if (want("recovery")) pagebench::section_recovery(o, r);
  if (want("churn")) pagebench::section_churn(o, r);
  if (want("rss")) pagebench::section_rss(o, r);

  const pagebench::IoCounts io = pagebench::io_counts();
  r.line("");
  r.line("run: {:.1f} s; this process wrote {} through the engine's file layer ({} log, {} blobs, {} snapshots), "
         "{} syncs; peak RSS {}",
         static_cast<double>(pagebench::ns_since(t0)) / 1e9, pagebench::bytes_text(static_cast<double>(io.total())),
         pagebench::bytes_text(static_cast<double>(io.log_bytes)),
         pagebench::bytes_text(static_cast<double>(io.blob_bytes)),
         pagebench::bytes_text(static_cast<double>(io.snapshot_bytes)), io.syncs,
         pagebench::bytes_text(static_cast<double>(pagebench::peak_rss())));
  r.line("load average at the end {} (other work on this machine disturbs the figures)", load_average());
  if (counter->errors.load() != 0) {
    std::lock_guard lock(counter->mu);
    r.finding(fmt::format("the engine logged {} error record(s); the first: {}", counter->errors.load(),
                          counter->first));
  }
  r.finish(command);
  registro::set_sink(nullptr);
  if (auto gone = kardo_tool::release_folder(*claim); !gone) {
    std::fprintf(stderr, "kardo-pagebench: %s\n", gone.error().c_str());
  }
  // The temporary folder is this process's own from mkdtemp on: whatever a failed
  // section left in it goes too.
  if (own_dir) std::filesystem::remove_all(o.dir, ec);
  return r.has_findings() ? 1 : 0;
}
