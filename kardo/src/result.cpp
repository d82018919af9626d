/*
 * Builds, copies, prints, converts and compares an error value whose kind decides which payload
 * counts: a name, a text, an I/O error or an optional disk position. Each factory fills just the
 * payload of its kind, and the switches read only that one, which is why the I/O error is
 * dereferenced without a check. Copies carry a rebuilt I/O error, and this also shows in
 * conversions made from an lvalue.
 */
#include "kardo/result.hpp"

namespace kardo::result {

Error Error::collection_not_found(IVec name) {
  Error e(Kind::CollectionNotFound);
  e.name_ = std::move(name);
  return e;
}
Error Error::unsupported(std::string text) {
  Error e(Kind::Unsupported);
  e.text_ = std::move(text);
  return e;
}
Error Error::reportable_bug(std::string text) {
  Error e(Kind::ReportableBug);
  e.text_ = std::move(text);
  return e;
}
Error Error::io(io::IoError error) {
  Error e(Kind::Io);
  e.io_ = std::move(error);
  return e;
}
Error Error::corruption(std::optional<DiskPtr> at) {
  Error e(Kind::Corruption);
  e.at_ = at;
  return e;
}

Error::Error(const Error& other)
    : kind_(other.kind_), name_(other.name_), text_(other.text_), at_(other.at_) {
  // The I/O error is rebuilt as a custom one from its kind and debug text, so a copy keeps the
  // kind but carries the original's debug form as its text.
  if (other.io_) io_ = io::IoError::custom(other.io_->kind(), other.io_->debug());
}

Error& Error::operator=(const Error& other) {
  if (this != &other) {
    // The copy is finished before this object is touched, so an exception while copying leaves it
    // unchanged.
    Error copy(other);
    *this = std::move(copy);
  }
  return *this;
}

static std::string at_debug(const std::optional<Error::DiskPtr>& at) {
  return at ? "Some(" + at->debug() + ")" : std::string("None");
}

std::string Error::display() const {
  switch (kind_) {
    case Kind::CollectionNotFound: return "Collection " + name_.debug() + " does not exist";
    case Kind::Unsupported: return "Unsupported: " + text_;
    case Kind::ReportableBug:
      return "Unexpected bug has happened: " + text_ + ". PLEASE REPORT THIS BUG!";
    case Kind::Io: return "IO error: " + io_->display();
    case Kind::Corruption:
      return "Read corrupted data at file offset " + at_debug(at_) + " backtrace ()";
  }
  return {};
}

std::string Error::debug() const {
  switch (kind_) {
    case Kind::CollectionNotFound: return "CollectionNotFound(" + name_.debug() + ")";
    case Kind::Unsupported: return "Unsupported(" + io::debug_str(text_) + ")";
    case Kind::ReportableBug: return "ReportableBug(" + io::debug_str(text_) + ")";
    case Kind::Io: return "Io(" + io_->debug() + ")";
    case Kind::Corruption: return "Corruption { at: " + at_debug(at_) + ", bt: () }";
  }
  return {};
}

io::IoError Error::into_io_error() const& {
  // Goes through the copy constructor, so an Io error comes back rebuilt; convert an rvalue to get
  // the held one.
  Error copy(*this);
  return std::move(copy).into_io_error();
}

io::IoError Error::into_io_error() && {
  using io::ErrorKind;
  switch (kind_) {
    case Kind::CollectionNotFound:
      return io::IoError::custom(ErrorKind::NotFound, "collection not found: " + name_.debug());
    case Kind::Unsupported:
      return io::IoError::custom(ErrorKind::InvalidInput,
                                 "operation not supported: " + io::debug_str(text_));
    case Kind::ReportableBug:
      // This engine has no public issue tracker to name.
      return io::IoError::custom(ErrorKind::Other,
                                 "unexpected bug! please report this bug at <the kardo "
                                 "maintainers>: " + io::debug_str(text_));
    // Moves the held error out, so this object's payload is spent afterwards.
    case Kind::Io: return std::move(*io_);
    case Kind::Corruption:
      return io::IoError::custom(ErrorKind::InvalidData, "corruption encountered: " + debug());
  }
  return io::IoError::custom(ErrorKind::Other, "");
}

bool operator==(const Error& a, const Error& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Error::Kind::CollectionNotFound: return a.name_ == b.name_;
    case Error::Kind::Unsupported:
    case Error::Kind::ReportableBug: return a.text_ == b.text_;
    // I/O errors never compare equal, not even an Error with itself.
    case Error::Kind::Io: return false;
    // Two corruptions without a position are equal, since empty optionals compare equal.
    case Error::Kind::Corruption: return a.at_ == b.at_;
  }
  return false;
}

}  // namespace kardo::result
