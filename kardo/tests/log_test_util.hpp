#pragma once
// Helpers for the log tests: a database directory with a running configuration, and a
// Vfs that fails chosen operations on chosen files.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "kardo/config.hpp"
#include "kardo/fs.hpp"
#include "test_util.hpp"

namespace kardo::test {

struct LogDb {
  explicit LogDb(std::size_t segment_size = 512 * 1024, bool temporary = false);
  TempDir dir;
  config::RunningConfig rc;
};

// Forwards to the POSIX file system; fails the operations for which `should_fail`
// (operation name, file name) returns true with an EIO error. Operation names: "open",
// "pwrite", "sync", "set_len", "rename", "remove_file", "sync_dir", "create_dir_all".
class FailingVfs final : public fs::Vfs {
 public:
  std::function<bool(const std::string& op, const std::string& file)> should_fail =
      [](const std::string&, const std::string&) { return false; };
  std::atomic<int> failures{0};

  bool fail(const std::string& op, const fs::Path& p) {
    if (!should_fail(op, p.filename().string())) return false;
    failures.fetch_add(1);
    return true;
  }

  fs::IoResult<std::unique_ptr<fs::File>> open(const fs::Path& p, const fs::OpenOptions& o) override;
  fs::IoResult<void> rename(const fs::Path& a, const fs::Path& b) override;
  fs::IoResult<void> remove_file(const fs::Path& p) override;
  fs::IoResult<void> remove_dir_all(const fs::Path& p) override { return fs::posix_vfs().remove_dir_all(p); }
  fs::IoResult<void> create_dir_all(const fs::Path& p) override;
  fs::IoResult<bool> exists(const fs::Path& p) override { return fs::posix_vfs().exists(p); }
  fs::IoResult<std::vector<std::string>> read_dir(const fs::Path& p) override {
    return fs::posix_vfs().read_dir(p);
  }
  fs::IoResult<void> sync_dir(const fs::Path& p) override;
};

}  // namespace kardo::test
