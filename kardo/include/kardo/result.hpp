#pragma once
// kardo::result::Error — the one error of every fallible engine operation, and
// kardo::Result<T> = std::expected<T, Error>. Plain data: copy, compare, print, convert
// into a platform I/O error. Equality: same variant and payload, except that an `Io`
// error equals nothing, itself included; `Corruption` compares only `at`.

#include "kardo/expected.hpp"
#include <optional>
#include <string>

#include "kardo/disk_pointer.hpp"
#include "kardo/io_error.hpp"
#include "kardo/ivec.hpp"

namespace kardo::result {

class Error {
 public:
  enum class Kind : std::uint8_t { CollectionNotFound, Unsupported, ReportableBug, Io, Corruption };
  using DiskPtr = pagecache::disk_pointer::DiskPtr;

  static Error collection_not_found(IVec name);
  static Error unsupported(std::string text);
  static Error reportable_bug(std::string text);
  static Error io(io::IoError error);
  static Error corruption(std::optional<DiskPtr> at = std::nullopt);

  Kind kind() const { return kind_; }
  bool is_corruption() const { return kind_ == Kind::Corruption; }
  const IVec& name() const { return name_; }           // CollectionNotFound
  const std::string& text() const { return text_; }    // Unsupported, ReportableBug
  const io::IoError& io_error() const { return *io_; }  // Io only
  const std::optional<DiskPtr>& at() const { return at_; }  // Corruption

  // Copying an Io error yields a new error of the same kind whose message is the
  // source's debug form (the platform error itself is not copyable).
  Error(const Error& other);
  Error(Error&&) noexcept = default;
  Error& operator=(const Error& other);
  Error& operator=(Error&&) noexcept = default;
  ~Error() = default;

  std::string display() const;
  std::string debug() const;
  // Into a platform I/O error; an Io error gives back its inner error unchanged.
  io::IoError into_io_error() const&;
  io::IoError into_io_error() &&;

  friend bool operator==(const Error& a, const Error& b);

 private:
  explicit Error(Kind kind) : kind_(kind) {}
  Kind kind_;
  IVec name_;
  std::string text_;
  std::optional<io::IoError> io_;
  std::optional<DiskPtr> at_;
};

}  // namespace kardo::result

namespace kardo {

using Error = result::Error;
template <class T>
using Result = expected<T, result::Error>;

// The corruption error without location, as every record decoder reports it.
inline std::unexpected<Error> corruption() { return std::unexpected(Error::corruption()); }

}  // namespace kardo
