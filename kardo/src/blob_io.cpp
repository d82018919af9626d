/*
 * Keeps each payload in a file of its own, named after its lsn in the blobs directory. A file
 * holds four CRC bytes, one kind byte and then the payload, so the payload starts at offset 5.
 * Writing creates the file and, unless the database is temporary, syncs it and its directory
 * before reporting success. Reading takes the parts in the same order and checks the CRC last.
 * Blobs go away singly, where a failure is only logged, or in a sweep by lsn, where a failure is
 * returned.
 */
#include "kardo/blob_io.hpp"

#include <charconv>

#include <registro/registro.hpp>

#include "kardo/crc.hpp"
#include "kardo/parallel_io.hpp"

namespace kardo::pagecache::blob_io {
namespace {

constexpr const char* kTarget = "kardo::pagecache::blob_io";
std::unexpected<Error> io_err(io::IoError e) { return std::unexpected(Error::io(std::move(e))); }

// The kind byte is hashed ahead of the payload, so a damaged kind fails the check just as a
// damaged payload does.
std::uint32_t blob_crc(std::uint8_t kind, Bytes payload) {
  return crc32(Bytes(&kind, 1), payload);
}

}  // namespace

Result<void> write_blob(const config::Config& config, std::uint8_t kind, Lsn lsn, Bytes payload) {
  const config::Path path = config->blob_path(lsn);
  // Asking for a new file makes a second write for the same lsn an error instead of an overwrite.
  auto file = fs::vfs().open(path, {.write = true, .create_new = true});
  if (!file) return io_err(file.error());

  std::vector<std::uint8_t> bytes;
  bytes.reserve(payload.size() + 5);
  const std::uint32_t crc = blob_crc(kind, payload);
  // Lowest byte first whatever the host's order: a CRC of 0x11223344 is stored as 44 33 22 11.
  // read_blob rebuilds it with the same shifts.
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
  bytes.push_back(kind);
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  if (auto w = parallel_io::pwrite_all(**file, bytes, 0); !w) return io_err(w.error());

  // The log message naming this blob may become stable as soon as its buffer is synced:
  // the blob and its directory entry must be durable first.
  if (!config->temporary) {
    if (auto s = (*file)->sync_all(); !s) return io_err(s.error());
    if (auto s = fs::vfs().sync_dir(path.parent_path()); !s) return io_err(s.error());
  }
  REGISTRO_TRACE(kTarget, "successfully wrote blob at {}", io::debug_str(path.string()));
  return {};
}

Result<std::pair<std::uint8_t, IVec>> read_blob(Lsn lsn, const config::Config& config) {
  const config::Path path = config->blob_path(lsn);
  auto file = fs::vfs().open(path, {.read = true});
  if (!file) {
    REGISTRO_DEBUG(kTarget, "failed to open file for blob read at {}: {}", lsn, file.error().debug());
    return io_err(file.error());
  }
  // Bytes 0 to 3 are the stored CRC and byte 4 is the kind. They are read separately so that the
  // log tells which of the two was missing.
  std::uint8_t head[5];
  if (auto r = parallel_io::pread_exact(**file, std::span(head, 4), 0); !r) {
    REGISTRO_DEBUG(kTarget, "failed to read the initial CRC bytes in the blob at {}: {}", lsn,
                    r.error().debug());
    return io_err(r.error());
  }
  if (auto r = parallel_io::pread_exact(**file, std::span(head + 4, 1), 4); !r) {
    REGISTRO_DEBUG(kTarget, "failed to read the message kind byte in the blob at {}: {}", lsn,
                    r.error().debug());
    return io_err(r.error());
  }
  auto len = (*file)->len();
  if (!len) {
    REGISTRO_DEBUG(kTarget, "failed to read data after the CRC bytes in blob at {}: {}", lsn,
                    len.error().debug());
    return io_err(len.error());
  }
  // The payload is read straight into the shared buffer its values will point into:
  // no clearing first, no second copy.
  const std::size_t want = *len > 5 ? static_cast<std::size_t>(*len - 5) : 0;
  // A file of 105 bytes gives a buffer of 100; one of exactly 5 bytes is a valid blob with an
  // empty payload.
  arc::ArcBytes buf = arc::ArcBytes::for_overwrite(want);
  auto got = parallel_io::pread_exact_or_eof(**file, std::span(buf.data(), want), 5);
  if (!got) {
    REGISTRO_DEBUG(kTarget, "failed to read data after the CRC bytes in blob at {}: {}", lsn,
                    got.error().debug());
    return io_err(got.error());
  }
  // A file shorter than its length said keeps only the bytes read.
  IVec payload = *got == want ? IVec(std::move(buf)) : IVec(Bytes(buf.data(), *got));
  std::uint32_t stored = 0;
  for (int i = 0; i < 4; ++i) stored |= std::uint32_t{head[i]} << (8 * i);
  // The CRC is taken over the bytes really read, so a payload cut short surfaces here as
  // corruption, not as an I/O error.
  if (blob_crc(head[4], payload.bytes()) != stored) {
    registro::warn(kTarget, "blob {} failed crc check!", lsn);
    return std::unexpected(
        Error::corruption(pagecache::disk_pointer::DiskPtr::new_blob(0, lsn)));
  }
  return std::pair{head[4], std::move(payload)};
}

// The caller gets no result: a blob that cannot be removed stays on disk and leaves only a debug
// line.
void remove_blob(Lsn lsn, const config::Config& config) {
  const config::Path path = config->blob_path(lsn);
  if (auto r = fs::vfs().remove_file(path); !r) {
    REGISTRO_DEBUG(kTarget, "removing blob at {} failed: {}", io::debug_str(path.string()),
                    r.error().display());
  } else {
    REGISTRO_TRACE(kTarget, "successfully removed blob at {}", io::debug_str(path.string()));
  }
}

// Removes the blobs at or above stable_lsn, the one equal to it included. Names are sorted out
// first and deleted afterwards; the first failed removal ends the sweep and leaves the remaining
// ones in place.
Result<void> gc_blobs(const config::Config& config, Lsn stable_lsn) {
  const config::Path dir = config->get_path() / "blobs";
  auto names = fs::vfs().read_dir(dir);
  if (!names) return io_err(names.error());
  REGISTRO_DEBUG(kTarget, "gc_blobs removing any blob with an lsn above {}", stable_lsn);
  std::vector<config::Path> doomed;
  for (const std::string& name : *names) {
    std::string_view digits = name;
    if (digits.starts_with('+')) digits.remove_prefix(1);  // an optional sign is accepted
    Lsn lsn = 0;
    // from_chars takes a '-' but no '+', hence the stripping above. That would turn "+-5" into a
    // valid "-5", so the test below looks at the original name again. A name such as "12x" parses
    // but stops before the end and is skipped too.
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), lsn);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
        (name.starts_with('+') && name.size() > 1 && name[1] == '-')) {
      registro::warn(kTarget, "blobs directory contains unparsable path ({}): {}",
                     io::debug_str((dir / name).string()),
                     ec == std::errc::result_out_of_range ? "number too large to fit in target type"
                                                          : "invalid digit found in string");
      continue;
    }
    if (lsn >= stable_lsn) doomed.push_back(dir / name);
  }
  if (!doomed.empty()) {
    REGISTRO_DEBUG(kTarget, "removing {} blobs that have a higher lsn than our stable log: {}",
                    doomed.size(), stable_lsn);
  }
  for (const config::Path& path : doomed) {
    if (auto r = fs::vfs().remove_file(path); !r) return io_err(r.error());
  }
  return {};
}

}  // namespace kardo::pagecache::blob_io
