#include "test_util.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace kardo::test {

ByteVec hex(std::string_view text) {
  ByteVec out;
  int nibble = -1;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else {
      continue;
    }
    if (nibble < 0) {
      nibble = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(nibble * 16 + v));
      nibble = -1;
    }
  }
  if (nibble >= 0) throw std::invalid_argument("odd hex digit count");
  return out;
}

std::string to_hex(Bytes bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out += ' ';
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

ByteVec bytes_of(std::string_view text) { return ByteVec(text.begin(), text.end()); }
IVec iv(std::string_view text) { return IVec(text); }

namespace {

// The process this test program started as; a "fast" death test's child is a fork of it.
const pid_t kStarted = ::getpid();

// A death test's child dies inside the statement, so its folders' destructors never run:
// it names them after the test process (parent), which removes them when it ends. Returns
// the parent's id in such a child.
std::optional<pid_t> death_test_parent() {
  if (::getpid() != kStarted) return kStarted;                                // forked
  if (!GTEST_FLAG_GET(internal_run_death_test).empty()) return ::getppid();  // re-executed
  return std::nullopt;
}

std::string death_prefix(pid_t parent) { return "kardo-test-" + std::to_string(parent) + "-death-"; }

// The folders this process made its temporary directories in; at exit, what its death
// tests' children left there is removed.
struct DeathLeftovers {
  std::mutex mu;
  std::set<std::filesystem::path> roots;
  ~DeathLeftovers() {
    if (death_test_parent()) return;
    const std::string prefix = death_prefix(::getpid());
    for (const auto& root : roots) {
      std::error_code ec;
      std::vector<std::filesystem::path> left;
      for (const auto& e : std::filesystem::directory_iterator(root, ec)) {
        if (e.path().filename().string().starts_with(prefix)) left.push_back(e.path());
      }
      for (const auto& p : left) std::filesystem::remove_all(p, ec);
    }
  }
};

DeathLeftovers& death_leftovers() {
  static DeathLeftovers d;
  return d;
}

}  // namespace

TempDir::TempDir() {
  const std::filesystem::path root = std::filesystem::temp_directory_path();
  const std::optional<pid_t> parent = death_test_parent();
  if (!parent) {
    DeathLeftovers& d = death_leftovers();
    std::lock_guard lock(d.mu);
    d.roots.insert(root);
  }
  // A unique name: a folder that is there already (another process's) is never touched.
  const std::string name =
      parent ? death_prefix(*parent) + std::to_string(::getpid()) + "-" : "kardo-test-" + std::to_string(::getpid()) + "-";
  std::string p = (root / (name + "XXXXXX")).string();
  if (::mkdtemp(p.data()) == nullptr) throw std::filesystem::filesystem_error("mkdtemp", p, std::error_code(errno, std::generic_category()));
  path_ = p;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

ByteVec read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return ByteVec(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& path, Bytes bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Files dir_bytes(const std::filesystem::path& dir) {
  Files out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) out[std::filesystem::relative(e.path(), dir).string()] = read_file(e.path());
  }
  return out;
}

void copy_files(const std::filesystem::path& from, const std::filesystem::path& to) {
  namespace fs = std::filesystem;
  for (const auto& e : fs::recursive_directory_iterator(from)) {
    std::error_code ec;
    if (!e.is_regular_file(ec)) continue;
    const fs::path dest = to / e.path().lexically_relative(from);
    fs::create_directories(dest.parent_path());
    fs::copy_file(e.path(), dest, fs::copy_options::overwrite_existing, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) throw fs::filesystem_error("copy_files", e.path(), ec);
  }
}

void flip_byte(const std::filesystem::path& path, long offset) {
  ByteVec b = read_file(path);
  const std::size_t at = offset < 0 ? b.size() - static_cast<std::size_t>(-offset)
                                    : static_cast<std::size_t>(offset);
  b.at(at) ^= 0xFF;
  write_file(path, b);
}

}  // namespace kardo::test
