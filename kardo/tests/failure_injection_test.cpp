// I/O failures injected through the file-system interface surface as Io errors and
// leave nothing half-done behind.
#include <gtest/gtest.h>

#include "kardo/blob_io.hpp"
#include "kardo/config.hpp"
#include "recording_vfs.hpp"
#include "test_util.hpp"

namespace kardo {
namespace {

// Forwards to the recording Vfs but fails the chosen operation with EIO.
class FailingVfs final : public fs::Vfs {
 public:
  // The string picks the operation to fail: "pwrite", "sync", "rename" or "sync_dir". "short"
  // makes writes incomplete without an error, and other strings change nothing.
  explicit FailingVfs(std::string fail) : fail_(std::move(fail)) {}
  // Opening itself is never made to fail. The real file is wrapped so that its later writes and
  // syncs can be.
  fs::IoResult<std::unique_ptr<fs::File>> open(const fs::Path& p, const fs::OpenOptions& o) override {
    auto f = fs::posix_vfs().open(p, o);
    if (!f) return f;
    return std::unique_ptr<fs::File>(new FailingFile(*this, std::move(*f)));
  }
  fs::IoResult<void> rename(const fs::Path& a, const fs::Path& b) override {
    if (fail_ == "rename") return eio();
    return fs::posix_vfs().rename(a, b);
  }
  fs::IoResult<void> remove_file(const fs::Path& p) override { return fs::posix_vfs().remove_file(p); }
  fs::IoResult<void> remove_dir_all(const fs::Path& p) override { return fs::posix_vfs().remove_dir_all(p); }
  fs::IoResult<void> create_dir_all(const fs::Path& p) override { return fs::posix_vfs().create_dir_all(p); }
  fs::IoResult<bool> exists(const fs::Path& p) override { return fs::posix_vfs().exists(p); }
  fs::IoResult<std::vector<std::string>> read_dir(const fs::Path& p) override {
    return fs::posix_vfs().read_dir(p);
  }
  fs::IoResult<void> sync_dir(const fs::Path& p) override {
    if (fail_ == "sync_dir") return eio();
    return fs::posix_vfs().sync_dir(p);
  }
  // Returning the bare unexpected lets one helper serve results of different value types, for the
  // Vfs and its files alike.
  static std::unexpected<io::IoError> eio() { return std::unexpected(io::IoError::from_errno(EIO)); }
  const std::string& fail() const { return fail_; }

 private:
  // Keeps a reference to the Vfs that opened it and asks it on each write or sync what to fail, so
  // that Vfs must outlive its files.
  class FailingFile final : public fs::File {
   public:
    FailingFile(FailingVfs& vfs, std::unique_ptr<fs::File> inner) : vfs_(vfs), inner_(std::move(inner)) {}
    fs::IoResult<std::size_t> pread(std::span<std::uint8_t> b, std::uint64_t o) override {
      return inner_->pread(b, o);
    }
    fs::IoResult<std::size_t> pwrite(std::span<const std::uint8_t> b, std::uint64_t o) override {
      if (vfs_.fail() == "pwrite") return eio();
      // Writes one byte and reports success with the short count. An empty buffer stays empty,
      // since taking its first byte would be out of range.
      if (vfs_.fail() == "short") return inner_->pwrite(b.first(b.empty() ? 0 : 1), o);
      return inner_->pwrite(b, o);
    }
    // The one setting "sync" fails both sync calls, so a test need not know which of them the
    // engine uses.
    fs::IoResult<void> sync_data() override { return vfs_.fail() == "sync" ? eio() : inner_->sync_data(); }
    fs::IoResult<void> sync_all() override { return vfs_.fail() == "sync" ? eio() : inner_->sync_all(); }
    fs::IoResult<std::uint64_t> len() override { return inner_->len(); }
    fs::IoResult<void> set_len(std::uint64_t l) override { return inner_->set_len(l); }
    fs::IoResult<void> try_lock_exclusive() override { return inner_->try_lock_exclusive(); }
    const fs::Path& path() const override { return inner_->path(); }

   private:
    FailingVfs& vfs_;
    std::unique_ptr<fs::File> inner_;
  };
  std::string fail_;
};

// Breaks one step of creating "conf" at a time and checks that the error reaches the caller with
// its code. Each pass has a fresh directory, so no file from an earlier pass can hide a failure.
TEST(FailureInjection, ConfNeverHalfWritten) {
  for (const char* op : {"pwrite", "sync", "rename", "sync_dir"}) {
    test::TempDir dir;
    FailingVfs failing(op);
    {
      // The inner block ends the injection before the second open, which has to work on whatever
      // the failed one left.
      fs::ScopedVfs scoped(failing);
      auto r = config::Config().path(dir.path()).open_file();
      ASSERT_FALSE(r.has_value()) << op;
      EXPECT_EQ(r.error().kind(), Error::Kind::Io) << op;
      EXPECT_EQ(r.error().io_error().code(), EIO) << op;
    }
    // A failed directory sync is exempt because the rename is let through in that case, so "conf"
    // may already be in place.
    if (std::string(op) != "sync_dir") {
      EXPECT_FALSE(std::filesystem::exists(dir.path() / "conf")) << op;
    }
    // A later open succeeds and leaves a complete settings file.
    ASSERT_TRUE(config::Config().path(dir.path()).open_file().has_value()) << op;
    // The same size as after an undisturbed open, so a truncated file would show here.
    EXPECT_EQ(test::read_file(dir.path() / "conf").size(), 62u) << op;
  }
}

// With one byte accepted per call, a 62-byte file needs at least 62 writes. A writer that ignored
// the returned count would leave a shorter file.
TEST(FailureInjection, ShortWritesAreCompleted) {
  test::TempDir dir;
  FailingVfs shorty("short");
  fs::ScopedVfs scoped(shorty);
  ASSERT_TRUE(config::Config().path(dir.path()).open_file().has_value());
  EXPECT_EQ(test::read_file(dir.path() / "conf").size(), 62u);
}

TEST(FailureInjection, BlobSyncFailureIsReported) {
  test::TempDir dir;
  config::Config cfg = config::Config().path(dir.path());
  // Opened before any failure is injected, so the errors below can come only from write_blob.
  auto file = cfg.open_file();
  ASSERT_TRUE(file.has_value());
  // Every pass writes the same blob, 40. The cleanup at the end goes through the real file system
  // and ignores its result, because a failed write may or may not have left a file.
  for (const char* op : {"sync", "sync_dir", "pwrite"}) {
    FailingVfs failing(op);
    fs::ScopedVfs scoped(failing);
    auto r = pagecache::blob_io::write_blob(cfg, 1, 40, {});
    ASSERT_FALSE(r.has_value()) << op;
    EXPECT_EQ(r.error().io_error().code(), EIO) << op;
    (void)fs::posix_vfs().remove_file(cfg->blob_path(40));
  }
}

}  // namespace
}  // namespace kardo
