// kardo-logtool: tools for the engine's log.
//
//   kardo-logtool stress DIR [--threads N] [--messages N] [--sizes MIN..MAX]
//       [--batch-every N] [--flush-every N] [--abort-every N] [--seed N]
//       [--segment-size N] [--keep]
//
// Message sizes are drawn log-uniformly from MIN..MAX, so that small messages dominate
// and the large ones (above the blob threshold) still come up regularly. The database is
// written in DIR/log. DIR must be absent, empty or a folder an earlier run left (its file
// kardo-logtool.mark lists the names the runs wrote there): those are removed before the
// run, and a folder holding anything else is refused and left as it was. The database is
// removed afterwards, with DIR when the run made it, unless --keep is given. Exit status 0
// when every pointer read back matches, 1 on mismatches or an engine error, 2 on bad
// arguments or a refused DIR.

#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "kardo_tool/own_folder.hpp"
#include "stress.hpp"

namespace {

int usage() {
  std::fputs(
      "usage: kardo-logtool stress DIR [--threads N] [--messages N] [--sizes MIN..MAX]\n"
      "         [--batch-every N] [--flush-every N] [--abort-every N] [--seed N]\n"
      "         [--segment-size N] [--keep]\n",
      stderr);
  return 2;
}

bool parse_u64(std::string_view text, std::uint64_t& out) {
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && p == end;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || std::string_view(argv[1]) != "stress") return usage();
  kardo_logtool::StressOptions o;
  o.dir = argv[2];
  for (int i = 3; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "--keep") {
      o.keep = true;
      continue;
    }
    if (i + 1 >= argc) return usage();
    const std::string_view value = argv[++i];
    std::uint64_t n = 0;
    if (flag == "--sizes") {
      const auto dots = value.find("..");
      if (dots == std::string_view::npos || !parse_u64(value.substr(0, dots), o.min_size) ||
          !parse_u64(value.substr(dots + 2), o.max_size) || o.min_size == 0 || o.min_size > o.max_size) {
        std::fputs("kardo-logtool: --sizes wants MIN..MAX with 0 < MIN <= MAX\n", stderr);
        return 2;
      }
      continue;
    }
    if (!parse_u64(value, n)) {
      std::fprintf(stderr, "kardo-logtool: %.*s wants a number\n", static_cast<int>(flag.size()), flag.data());
      return 2;
    }
    if (flag == "--threads" && n > 0 && n <= 256) {
      o.threads = static_cast<unsigned>(n);
    } else if (flag == "--messages") {
      o.messages = n;
    } else if (flag == "--batch-every") {
      o.batch_every = n;
    } else if (flag == "--flush-every") {
      o.flush_every = n;
    } else if (flag == "--abort-every") {
      o.abort_every = n;
    } else if (flag == "--seed") {
      o.seed = n;
    } else if (flag == "--segment-size") {
      o.segment_size = static_cast<std::size_t>(n);
    } else {
      return usage();
    }
  }

  auto claim = kardo_tool::claim_folder(o.dir, "kardo-logtool");
  if (!claim) {
    std::fprintf(stderr, "kardo-logtool: %s\n", claim.error().c_str());
    return 2;
  }
  // The engine names its own files, so they go into one folder the mark can list.
  auto db_dir = claim->will_write("log");
  if (!db_dir) {
    std::fprintf(stderr, "kardo-logtool: %s\n", db_dir.error().c_str());
    return 1;
  }
  o.dir = *db_dir;
  const kardo_logtool::StressReport r = kardo_logtool::run_stress(o);
  if (!o.keep) {
    if (auto gone = kardo_tool::release_folder(*claim, {"log"}); !gone) {
      std::fprintf(stderr, "kardo-logtool: %s\n", gone.error().c_str());
    }
  }
  const double mb = static_cast<double>(r.payload_bytes) / 1e6;
  fmt::print("wrote {} messages ({} in {} batches, {} blobs, {} aborted), {:.1f} MB of payload in {:.2f} s: "
             "{:.0f} messages/s, {:.1f} MB/s\n",
             r.written + r.aborted, r.written, r.batches, r.blobs, r.aborted, mb, r.write_seconds,
             static_cast<double>(r.written + r.aborted) / r.write_seconds, mb / r.write_seconds);
  if (!r.error.empty()) fmt::print("engine error: {}\n", r.error);
  fmt::print("verified {}, mismatches {} ({:.2f} s)\n", r.verified, r.mismatches, r.verify_seconds);
  return (r.mismatches == 0 && r.error.empty()) ? 0 : 1;
}
