#pragma once
// The log stress run: many threads reserve, complete, abort and batch log messages,
// flush now and then, and every pointer is read back and compared.

#include <cstdint>
#include <filesystem>
#include <string>

namespace kardo_logtool {

struct StressOptions {
  std::filesystem::path dir;  // the database's folder: absent, or empty
  unsigned threads = 8;
  std::uint64_t messages = 200000;
  std::uint64_t min_size = 8;
  std::uint64_t max_size = 300000;
  std::uint64_t batch_every = 500;  // 0: no batches
  std::uint64_t flush_every = 1000;  // 0: no flushes until the end
  std::uint64_t abort_every = 16;   // about one message in this many is aborted
  std::uint64_t seed = 7;
  std::size_t segment_size = 512 * 1024;
  bool keep = false;  // keep the database afterwards (the caller removes it otherwise)
};

struct StressReport {
  std::uint64_t written = 0;    // messages completed (including batch manifests)
  std::uint64_t aborted = 0;
  std::uint64_t batches = 0;
  std::uint64_t payload_bytes = 0;
  std::uint64_t blobs = 0;
  std::uint64_t verified = 0;
  std::uint64_t mismatches = 0;
  double write_seconds = 0;
  double verify_seconds = 0;
  std::string error;  // an engine error that stopped the run
};

StressReport run_stress(const StressOptions& options);

}  // namespace kardo_logtool
