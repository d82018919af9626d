#pragma once
// kardo::fs — the one narrow door through which the engine touches files. Every engine
// file operation goes through the current `Vfs` and the `File`s it opens, so tests can
// install a `Vfs` that injects failures or simulates power loss (see `ScopedVfs`).
// The default is the POSIX one: open/pread/pwrite (EINTR retried), fdatasync/fsync,
// ftruncate, flock(LOCK_EX|LOCK_NB) (per open file description, so a second open in the
// same process conflicts too), rename, directory fsync.

#include <cstdint>
#include "kardo/expected.hpp"
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "kardo/io_error.hpp"

namespace kardo::fs {

template <class T>
using IoResult = kardo::expected<T, io::IoError>;
using Path = std::filesystem::path;

struct OpenOptions {
  bool read = false;
  bool write = false;
  bool create = false;      // create when missing
  bool create_new = false;  // fail when it exists (implies create)
  bool truncate = false;
};

// An open file. Positional calls may run on several threads at once.
class File {
 public:
  virtual ~File() = default;
  // One positional read (interrupted calls retried); 0 means end of file.
  virtual IoResult<std::size_t> pread(std::span<std::uint8_t> buf, std::uint64_t offset) = 0;
  // One positional write (interrupted calls retried); may be short.
  virtual IoResult<std::size_t> pwrite(std::span<const std::uint8_t> buf, std::uint64_t offset) = 0;
  virtual IoResult<void> sync_data() = 0;  // data (and size) to stable storage
  virtual IoResult<void> sync_all() = 0;   // data and metadata
  virtual IoResult<std::uint64_t> len() = 0;
  virtual IoResult<void> set_len(std::uint64_t len) = 0;
  // False only when the file system tells that [offset, offset + len) is one hole (reads
  // as zeros without a byte stored); true when it may hold data or the file cannot tell.
  virtual IoResult<bool> may_hold_data(std::uint64_t /*offset*/, std::uint64_t /*len*/) { return true; }
  // Makes [offset, offset + len) a hole that reads as zeros, the length unchanged, not
  // synced (a crash may bring the old bytes back). False, with nothing done, when the
  // file cannot: the caller writes zeros instead.
  virtual IoResult<bool> punch_hole(std::uint64_t /*offset*/, std::uint64_t /*len*/) { return false; }
  // Exclusive, non-blocking, whole-file lock held until the file is closed.
  virtual IoResult<void> try_lock_exclusive() = 0;
  virtual const Path& path() const = 0;
};

// The file-system operations the engine uses.
class Vfs {
 public:
  virtual ~Vfs() = default;
  virtual IoResult<std::unique_ptr<File>> open(const Path& path, const OpenOptions& options) = 0;
  virtual IoResult<void> rename(const Path& from, const Path& to) = 0;
  virtual IoResult<void> remove_file(const Path& path) = 0;
  virtual IoResult<void> remove_dir_all(const Path& path) = 0;
  virtual IoResult<void> create_dir_all(const Path& path) = 0;
  // Metadata query: true when something exists at `path`; NotFound is false.
  virtual IoResult<bool> exists(const Path& path) = 0;
  // Entry names of a directory, in listing order.
  virtual IoResult<std::vector<std::string>> read_dir(const Path& path) = 0;
  // Makes the directory's entries (creations, renames, removals) durable.
  virtual IoResult<void> sync_dir(const Path& path) = 0;
};

// The current file system (POSIX unless a test installed another).
Vfs& vfs();
// The POSIX file system.
Vfs& posix_vfs();

// Installs `replacement` as the current file system for its lifetime (tests only; not
// to be used while engine threads run). The replacement must outlive the guard.
class ScopedVfs {
 public:
  explicit ScopedVfs(Vfs& replacement);
  ~ScopedVfs();
  ScopedVfs(const ScopedVfs&) = delete;
  ScopedVfs& operator=(const ScopedVfs&) = delete;

 private:
  Vfs* previous_;
};

}  // namespace kardo::fs
