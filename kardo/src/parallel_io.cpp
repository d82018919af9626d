/*
 * Moves whole buffers to or from a file at a given offset, repeating the call after a short
 * transfer and advancing buffer and offset by the count reported.
 */
#include "kardo/parallel_io.hpp"

namespace kardo::pagecache::parallel_io {

fs::IoResult<void> pwrite_all(fs::File& file, std::span<const std::uint8_t> bytes,
                              std::uint64_t offset) {
  while (!bytes.empty()) {
    auto n = file.pwrite(bytes, offset);
    if (!n) return std::unexpected(std::move(n.error()));
    // Zero bytes means no progress, and without this exit the loop would never end.
    if (*n == 0) {
      return std::unexpected(
          io::IoError::custom(io::ErrorKind::WriteZero, "failed to write whole buffer"));
    }
    bytes = bytes.subspan(*n);
    offset += *n;
  }
  return {};
}

fs::IoResult<void> pread_exact(fs::File& file, std::span<std::uint8_t> buf, std::uint64_t offset) {
  while (!buf.empty()) {
    auto n = file.pread(buf, offset);
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) {
      return std::unexpected(
          io::IoError::custom(io::ErrorKind::UnexpectedEof, "failed to fill whole buffer"));
    }
    buf = buf.subspan(*n);
    offset += *n;
  }
  return {};
}

// Reaching the end of the file is not an error here; the count tells how much was filled. A
// 4096-byte buffer read at 8192 from a file of 10000 bytes gives 1808.
fs::IoResult<std::size_t> pread_exact_or_eof(fs::File& file, std::span<std::uint8_t> buf,
                                             std::uint64_t offset) {
  std::size_t done = 0;
  while (done < buf.size()) {
    auto n = file.pread(buf.subspan(done), offset + done);
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) break;
    done += *n;
  }
  return done;
}

}  // namespace kardo::pagecache::parallel_io
