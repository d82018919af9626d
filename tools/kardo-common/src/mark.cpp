/*
 * Reads and writes the mark file with plain POSIX calls, so that links are refused and each change
 * is synced before success is reported. write_empty lays down the header, append adds one name a
 * line, and read loads the file within a size limit and hands it to parse. A write cut short by a
 * crash leaves a last line without its line break, which parse skips, so a half-written name is
 * not taken for a recorded one. Failures come back as text naming the path.
 */
#include "mark.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kardo_tool::mark {

namespace {

// Reads errno, so it must run before any other call that could change it; the callers build the
// message before they close the descriptor.
std::string failed(const std::filesystem::path& path, const char* what) {
  return path.string() + ": " + what + ": " + std::strerror(errno);
}

// Writes all of `bytes` to `fd`, retrying short writes.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 counts as a failure, since retrying it could loop forever.
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Syncs the folder holding `path`, so that a mark just created is found after a crash.
bool sync_parent(const std::filesystem::path& path) {
  // A bare file name has no parent path; its folder is then the current one.
  const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : ".";
  const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

constexpr std::size_t kMaxBytes = 1 << 20;

}  // namespace

bool plain_name(std::string_view name) {
  // The length 3 is given because the set contains a NUL, at which a string_view made from the
  // bare literal would end.
  return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\n\0", 3)) ==
                                                             std::string_view::npos;
}

std::expected<Contents, std::string> parse(std::string_view bytes) {
  Contents out;
  // Missing the header is not an error: the result has `current` false and no names, and
  // claim_folder decides what that means.
  if (!bytes.starts_with(kHeader)) return out;
  out.current = true;
  bytes.remove_prefix(kHeader.size());
  for (std::size_t line = 2;; ++line) {
    const std::size_t end = bytes.find('\n');
    if (end == std::string_view::npos) break;  // empty, or a record cut short
    const std::string_view name = bytes.substr(0, end);
    if (!plain_name(name)) return std::unexpected("line " + std::to_string(line) + " is not a plain name");
    out.names.emplace_back(name);
    bytes.remove_prefix(end + 1);
  }
  return out;
}

std::expected<Contents, std::string> read(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(failed(path, "open"));
  std::string bytes;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::string why = failed(path, "read");
      ::close(fd);
      return std::unexpected(why);
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
    if (bytes.size() > kMaxBytes) {
      ::close(fd);
      return std::unexpected(path.string() + " is damaged: larger than any mark");
    }
  }
  ::close(fd);
  auto got = parse(bytes);
  if (!got) return std::unexpected(path.string() + " is damaged: " + got.error());
  return got;
}

std::expected<void, std::string> write_empty(const std::filesystem::path& path, bool fresh) {
  // A fresh mark must not exist yet (O_EXCL). A rewrite has no O_CREAT, so it fails if the mark
  // has vanished instead of making a new one.
  const int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | (fresh ? O_CREAT | O_EXCL : O_TRUNC);
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return std::unexpected(failed(path, "open"));
  const bool ok = write_all(fd, kHeader) && ::fsync(fd) == 0;
  std::string why = ok ? std::string() : failed(path, "write");
  ::close(fd);
  if (!ok) return std::unexpected(why);
  // Only a new file adds an entry to the folder, so a rewrite in place needs no sync of it.
  if (fresh && !sync_parent(path)) return std::unexpected(failed(path, "sync of its folder"));
  return {};
}

std::expected<void, std::string> append(const std::filesystem::path& path, std::string_view name) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(failed(path, "open"));
  std::string line(name);
  line += '\n';
  // The name is written as given; will_write has already checked that it is one plain name.
  const bool ok = write_all(fd, line) && ::fsync(fd) == 0;
  std::string why = ok ? std::string() : failed(path, "append");
  ::close(fd);
  if (!ok) return std::unexpected(why);
  return {};
}

}  // namespace kardo_tool::mark
