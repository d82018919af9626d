#pragma once
// The bytes of the log file "db": segments of S bytes, each starting with a 20-byte
// segment header and holding messages packed back to back, each a variable-length
// message header (8 to 32 bytes) followed by its payload. A filled segment ends with a
// `Cap` message or, when fewer than 32 bytes remained, with zero bytes. No message
// starts in the last 31 bytes of a segment (the red zone).
//
// This header also holds the readers that classify what lies at a log offset
// (`read_message`, `read_segment_header`); damaged or stale content is a `LogRead`
// outcome (`Corrupted`), never an error. All functions are pure or use positional reads
// only; any thread may call them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kardo/config.hpp"
#include "kardo/disk_pointer.hpp"
#include "kardo/fs.hpp"
#include "kardo/result.hpp"
#include "kardo/serialization.hpp"

namespace kardo::pagecache {

// Position of a byte in the endless logical stream of the log. Signed: a fresh log has
// stable LSN -1.
using Lsn = std::int64_t;
// Byte offset in the log file (a "lid").
using LogOffset = std::uint64_t;
using PageId = std::uint64_t;

inline constexpr std::uint64_t SEG_HEADER_LEN = 20;
// The largest message header; also the red zone at the end of every segment.
inline constexpr std::uint64_t RED_ZONE_LEN = 32;
inline constexpr std::uint64_t MAX_MSG_HEADER_LEN = 32;
inline constexpr PageId META_PAGE_ID = 0;
inline constexpr PageId COUNTER_PAGE_ID = 1;
inline constexpr PageId BATCH_MANIFEST_PAGE_ID = UINT64_MAX - 666;
// LSNs in segment headers are stored XORed with this mask.
inline constexpr std::uint64_t LSN_XOR_MASK = 0x7FFF'FFFF'FFFF'FFFFull;

// The number of a segment's use: the segment's LSN divided by the segment size.
struct SegmentNumber {
  std::uint64_t value = 0;
  friend bool operator==(SegmentNumber, SegmentNumber) = default;
  std::string debug() const;  // "SegmentNumber(3)"
};

enum class MessageKind : std::uint8_t {
  Corrupted = 0,
  Canceled = 1,
  Cap = 2,
  BatchManifest = 3,
  Free = 4,
  Counter = 5,
  InlineMeta = 6,
  BlobMeta = 7,
  InlineNode = 8,
  BlobNode = 9,
  InlineLink = 10,
  BlobLink = 11,
};

// What a message does to its page.
enum class LogKind : std::uint8_t { Replace = 0, Link = 1, Free = 2, Skip = 3, Corrupted = 4 };

// A byte of 12 or more is `Corrupted` (with a debug record).
MessageKind message_kind_from_byte(std::uint8_t byte);
LogKind log_kind_from(MessageKind kind);
const char* message_kind_name(MessageKind kind);
const char* log_kind_name(LogKind kind);
// True for the three blob-pointer kinds.
bool is_blob_kind(MessageKind kind);

// The record opening a write batch: the LSN the log must reach intact before the batch
// counts. Encoded as 8 raw bytes (i64 little-endian).
struct BatchManifest {
  Lsn lsn = 0;
  static constexpr std::uint64_t serialized_size() { return 8; }
  void serialize_into(serialization::Out& buf) const;  // fatal when fewer than 8 bytes
  static Result<BatchManifest> deserialize(serialization::In& buf);
};

}  // namespace kardo::pagecache

namespace kardo::pagecache::logger {

struct SegmentHeader {
  Lsn lsn = 0;             // LSN of the segment's first byte
  Lsn max_stable_lsn = 0;  // stable LSN of the log when the segment was set up
  bool ok = false;         // not stored: the checksum matched when read

  // Decodes 20 bytes (fatal when fewer); a checksum mismatch gives ok = false with a
  // debug record, the values still decoded.
  static SegmentHeader from_bytes(Bytes bytes);
  // 20 bytes: NOT crc32(bytes 4..20), lsn ^ mask, max_stable_lsn ^ mask.
  std::vector<std::uint8_t> to_bytes() const;
  void write_into(std::uint8_t* out20) const;
  std::string debug() const;
};

struct MessageHeader {
  std::uint32_t crc32 = 0;
  MessageKind kind = MessageKind::Corrupted;
  SegmentNumber segment_number;
  PageId pid = 0;
  std::uint64_t len = 0;  // payload length

  // Encoded order: crc32 (4), kind (1), len, segment_number, pid (varints).
  std::uint64_t serialized_size() const;
  // Fatal when the window cannot hold the header.
  void serialize_into(serialization::Out& buf) const;
  // Corruption (no location) when fewer than 5 bytes or a varint is cut short.
  static Result<MessageHeader> deserialize(serialization::In& buf);
  std::string debug() const;
};

// What a reader found at a log offset.
struct LogRead {
  enum class Kind : std::uint8_t { Inline, Blob, Canceled, Cap, Corrupted, DanglingBlob, BatchManifest };
  Kind kind = Kind::Corrupted;
  MessageHeader header;               // Inline, Blob, DanglingBlob
  IVec payload;                       // Inline: the payload; Blob: the blob's record
  Lsn lsn = 0;                        // Blob, DanglingBlob: blob LSN; BatchManifest: the record
  std::uint32_t inline_len = 0;       // all but Cap and Corrupted
  SegmentNumber segment_number;       // Cap

  static LogRead corrupted() { return {}; }
  bool is_corrupted() const { return kind == Kind::Corrupted; }
  std::string debug() const;  // "Canceled(24)", "Cap(SegmentNumber(3))", "Corrupted", ...
};

// Positional reads over the log file or over an in-memory copy of part of it.
class ReadAt {
 public:
  virtual ~ReadAt() = default;
  // Fills `dest` wholly or fails.
  virtual fs::IoResult<void> pread_exact(std::span<std::uint8_t> dest, LogOffset at) const = 0;
  // Reads until `dest` is full or the source ends; the byte count.
  virtual fs::IoResult<std::size_t> pread_exact_or_eof(std::span<std::uint8_t> dest,
                                                       LogOffset at) const = 0;
};

// The log file as a reader.
class FileReader final : public ReadAt {
 public:
  explicit FileReader(fs::File& file) : file_(file) {}
  fs::IoResult<void> pread_exact(std::span<std::uint8_t> dest, LogOffset at) const override;
  fs::IoResult<std::size_t> pread_exact_or_eof(std::span<std::uint8_t> dest,
                                               LogOffset at) const override;

 private:
  fs::File& file_;
};

}  // namespace kardo::pagecache::logger

namespace kardo::pagecache {

// An in-memory copy of a stretch of the log starting at file offset `offset`. Reads
// outside it fail with UnexpectedEof "failed to fill buffer".
struct BasedBuf final : logger::ReadAt {
  std::vector<std::uint8_t> buf;
  LogOffset offset = 0;

  BasedBuf() = default;
  BasedBuf(std::vector<std::uint8_t> bytes, LogOffset at) : buf(std::move(bytes)), offset(at) {}
  fs::IoResult<void> pread_exact(std::span<std::uint8_t> dest, LogOffset at) const override;
  fs::IoResult<std::size_t> pread_exact_or_eof(std::span<std::uint8_t> dest,
                                               LogOffset at) const override;
};

}  // namespace kardo::pagecache

namespace kardo::pagecache::logger {

// Classifies the message at `lid` (which must lie after its segment's header and
// outside the red zone, else fatal). Blob messages read their blob file: a missing file
// is `DanglingBlob`, another failure an error. Errors: I/O of the reader (as `Io`) and
// a header that cannot be decoded (`Corruption`).
Result<LogRead> read_message(const ReadAt& reader, LogOffset lid, SegmentNumber expected,
                             const config::RunningConfig& config);

// Reads and decodes the 20-byte segment header at `lid`; a read failure is `Io`.
Result<SegmentHeader> read_segment_header(fs::File& file, LogOffset lid);

// The blob threshold of a segment size: S / 4 - 20 (wrapping below 80).
inline std::uint64_t blob_threshold(std::uint64_t segment_size) { return segment_size / 4 - 20; }
// Whether an item of `size` encoded bytes goes to a blob file.
inline bool over_blob_threshold(std::uint64_t size, std::uint64_t segment_size) {
  return size + MAX_MSG_HEADER_LEN > blob_threshold(segment_size);
}

}  // namespace kardo::pagecache::logger
