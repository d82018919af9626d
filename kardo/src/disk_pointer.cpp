#include "kardo/disk_pointer.hpp"

#include "kardo/fatal.hpp"

namespace kardo::pagecache::disk_pointer {

DiskPtr::BlobRef DiskPtr::blob() const {
  if (kind_ != Kind::Blob) fatal("blob called on Internal disk pointer");
  return {offset_, lsn_};
}

std::string DiskPtr::debug() const {
  if (kind_ == Kind::Inline) return "Inline(" + std::to_string(offset_) + ")";
  return "Blob(" + std::to_string(offset_) + ", " + std::to_string(lsn_) + ")";
}

}  // namespace kardo::pagecache::disk_pointer
