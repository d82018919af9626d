#pragma once
// Helpers shared by the kardo tests: temporary directories, hex byte tables and byte
// surgery on files.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "kardo/ivec.hpp"

namespace kardo::test {

// Whether node memory comes from its own pool, so that its counters mean something: under
// AddressSanitizer every block is malloc's.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kPooling = false;
#else
inline constexpr bool kPooling = true;
#endif

using ByteVec = std::vector<std::uint8_t>;

// "00 F1 3C" -> {0x00, 0xF1, 0x3C}
ByteVec hex(std::string_view text);
// {0x00, 0xF1} -> "00 F1"
std::string to_hex(Bytes bytes);

ByteVec bytes_of(std::string_view text);
IVec iv(std::string_view text);

// A fresh directory under the system temporary directory, removed at the end. One made in
// a death test's child (which dies before its destructors run) is removed when the test
// process ends instead.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

ByteVec read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, Bytes bytes);
// Flips every bit of the byte at `offset` (negative counts from the end).
void flip_byte(const std::filesystem::path& path, long offset);

// Every regular file under `dir`: path relative to it -> bytes.
using Files = std::map<std::string, ByteVec>;
Files dir_bytes(const std::filesystem::path& dir);
// Copies every regular file under `from` to `to` (directories created); a file removed
// while the copy runs is left out. From a flushed, still open database: the files a
// crash right after the flush would leave (the engine removes replaced blob files in the
// background, and a crash may come before or after each removal).
void copy_files(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace kardo::test
