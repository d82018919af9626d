#pragma once
// A benchmark's own scratch folder: fresh and unique under the temporary directory (a
// folder already there, another process's, is never touched), removed when the process
// exits normally, also when a database in it is held open until then.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kardo::bench {

inline std::filesystem::path fresh_dir(std::string_view name) {
  static std::mutex mu;
  // Never destroyed: read by the exit handler after static destructors may have run.
  static auto* made = new std::vector<std::filesystem::path>();
  std::string p = (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
  if (::mkdtemp(p.data()) == nullptr) std::abort();
  std::lock_guard lock(mu);
  if (made->empty()) {
    std::atexit([] {
      std::error_code ec;
      for (const auto& d : *made) std::filesystem::remove_all(d, ec);
    });
  }
  made->push_back(p);
  return p;
}

}  // namespace kardo::bench
