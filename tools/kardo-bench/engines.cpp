// kardo-bench: the engine registry and the directory size every adaptor reports.

#include <sys/stat.h>

#include <filesystem>

#include "engine.hpp"

namespace kbench {

// Default for Options::engines. Each name here needs its own branch in make_engine, since
// print_header and Runner use the engine it returns without a null check.
const std::vector<std::string>& engine_names() {
  static const std::vector<std::string> names{"kardo", "lmdb", "rocksdb", "leveldb", "sqlite"};
  return names;
}

std::unique_ptr<Engine> make_engine(std::string_view name) {
  if (name == "kardo") return make_kardo();
  if (name == "lmdb") return make_lmdb();
  if (name == "rocksdb") return make_rocksdb();
  if (name == "leveldb") return make_leveldb();
  if (name == "sqlite") return make_sqlite();
  return nullptr;
}

// Counts allocated blocks, not file lengths: st_blocks is in 512-byte units, so a 1-byte file in
// one 4 KiB block has 8 of them and adds 4096, while holes in a sparse file add nothing.
Outcome<std::uint64_t> directory_bytes(const std::string& dir) {
  std::error_code ec;
  std::uint64_t total = 0;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st {};
    // lstat does not follow links; an entry that cannot be examined is skipped.
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      total += static_cast<std::uint64_t>(st.st_blocks) * 512;
    }
  }
  if (ec) return std::unexpected("cannot walk " + dir + ": " + ec.message());
  return total;
}

}  // namespace kbench
