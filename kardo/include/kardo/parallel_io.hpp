#pragma once
// Positional whole-buffer I/O on an engine file. Safe to call from several threads on
// the same file at once (positional calls share no file cursor).

#include <cstdint>
#include <span>

#include "kardo/fs.hpp"

namespace kardo::pagecache::parallel_io {

// Writes all of `bytes` at `offset`; a write of 0 bytes fails with WriteZero
// "failed to write whole buffer".
fs::IoResult<void> pwrite_all(fs::File& file, std::span<const std::uint8_t> bytes,
                              std::uint64_t offset);
// Fills all of `buf` from `offset`; a read of 0 bytes fails with UnexpectedEof
// "failed to fill whole buffer".
fs::IoResult<void> pread_exact(fs::File& file, std::span<std::uint8_t> buf, std::uint64_t offset);
// Reads until `buf` is full or the file ends; returns the count (short only at the end).
fs::IoResult<std::size_t> pread_exact_or_eof(fs::File& file, std::span<std::uint8_t> buf,
                                             std::uint64_t offset);

}  // namespace kardo::pagecache::parallel_io
