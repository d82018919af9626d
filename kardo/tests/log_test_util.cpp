/*
 * Gives the log tests real files under a temporary directory and I/O errors on demand. Opening
 * through the failing Vfs wraps the real file, and each wrapped write, sync or resize asks the
 * same Vfs again whether to fail. An injected failure returns EIO before the real call, so the
 * disk is left as it was.
 */
#include "log_test_util.hpp"

#include <cerrno>

namespace kardo::test {

// `dir` is declared before `rc`, so the directory's path is ready when the configuration is built
// from it, and `rc` is destroyed first.
LogDb::LogDb(std::size_t segment_size, bool temporary)
    : rc(config::build(config::Config().path(dir.path()).segment_size(segment_size).temporary(temporary))
             .value()) {}

namespace {

std::unexpected<io::IoError> eio() { return std::unexpected(io::IoError::from_errno(EIO)); }

// Reads, length queries and locking are forwarded unconditionally, so no predicate can make them
// fail.
class FailingFile final : public fs::File {
 public:
  FailingFile(FailingVfs& vfs, std::unique_ptr<fs::File> inner) : vfs_(vfs), inner_(std::move(inner)) {}
  fs::IoResult<std::size_t> pread(std::span<std::uint8_t> b, std::uint64_t off) override {
    return inner_->pread(b, off);
  }
  fs::IoResult<std::size_t> pwrite(std::span<const std::uint8_t> b, std::uint64_t off) override {
    if (vfs_.fail("pwrite", inner_->path())) return eio();
    return inner_->pwrite(b, off);
  }
  fs::IoResult<void> sync_data() override {
    if (vfs_.fail("sync", inner_->path())) return eio();
    return inner_->sync_data();
  }
  fs::IoResult<void> sync_all() override {
    // Shares the name "sync" with sync_data, so a predicate can't tell the two apart.
    if (vfs_.fail("sync", inner_->path())) return eio();
    return inner_->sync_all();
  }
  fs::IoResult<std::uint64_t> len() override { return inner_->len(); }
  fs::IoResult<void> set_len(std::uint64_t l) override {
    if (vfs_.fail("set_len", inner_->path())) return eio();
    return inner_->set_len(l);
  }
  fs::IoResult<void> try_lock_exclusive() override { return inner_->try_lock_exclusive(); }
  const fs::Path& path() const override { return inner_->path(); }

 private:
  // Not owned: the Vfs must outlive the files it opened.
  FailingVfs& vfs_;
  std::unique_ptr<fs::File> inner_;
};

}  // namespace

fs::IoResult<std::unique_ptr<fs::File>> FailingVfs::open(const fs::Path& p, const fs::OpenOptions& o) {
  if (fail("open", p)) return eio();
  auto f = fs::posix_vfs().open(p, o);
  // A real open error is passed on as it is and isn't counted in `failures`.
  if (!f) return f;
  return std::unique_ptr<fs::File>(std::make_unique<FailingFile>(*this, std::move(*f)));
}
fs::IoResult<void> FailingVfs::rename(const fs::Path& a, const fs::Path& b) {
  // Matched on the source's file name; the target is not consulted.
  if (fail("rename", a)) return eio();
  return fs::posix_vfs().rename(a, b);
}
fs::IoResult<void> FailingVfs::remove_file(const fs::Path& p) {
  if (fail("remove_file", p)) return eio();
  return fs::posix_vfs().remove_file(p);
}
fs::IoResult<void> FailingVfs::create_dir_all(const fs::Path& p) {
  if (fail("create_dir_all", p)) return eio();
  return fs::posix_vfs().create_dir_all(p);
}
fs::IoResult<void> FailingVfs::sync_dir(const fs::Path& p) {
  if (fail("sync_dir", p)) return eio();
  return fs::posix_vfs().sync_dir(p);
}

}  // namespace kardo::test
