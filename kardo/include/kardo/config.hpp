#pragma once
// kardo::config — the engine's settings (`Config`, a copy-on-write handle to `Inner`),
// the checks of `validate`, the database directory that `open_file` prepares ("blobs",
// the persisted settings file "conf", the exclusively locked log file "db"), derived
// paths, temporary databases and the engine-wide error cell.
//
// A `Config` shared with a running engine is immutable; setters then work on a private
// copy (and log an error). Settings are read without locks from any thread.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "kardo/arc.hpp"
#include "kardo/fs.hpp"
#include "kardo/result.hpp"

namespace kardo::db {
class Db;
}

namespace kardo::config {

using Path = std::filesystem::path;

enum class Mode : std::uint8_t { LowSpace = 0, HighThroughput = 1 };

// Engine-wide error cell: the first background failure wins; readers copy it.
// One atomic load when empty.
class ErrorCell {
 public:
  ErrorCell() = default;
  ErrorCell(const ErrorCell&) = delete;
  ErrorCell& operator=(const ErrorCell&) = delete;
  ~ErrorCell();
  Result<void> get() const;
  void set(Error error);
  void reset();

 private:
  std::atomic<Error*> cell_{nullptr};
  mutable std::mutex copy_mu_;  // a reset never frees an error a reader is copying
};

// The settings that must not change once a directory exists; persisted in "conf".
struct StorageParameters {
  std::size_t segment_size = 0;
  bool use_compression = false;
  std::pair<std::size_t, std::size_t> version{0, 0};

  // The three text lines (without the checksum).
  std::string to_text() const;
  // Parses the text of "conf" without its checksum; see the file format.
  static Result<StorageParameters> deserialize(std::string_view text);
  friend bool operator==(const StorageParameters&, const StorageParameters&) = default;
};

struct Inner {
  Inner();
  Inner(const Inner& other);  // deep copy; shares the error cell
  Inner& operator=(const Inner&) = delete;
  ~Inner();  // removes a temporary database's directory

  std::uint64_t cache_capacity = 1024ull * 1024 * 1024;
  // The background flush period: a write is durable at most this long after it returned
  // (none: only at an explicit flush). See kardo/db.hpp.
  std::optional<std::uint64_t> flush_every_ms = 500;
  std::size_t segment_size = 512 * 1024;
  Path path = "default.kardo";
  bool create_new = false;
  Mode mode = Mode::LowSpace;
  bool temporary = false;
  bool use_compression = false;
  std::int32_t compression_factor = 5;
  bool print_profile_on_drop = false;
  std::uint64_t idgen_persist_interval = 1'000'000;
  // Leaf sizes: a leaf splits past leaf_split_entries entries or leaf_split_bytes bytes
  // of keys and values; it is merged into its left sibling below both merge floors.
  // Not part of the on-disk format: any setting reads any database.
  std::size_t leaf_split_entries = 64;
  std::size_t leaf_split_bytes = 4096;
  std::size_t leaf_merge_entries = 16;
  std::size_t leaf_merge_bytes = 1024;
  std::pair<std::size_t, std::size_t> version;  // parsed from the engine version text
  Path tmp_path;
  arc::Arc<ErrorCell> global_error;

  // tmp_path for a temporary database left at the default path, else path.
  Path get_path() const;
  // get_path() / "blobs" / lsn in decimal.
  Path blob_path(std::int64_t lsn) const;
  // The LSN of the start of lsn's segment.
  std::int64_t normalize(std::int64_t lsn) const;
  std::string debug() const;
};

// The engine version whose major and minor numbers are the on-disk format version.
// 0.35 adds the ParentSplit delta (link.hpp) to 0.34; a 0.34 directory opens and reads as
// it is, and its "conf" is rewritten to the current version before the first record
// that 0.34 does not have (PageCache::allow_current_format).
inline constexpr const char* kEngineVersion = "0.35.0";
// The oldest on-disk format this engine opens.
inline constexpr std::pair<std::size_t, std::size_t> kOldestReadableFormat{0, 34};

class Config {
 public:
  Config();  // every default, a new record
  static Config create() { return Config(); }

  const Inner& operator*() const { return *inner_; }
  const Inner* operator->() const { return inner_.get(); }

  // Setters (copy-on-write when the record is shared).
  Config cache_capacity(std::uint64_t v) &&;
  Config flush_every_ms(std::optional<std::uint64_t> v) &&;
  Config segment_size(std::size_t v) &&;
  Config create_new(bool v) &&;
  Config mode(Mode v) &&;
  Config temporary(bool v) &&;
  Config use_compression(bool v) &&;
  Config compression_factor(std::int32_t v) &&;
  Config print_profile_on_drop(bool v) &&;
  Config idgen_persist_interval(std::uint64_t v) &&;
  Config leaf_split_entries(std::size_t v) &&;
  Config leaf_split_bytes(std::size_t v) &&;
  Config leaf_merge_entries(std::size_t v) &&;
  Config leaf_merge_bytes(std::size_t v) &&;
  // Requires this to be the record's only share (stops the program otherwise).
  Config path(Path v) &&;

  Result<void> global_error() const { return inner_->global_error->get(); }
  void set_global_error(Error error) const { inner_->global_error->set(std::move(error)); }
  void reset_global_error() const { inner_->global_error->reset(); }

  // Checks the settings; the first failure is `Unsupported` with a fixed text.
  Result<void> validate() const;
  // Prepares the directory: "blobs", reads and checks "conf", opens and locks "db",
  // and only then, when "conf" was missing or unusable, writes it durably.
  Result<std::unique_ptr<fs::File>> open_file() const;
  // validate, open_file, then start a database on it (db.cpp).
  Result<db::Db> open() const;

  std::uint64_t share_count() const { return inner_.strong_count(); }
  std::string debug() const { return "Config(" + inner_->debug() + ")"; }

 private:
  Inner& mutate();
  arc::Arc<Inner> inner_;
};

// The opened, exclusively locked "db" file, shared by everything that writes the log.
// The lock lasts until the last handle is released.
using SharedFile = arc::Arc<std::unique_ptr<fs::File>>;

struct RunningConfig {
  Config inner;
  SharedFile file;
  const Inner* operator->() const { return inner.operator->(); }
};

// validate + open_file, without starting a database.
Result<RunningConfig> build(const Config& config);

// The persisted settings of directory `dir`: none when "conf" is missing or 8 bytes or
// shorter; a bad checksum is only a warning.
Result<std::optional<StorageParameters>> read_persisted(const Path& dir);

// Writes "conf" for `params` durably: a temporary file synced, renamed over it, and the
// directory synced. Errors: Io.
Result<void> write_persisted(const Path& dir, const StorageParameters& params);

// The "conf" bytes for `params`: the text, then its CRC-32 little-endian.
std::vector<std::uint8_t> conf_bytes(const StorageParameters& params);

}  // namespace kardo::config
