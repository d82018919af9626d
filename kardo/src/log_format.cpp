// Log format: segment and message headers, kinds, batch manifest, and the message and
// segment-header readers.
//
// Sections: kinds, batch manifest, segment header, message header, LogRead text,
// readers (file, BasedBuf), read_message, read_segment_header.

#include "kardo/log_format.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

#include <fmt/format.h>
#include <registro/registro.hpp>

#include "kardo/blob_io.hpp"
#include "kardo/crc.hpp"
#include "kardo/fatal.hpp"
#include "kardo/parallel_io.hpp"

namespace kardo::pagecache {
namespace {
constexpr const char* kPcTarget = "kardo::pagecache";
}

std::string SegmentNumber::debug() const { return fmt::format("SegmentNumber({})", value); }

// ---- kinds ---------------------------------------------------------------------------

const char* message_kind_name(MessageKind kind) {
  switch (kind) {
    case MessageKind::Corrupted: return "Corrupted";
    case MessageKind::Canceled: return "Canceled";
    case MessageKind::Cap: return "Cap";
    case MessageKind::BatchManifest: return "BatchManifest";
    case MessageKind::Free: return "Free";
    case MessageKind::Counter: return "Counter";
    case MessageKind::InlineMeta: return "InlineMeta";
    case MessageKind::BlobMeta: return "BlobMeta";
    case MessageKind::InlineNode: return "InlineNode";
    case MessageKind::BlobNode: return "BlobNode";
    case MessageKind::InlineLink: return "InlineLink";
    case MessageKind::BlobLink: return "BlobLink";
  }
  return "Corrupted";
}

const char* log_kind_name(LogKind kind) {
  switch (kind) {
    case LogKind::Replace: return "Replace";
    case LogKind::Link: return "Link";
    case LogKind::Free: return "Free";
    case LogKind::Skip: return "Skip";
    case LogKind::Corrupted: return "Corrupted";
  }
  return "Corrupted";
}

// Bytes 0 to 11 are cast directly, so the enumerators must fill exactly that range. From 12 up the
// result is Corrupted, which lets callers treat an unknown kind as damage instead of holding a
// value outside the enum.
MessageKind message_kind_from_byte(std::uint8_t byte) {
  if (byte >= 12) {
    REGISTRO_DEBUG(kPcTarget, "encountered unexpected message kind byte {}", byte);
    return MessageKind::Corrupted;
  }
  return static_cast<MessageKind>(byte);
}

// Folds the inline and blob variants of a kind together, since where the payload lies makes no
// difference here. Canceled, Cap and BatchManifest bring no page content and become Skip.
LogKind log_kind_from(MessageKind kind) {
  switch (kind) {
    case MessageKind::Free: return LogKind::Free;
    case MessageKind::InlineLink:
    case MessageKind::BlobLink: return LogKind::Link;
    case MessageKind::Counter:
    case MessageKind::InlineMeta:
    case MessageKind::BlobMeta:
    case MessageKind::InlineNode:
    case MessageKind::BlobNode: return LogKind::Replace;
    case MessageKind::Canceled:
    case MessageKind::Cap:
    case MessageKind::BatchManifest: return LogKind::Skip;
    case MessageKind::Corrupted: break;
  }
  REGISTRO_DEBUG(kPcTarget, "encountered unexpected message kind byte {}", "Corrupted");
  return LogKind::Corrupted;
}

bool is_blob_kind(MessageKind kind) {
  return kind == MessageKind::BlobMeta || kind == MessageKind::BlobNode ||
         kind == MessageKind::BlobLink;
}

// ---- batch manifest ------------------------------------------------------------------

void BatchManifest::serialize_into(serialization::Out& buf) const {
  if (buf.size() < 8) fatal("BatchManifest::serialize_into: window shorter than 8 bytes");
  serialization::write_i64(buf, lsn);
}

Result<BatchManifest> BatchManifest::deserialize(serialization::In& buf) {
  if (buf.size() < 8) return corruption();
  auto v = serialization::read_i64(buf);
  if (!v) return std::unexpected(std::move(v.error()));
  return BatchManifest{*v};
}

}  // namespace kardo::pagecache

namespace kardo::pagecache::logger {
namespace {

constexpr const char* kTarget = "kardo::pagecache::logger";

// Builds the value from the highest byte down, so the result depends neither on the platform's
// byte order nor on alignment: bytes 01 02 followed by six zeros give 0x0201, or 513.
std::uint64_t le64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
void put64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::unexpected<Error> io_err(io::IoError e) { return std::unexpected(Error::io(std::move(e))); }
io::IoError fill_err() {
  return io::IoError::custom(io::ErrorKind::UnexpectedEof, "failed to fill buffer");
}

}  // namespace

// ---- segment header ------------------------------------------------------------------

SegmentHeader SegmentHeader::from_bytes(Bytes bytes) {
  // Bytes 0 to 3 hold the inverted checksum, 4 to 11 lsn and 12 to 19 max_stable_lsn, all
  // little-endian, the last two XORed with LSN_XOR_MASK. A wrong checksum is not an error here:
  // the fields are filled in anyway, and only `ok` tells whether they match it.
  if (bytes.size() < SEG_HEADER_LEN) fatal("SegmentHeader::from_bytes: fewer than 20 bytes");
  const std::uint32_t stored = static_cast<std::uint32_t>(bytes[0]) |
                               static_cast<std::uint32_t>(bytes[1]) << 8 |
                               static_cast<std::uint32_t>(bytes[2]) << 16 |
                               static_cast<std::uint32_t>(bytes[3]) << 24;
  const std::uint32_t crc_expected = ~stored;
  const std::uint32_t computed = kardo::crc32(bytes.subspan(4, 16));
  SegmentHeader h;
  h.lsn = static_cast<Lsn>(le64(bytes.data() + 4) ^ LSN_XOR_MASK);
  h.max_stable_lsn = static_cast<Lsn>(le64(bytes.data() + 12) ^ LSN_XOR_MASK);
  h.ok = computed == crc_expected;
  if (!h.ok) {
    REGISTRO_DEBUG(kTarget, "segment with lsn {} had computed crc {}, but stored crc {}", h.lsn,
                    computed, crc_expected);
  }
  return h;
}

// `out` needs room for 20 bytes. The checksum comes last because it is taken over the 16 masked
// bytes that the two calls before it write; `ok` is not stored.
void SegmentHeader::write_into(std::uint8_t* out) const {
  put64(out + 4, static_cast<std::uint64_t>(lsn) ^ LSN_XOR_MASK);
  put64(out + 12, static_cast<std::uint64_t>(max_stable_lsn) ^ LSN_XOR_MASK);
  const std::uint32_t crc = ~kardo::crc32(Bytes(out + 4, 16));
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(crc >> (8 * i));
}

std::vector<std::uint8_t> SegmentHeader::to_bytes() const {
  std::vector<std::uint8_t> out(SEG_HEADER_LEN);
  write_into(out.data());
  return out;
}

std::string SegmentHeader::debug() const {
  return fmt::format("SegmentHeader {{ lsn: {}, max_stable_lsn: {}, ok: {} }}", lsn,
                     max_stable_lsn, ok);
}

// ---- message header --------------------------------------------------------------------

std::uint64_t MessageHeader::serialized_size() const {
  // The 5 stands for four checksum bytes and one kind byte. The sum has to match what
  // serialize_into writes.
  return 5 + serialization::varint_size(len) + serialization::varint_size(segment_number.value) +
         serialization::varint_size(pid);
}

void MessageHeader::serialize_into(serialization::Out& buf) const {
  // Put together on the stack and copied once: every log message starts with one, and
  // field by field each write checked the window again.
  std::uint8_t b[MAX_MSG_HEADER_LEN];
  for (std::size_t i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(crc32 >> (8 * i));
  b[4] = static_cast<std::uint8_t>(kind);
  // MAX_MSG_HEADER_LEN has to hold these 5 bytes and three varints of the largest size, as
  // encode_varint is given no limit.
  std::size_t n = 5;
  n += serialization::encode_varint(b + n, len);
  n += serialization::encode_varint(b + n, segment_number.value);
  n += serialization::encode_varint(b + n, pid);
  if (buf.size() < n) fatal("MessageHeader::serialize_into: window shorter than the header");
  std::memcpy(buf.data(), b, n);
  buf = buf.subspan(n);
}

// An unknown kind byte does not fail the read: it becomes Corrupted in the header, and
// read_message turns that into a corrupted result. Each read shortens `buf`, which is how
// read_message learns the header's length.
Result<MessageHeader> MessageHeader::deserialize(serialization::In& buf) {
  if (buf.size() < 5) return corruption();
  MessageHeader h;
  auto crc = serialization::read_u32(buf);
  if (!crc) return std::unexpected(std::move(crc.error()));
  h.crc32 = *crc;
  auto kind = serialization::read_u8(buf);
  if (!kind) return std::unexpected(std::move(kind.error()));
  h.kind = message_kind_from_byte(*kind);
  auto len = serialization::read_varint(buf);
  if (!len) return std::unexpected(std::move(len.error()));
  h.len = *len;
  auto seg = serialization::read_varint(buf);
  if (!seg) return std::unexpected(std::move(seg.error()));
  h.segment_number.value = *seg;
  auto pid = serialization::read_varint(buf);
  if (!pid) return std::unexpected(std::move(pid.error()));
  h.pid = *pid;
  return h;
}

std::string MessageHeader::debug() const {
  return fmt::format("MessageHeader {{ crc32: {}, kind: {}, segment_number: {}, pid: {}, len: {} }}",
                     crc32, message_kind_name(kind), segment_number.debug(), pid, len);
}

std::string LogRead::debug() const {
  switch (kind) {
    case Kind::Inline:
      return fmt::format("Inline({}, {} bytes, {})", header.debug(), payload.size(), inline_len);
    case Kind::Blob:
      return fmt::format("Blob({}, {} bytes, {}, {})", header.debug(), payload.size(), lsn,
                         inline_len);
    case Kind::Canceled: return fmt::format("Canceled({})", inline_len);
    case Kind::Cap: return fmt::format("Cap({})", segment_number.debug());
    case Kind::Corrupted: return "Corrupted";
    case Kind::DanglingBlob:
      return fmt::format("DanglingBlob({}, {}, {})", header.debug(), lsn, inline_len);
    case Kind::BatchManifest: return fmt::format("BatchManifest({}, {})", lsn, inline_len);
  }
  return "Corrupted";
}

// ---- readers ---------------------------------------------------------------------------

fs::IoResult<void> FileReader::pread_exact(std::span<std::uint8_t> dest, LogOffset at) const {
  return parallel_io::pread_exact(file_, dest, at);
}

fs::IoResult<std::size_t> FileReader::pread_exact_or_eof(std::span<std::uint8_t> dest,
                                                         LogOffset at) const {
  return parallel_io::pread_exact_or_eof(file_, dest, at);
}

}  // namespace kardo::pagecache::logger

namespace kardo::pagecache {

fs::IoResult<void> BasedBuf::pread_exact(std::span<std::uint8_t> dest, LogOffset at) const {
  // The buffer stands for the file bytes from `offset` up to `offset + buf.size()`. With offset
  // 1000 and 100 bytes, a read of 50 at 1050 just fits and one of 51 fails; nothing is copied on
  // failure.
  if (at < offset || offset + buf.size() < at + dest.size()) {
    return std::unexpected(logger::fill_err());
  }
  if (!dest.empty()) std::memcpy(dest.data(), buf.data() + (at - offset), dest.size());
  return {};
}

fs::IoResult<std::size_t> BasedBuf::pread_exact_or_eof(std::span<std::uint8_t> dest,
                                                       LogOffset at) const {
  // The end itself is a valid position and yields 0 bytes; only a start beyond it is an error.
  // With offset 1000 and 100 bytes, a read of 50 gives 20 bytes at 1080, none at 1100, and fails
  // at 1101.
  if (at < offset || at - offset > buf.size()) return std::unexpected(logger::fill_err());
  const std::size_t avail = buf.size() - static_cast<std::size_t>(at - offset);
  const std::size_t n = std::min(dest.size(), avail);
  if (n != 0) std::memcpy(dest.data(), buf.data() + (at - offset), n);
  return n;
}

}  // namespace kardo::pagecache

namespace kardo::pagecache::logger {

// ---- read_message ------------------------------------------------------------------------

namespace {
// Bytes read at once for a message; most page fragments fit.
constexpr std::uint64_t kMessageWindow = 8192;
}  // namespace

// Works in stages, each guarding the next: header, length against the segment end, payload,
// checksum, segment number, then the kind. A bad length, kind, checksum or segment number gives a
// successful result of kind Corrupted; failed reads and malformed contents give an Error; a
// position outside the message area of a segment stops the program. Blob kinds then follow their
// pointer to the blob file.
Result<LogRead> read_message(const ReadAt& reader, LogOffset lid, SegmentNumber expected,
                             const config::RunningConfig& config) {
  const std::uint64_t seg_len = config->segment_size;
  if (seg_len == 0) fatal("read_message: segment size 0");
  // Rounds down to the start of the segment: with segments of 8192 bytes, lid 20000 lies 3616
  // bytes into the one that starts at 16384 and ends at 24576.
  const LogOffset seg_start = lid - lid % seg_len;
  REGISTRO_TRACE(kTarget, "reading message from segment: {} at lid: {}", seg_start, lid);
  if (seg_start + SEG_HEADER_LEN > lid) {
    fatal("assertion failed: seg_start + SEG_HEADER_LEN as LogOffset <= lid");
  }
  const LogOffset ceiling = seg_start + seg_len;
  if (ceiling - lid < RED_ZONE_LEN) fatal("tried to read a message from the red zone");

  // One read brings the header and, for most messages, the whole payload, into a
  // buffer that is never cleared: only the 128 bytes the header is decoded from are
  // zeroed past the end of the file. A longer message reads only its remainder.
  constexpr std::size_t kHead = 128;
  // One window per thread, reused by each call, so it still holds bytes of earlier messages.
  // Payloads are copied out of it before returning, and nothing handed back may point into it.
  thread_local const std::unique_ptr<std::uint8_t[]> window =
      std::make_unique_for_overwrite<std::uint8_t[]>(kMessageWindow);
  std::uint8_t* const head = window.get();
  // Reads to the segment end, but at least 128 bytes and at most the window: 3000 bytes left reads
  // 3000, 100000 reads 8192, and 50 reads 128. That last read runs into the next segment, and the
  // length check below keeps those bytes out of a payload.
  const std::size_t want = static_cast<std::size_t>(std::clamp<std::uint64_t>(ceiling - lid, kHead, kMessageWindow));
  auto got = reader.pread_exact_or_eof(std::span(head, want), lid);
  if (!got) return io_err(got.error());
  // Counts the zeroed bytes as present: after a read of 40 bytes, 40 to 127 are cleared and `have`
  // is 128.
  const std::size_t have = std::max(*got, kHead);
  if (*got < kHead) std::memset(head + *got, 0, kHead - *got);
  serialization::In in(head, kHead);
  auto decoded = MessageHeader::deserialize(in);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  MessageHeader header = *decoded;
  // Decoding shortened `in`, so the difference is the header's length, which varies with its
  // varints.
  const std::uint64_t message_offset = kHead - in.size();
  REGISTRO_TRACE(kTarget, "read message header at lid {}: {}", lid, header.debug());
  if (lid + message_offset > ceiling) {
    fatal("assertion failed: lid + message_offset as LogOffset <= ceiling");
  }
  // `header.len` comes from the file and can be any 64-bit value, so it is compared with the room
  // left instead of being added to `lid`, where the sum could wrap round. This also keeps the
  // allocation below within the segment size.
  if (header.len > ceiling - lid - message_offset) {
    REGISTRO_TRACE(kTarget, "read a corrupted message with impossibly long length {}", header.len);
    return LogRead::corrupted();
  }
  if (header.kind == MessageKind::Corrupted) {
    REGISTRO_TRACE(kTarget, "read a corrupted message with Corrupted MessageKind: {}",
                    header.debug());
    return LogRead::corrupted();
  }
  // The payload goes straight into the shared buffer the page's values will point into.
  IVec payload;
  const std::size_t end = static_cast<std::size_t>(message_offset + header.len);
  if (end <= have) {
    payload = IVec(Bytes(head + message_offset, head + end));
  } else {
    const auto len = static_cast<std::size_t>(header.len);
    // Uses `*got`, not `have`, because zeros put in past the end of the file are no payload. With
    // a 10-byte header, a payload of 20000 and a full window, 8182 bytes are at hand and the other
    // 11818 are read from lid + 8192.
    const std::size_t in_window = *got > message_offset ? *got - static_cast<std::size_t>(message_offset) : 0;
    arc::ArcBytes buf = arc::ArcBytes::for_overwrite(len);
    if (in_window != 0) std::memcpy(buf.data(), head + message_offset, in_window);
    if (auto r = reader.pread_exact(std::span(buf.data() + in_window, len - in_window), lid + message_offset + in_window);
        !r) {
      return io_err(r.error());
    }
    payload = IVec(std::move(buf));
  }
  // Takes the header bytes as they were read, not a new encoding of `header`. The steps after the
  // comparison rely on header and payload agreeing with the stored checksum.
  const std::uint32_t crc =
      calculate_message_crc32(Bytes(head, static_cast<std::size_t>(message_offset)), payload);
  if (crc != header.crc32) {
    REGISTRO_TRACE(kTarget, "read a message with a bad checksum with header {}", header.debug());
    return LogRead::corrupted();
  }
  const std::uint64_t inline_len64 = message_offset + header.len;
  // `inline_len` has 32 bits, so a longer message in a very large segment is refused rather than
  // cut to its low bits.
  if (inline_len64 > UINT32_MAX) {
    REGISTRO_DEBUG(kTarget, "read_message: inline length {} above u32 maximum", inline_len64);
    return std::unexpected(Error::corruption());
  }
  const auto inline_len = static_cast<std::uint32_t>(inline_len64);
  // A matching checksum shows only that the message is whole; the segment number shows that it
  // belongs to the segment the caller means to read.
  if (header.segment_number != expected) {
    REGISTRO_DEBUG(kTarget, "header {} does not contain expected segment_number {}",
                    header.debug(), expected.debug());
    return LogRead::corrupted();
  }

  LogRead out;
  // Header plus stored payload, so `lid + inline_len` is the first byte after the message. For a
  // blob kind the stored payload is the 8-byte pointer, not the blob.
  out.inline_len = inline_len;
  switch (header.kind) {
    case MessageKind::Canceled:
      REGISTRO_TRACE(kTarget, "read failed of len {}", header.len);
      out.kind = LogRead::Kind::Canceled;
      return out;
    case MessageKind::Cap:
      REGISTRO_TRACE(kTarget, "read pad in segment number {}", header.segment_number.debug());
      out.kind = LogRead::Kind::Cap;
      out.segment_number = header.segment_number;
      // A cap gives no length to step over; the caller gets the segment number instead.
      out.inline_len = 0;
      return out;
    case MessageKind::BatchManifest: {
      // Content of the file, not an invariant: damage is reported, never a stop.
      if (payload.size() != 8) {
        REGISTRO_DEBUG(kTarget, "batch manifest payload of {} bytes", payload.size());
        return std::unexpected(Error::corruption());
      }
      serialization::In p(payload.bytes());
      out.kind = LogRead::Kind::BatchManifest;
      out.lsn = BatchManifest::deserialize(p).value().lsn;
      return out;
    }
    case MessageKind::BlobMeta:
    case MessageKind::BlobNode:
    case MessageKind::BlobLink: {
      if (payload.size() != 8) {
        REGISTRO_DEBUG(kTarget, "blob pointer payload of {} bytes", payload.size());
        return std::unexpected(Error::corruption());
      }
      serialization::In p(payload.bytes());
      // The payload is only the LSN that names the blob; the contents come from the blob file.
      const Lsn blob_lsn = serialization::read_i64(p).value();
      // The message itself is intact, and its blob was durable before the message could
      // be written: a blob that cannot be read whole or fails its check is damage of
      // the blob file, never a torn log. It is reported naming the blob, so that
      // recovery refuses instead of cutting the log there.
      const auto damaged_blob = [&] {
        return std::unexpected(Error::corruption(disk_pointer::DiskPtr::new_blob(lid, blob_lsn)));
      };
      auto blob = blob_io::read_blob(blob_lsn, config.inner);
      if (blob) {
        // The blob comes with a kind byte of its own, so a blob that reads well but does not fit
        // this message is still caught.
        if (message_kind_from_byte(blob->first) != header.kind) {
          registro::error(kTarget, "blob file {} kind differs from its message kind", blob_lsn);
          return damaged_blob();
        }
        REGISTRO_TRACE(kTarget, "read a successful blob message for blob {} in segment number {}",
                        blob_lsn, header.segment_number.debug());
        out.kind = LogRead::Kind::Blob;
        out.header = header;
        out.payload = std::move(blob->second);
        out.lsn = blob_lsn;
        return out;
      }
      const Error& e = blob.error();
      // A missing file is a successful result of kind DanglingBlob, which leaves the decision to
      // the caller; no payload is set.
      if (e.kind() == Error::Kind::Io && e.io_error().kind() == io::ErrorKind::NotFound) {
        REGISTRO_DEBUG(kTarget, "underlying blob file not found for blob {} in segment number {}",
                        blob_lsn, header.segment_number.debug());
        out.kind = LogRead::Kind::DanglingBlob;
        out.header = header;
        out.lsn = blob_lsn;
        return out;
      }
      // Other I/O errors say nothing about the blob's contents and are passed on unchanged.
      // UnexpectedEof means the blob is too short, so it goes on to the damage report together
      // with the errors that are not I/O.
      if (e.kind() == Error::Kind::Io && e.io_error().kind() != io::ErrorKind::UnexpectedEof) {
        REGISTRO_DEBUG(kTarget, "failed to read blob: {}", e.display());
        return std::unexpected(blob.error());
      }
      registro::error(kTarget, "blob file {} named by the log message at lid {} is damaged: {}",
                      blob_lsn, lid, e.display());
      return damaged_blob();
    }
    case MessageKind::Free:
    case MessageKind::Counter:
    case MessageKind::InlineMeta:
    case MessageKind::InlineNode:
    case MessageKind::InlineLink:
      REGISTRO_TRACE(kTarget, "read a successful inline message");
      out.kind = LogRead::Kind::Inline;
      out.header = header;
      out.payload = std::move(payload);
      return out;
    case MessageKind::Corrupted: break;
  }
  return LogRead::corrupted();
}

// ---- read_segment_header ---------------------------------------------------------------------

Result<SegmentHeader> read_segment_header(fs::File& file, LogOffset lid) {
  REGISTRO_TRACE(kTarget, "reading segment header at {}", lid);
  std::uint8_t buf[SEG_HEADER_LEN];
  if (auto r = parallel_io::pread_exact(file, std::span(buf), lid); !r) return io_err(r.error());
  // The outcome of the checksum stays in `ok` and is not tested here: a damaged header still comes
  // back as a success, and callers have to look at `ok`.
  SegmentHeader h = SegmentHeader::from_bytes(Bytes(buf, sizeof buf));
  // Has to come before the cast below, which would turn a larger lid negative and spoil the
  // comparison.
  if (lid > static_cast<LogOffset>(INT64_MAX)) fatal("read_segment_header: lid above Lsn range");
  // This is only logged: the header is returned even when its lsn lies below its position in the
  // file.
  if (h.lsn < static_cast<Lsn>(lid)) {
    REGISTRO_DEBUG(kTarget,
                    "segment had lsn {} but we expected something greater, as the base lid is {}",
                    h.lsn, lid);
  }
  return h;
}

}  // namespace kardo::pagecache::logger
