// kardo-admin: small maintenance commands for a kardo database directory.
//
//   kardo-admin prepare DIR         create the directory layout ("blobs", "conf", "db")
//   kardo-admin hold DIR SECONDS    hold the database's exclusive lock for a while
//   kardo-admin conf DIR            print the settings stored in DIR/conf
//
// Exit codes: 0 success, 1 the engine refused (message on standard error), 2 bad usage.
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

#include "kardo/config.hpp"

namespace {

int usage() {
  std::fputs(
      "usage: kardo-admin prepare DIR\n"
      "       kardo-admin hold DIR SECONDS\n"
      "       kardo-admin conf DIR\n",
      stderr);
  return 2;
}

int fail(const kardo::Error& e) {
  std::fprintf(stderr, "kardo-admin: %s\n", e.display().c_str());
  return 1;
}

// Opens DIR the way a database start does: checked settings, prepared directory, lock.
kardo::Result<std::unique_ptr<kardo::fs::File>> open_dir(const std::string& dir) {
  kardo::config::Config config = kardo::config::Config().path(dir);
  if (auto ok = config.validate(); !ok) return std::unexpected(ok.error());
  return config.open_file();
}

bool parse_seconds(std::string_view text, unsigned long& out) {
  if (text.empty() || text.size() > 9) return false;
  out = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<unsigned long>(c - '0');
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string_view cmd = argv[1];
  const std::string dir = argv[2];

  if (cmd == "prepare" && argc == 3) {
    auto file = open_dir(dir);
    if (!file) return fail(file.error());
    std::printf("prepared %s\n", dir.c_str());
    return 0;
  }
  if (cmd == "hold" && argc == 4) {
    unsigned long seconds = 0;
    if (!parse_seconds(argv[3], seconds)) return usage();
    auto file = open_dir(dir);
    if (!file) return fail(file.error());
    std::printf("holding the lock on %s for %lu s\n", dir.c_str(), seconds);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return 0;
  }
  if (cmd == "conf" && argc == 3) {
    auto stored = kardo::config::read_persisted(dir);
    if (!stored) return fail(stored.error());
    if (!*stored) {
      std::fprintf(stderr, "kardo-admin: no usable settings file in %s\n", dir.c_str());
      return 1;
    }
    std::fputs((*stored)->to_text().c_str(), stdout);
    return 0;
  }
  return usage();
}
