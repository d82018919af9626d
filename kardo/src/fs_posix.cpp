// POSIX implementation of kardo::fs and the current-Vfs switch.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "kardo/fs.hpp"

namespace kardo::fs {
namespace {

std::unexpected<io::IoError> os_error(int code) {
  return std::unexpected(io::IoError::from_errno(code));
}
std::unexpected<io::IoError> ec_error(const std::error_code& ec) {
  return std::unexpected(io::IoError::from_errno(ec.value()));
}

// Owns its descriptor from construction to destruction. Data calls pass explicit offsets, so
// concurrent reads and writes do not disturb each other's position.
class PosixFile final : public File {
 public:
  PosixFile(int fd, Path path) : fd_(fd), path_(std::move(path)) {}
  ~PosixFile() override { ::close(fd_); }

  IoResult<std::size_t> pread(std::span<std::uint8_t> buf, std::uint64_t offset) override {
    for (;;) {
      ssize_t n = ::pread(fd_, buf.data(), buf.size(), static_cast<off_t>(offset));
      // A short count goes back to the caller as it is, and 0 means end of file; only a signal
      // that interrupts the call before any data moves repeats it.
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return os_error(errno);
    }
  }
  IoResult<std::size_t> pwrite(std::span<const std::uint8_t> buf, std::uint64_t offset) override {
    for (;;) {
      ssize_t n = ::pwrite(fd_, buf.data(), buf.size(), static_cast<off_t>(offset));
      // May be less than buf.size(); the caller has to write the rest itself.
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return os_error(errno);
    }
  }
  IoResult<void> sync_data() override { return retry([&] { return ::fdatasync(fd_); }); }
  IoResult<void> sync_all() override { return retry([&] { return ::fsync(fd_); }); }
  IoResult<std::uint64_t> len() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return os_error(errno);
    return static_cast<std::uint64_t>(st.st_size);
  }
  IoResult<void> set_len(std::uint64_t len) override {
    return retry([&] { return ::ftruncate(fd_, static_cast<off_t>(len)); });
  }
  IoResult<bool> may_hold_data(std::uint64_t offset, std::uint64_t len) override {
    // Only the positional calls use the file offset this moves, and they ignore it.
    const off_t at = ::lseek(fd_, static_cast<off_t>(offset), SEEK_DATA);
    if (at < 0) return errno != ENXIO;  // ENXIO: no data from offset on; else it cannot tell
    // With data starting at 8192, asking for offset 0 and length 4096 gives false (8192 is not
    // below 4096), while offset 4096 and length 8192 gives true (8192 is below 12288).
    return static_cast<std::uint64_t>(at) < offset + len;
  }
  IoResult<bool> punch_hole(std::uint64_t offset, std::uint64_t len) override {
    // KEEP_SIZE is mandatory with PUNCH_HOLE: the range reads as zeros afterwards and the file
    // length stays the same, even for a range at the end.
    const int r = ::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                              static_cast<off_t>(len));
    if (r == 0) return true;
    if (errno == EOPNOTSUPP || errno == ENOSYS) return false;
    return os_error(errno);
  }
  IoResult<void> try_lock_exclusive() override {
    // LOCK_NB makes a conflict fail with EWOULDBLOCK instead of waiting. flock ties the lock to
    // this open of the file, so a second open in the same process conflicts too.
    return retry([&] { return ::flock(fd_, LOCK_EX | LOCK_NB); });
  }
  const Path& path() const override { return path_; }

 private:
  // Takes calls that return 0 on success and set errno on failure; errno is read straight after
  // the call, before anything can overwrite it.
  template <class F>
  static IoResult<void> retry(F&& call) {
    for (;;) {
      if (call() == 0) return {};
      if (errno != EINTR) return os_error(errno);
    }
  }
  int fd_;
  Path path_;
};

class PosixVfs final : public Vfs {
 public:
  IoResult<std::unique_ptr<File>> open(const Path& path, const OpenOptions& o) override {
    int flags = O_CLOEXEC;
    if (o.read && o.write) {
      flags |= O_RDWR;
    } else if (o.write) {
      flags |= O_WRONLY;
    } else {
      flags |= O_RDONLY;
    }
    // create_new wins over create: O_EXCL makes the kernel refuse an existing file with EEXIST in
    // one step, which an exists() check before open could not guarantee.
    if (o.create_new) {
      flags |= O_CREAT | O_EXCL;
    } else if (o.create) {
      flags |= O_CREAT;
    }
    if (o.truncate) flags |= O_TRUNC;
    for (;;) {
      int fd = ::open(path.c_str(), flags, 0644);
      if (fd >= 0) return std::unique_ptr<File>(new PosixFile(fd, path));
      if (errno != EINTR) return os_error(errno);
    }
  }
  IoResult<void> rename(const Path& from, const Path& to) override {
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    if (ec) return ec_error(ec);
    return {};
  }
  IoResult<void> remove_file(const Path& path) override {
    if (::unlink(path.c_str()) != 0) return os_error(errno);
    return {};
  }
  IoResult<void> remove_dir_all(const Path& path) override {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (ec) return ec_error(ec);
    return {};
  }
  IoResult<void> create_dir_all(const Path& path) override {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return ec_error(ec);
    return {};
  }
  IoResult<bool> exists(const Path& path) override {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return true;
    if (errno == ENOENT) return false;
    return os_error(errno);
  }
  IoResult<std::vector<std::string>> read_dir(const Path& path) override {
    std::error_code ec;
    std::filesystem::directory_iterator it(path, ec);
    if (ec) return ec_error(ec);
    std::vector<std::string> names;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
      if (ec) return ec_error(ec);
      names.push_back(it->path().filename().string());
    }
    // A failed increment turns `it` into the end iterator, so the loop ends as if the listing were
    // complete; this check tells the two apart.
    if (ec) return ec_error(ec);
    return names;
  }
  IoResult<void> sync_dir(const Path& path) override {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return os_error(errno);
    int rc;
    do {
      rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    // close may overwrite errno, so the value from fsync is kept first.
    int saved = errno;
    ::close(fd);
    if (rc != 0) return os_error(saved);
    return {};
  }
};

std::atomic<Vfs*> g_current{nullptr};

}  // namespace

Vfs& posix_vfs() {
  static PosixVfs* instance = new PosixVfs();  // leaked: usable during process exit
  return *instance;
}

Vfs& vfs() {
  Vfs* v = g_current.load(std::memory_order_acquire);
  return v != nullptr ? *v : posix_vfs();
}

// Only the address is stored: the replacement must outlive this object. Scopes may nest but must
// end in reverse order, because each restores the pointer it found.
ScopedVfs::ScopedVfs(Vfs& replacement)
    : previous_(g_current.exchange(&replacement, std::memory_order_acq_rel)) {}

ScopedVfs::~ScopedVfs() { g_current.store(previous_, std::memory_order_release); }

}  // namespace kardo::fs
