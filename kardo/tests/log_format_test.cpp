// Goldens and edge cases of the log format: segment headers, message headers, kinds,
// batch manifests and the message reader.

#include <gtest/gtest.h>

#include "kardo/blob_io.hpp"
#include "kardo/crc.hpp"
#include "kardo/iobuf.hpp"
#include "kardo/log_format.hpp"
#include "log_test_util.hpp"

namespace kardo::pagecache::logger {
namespace {

using test::hex;
using ByteVec = std::vector<std::uint8_t>;

// A complete message (header with its checksum, then the payload).
ByteVec encode_message(MessageKind kind, std::uint64_t segment, PageId pid, const ByteVec& payload) {
  // The header is serialized before the checksum is known, because the checksum is computed from
  // the finished header bytes together with the payload. The length field has to be set first as
  // well: serialized_size, which sizes the output, grows with the varints of the length, segment
  // number and page id.
  MessageHeader h;
  h.kind = kind;
  h.segment_number.value = segment;
  h.pid = pid;
  h.len = payload.size();
  ByteVec out(static_cast<std::size_t>(h.serialized_size()));
  serialization::Out o(out);
  h.serialize_into(o);
  const std::uint32_t crc = calculate_message_crc32(out, payload);
  // The checksum fills the first four bytes, lowest byte first, over whatever the header
  // serializer left there.
  for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// The stored LSNs are XORed with the largest signed 64-bit value, so LSN 0 is written as seven ff
// bytes and a 7f. The first four bytes are the checksum and each LSN takes eight, 20 bytes in all.
TEST(LogFormatGolden, SegmentHeaderForLsnZero) {
  const SegmentHeader h{0, 0, false};
  EXPECT_EQ(h.to_bytes(), hex("8a ba a1 4b ff ff ff ff ff ff ff 7f ff ff ff ff ff ff ff 7f"));
  const SegmentHeader back = SegmentHeader::from_bytes(h.to_bytes());
  // The header was built with its last field false and reads back true: that flag is not carried
  // in the bytes but worked out from the checksum on reading.
  EXPECT_TRUE(back.ok);
  EXPECT_EQ(back.lsn, 0);
  EXPECT_EQ(back.max_stable_lsn, 0);
}

TEST(LogFormatGolden, FreeMessageForPage5) {
  // After the checksum come the kind byte (04), the length (00), the segment number (00) and the
  // page id (05). An empty payload thus gives the smallest message, 8 bytes.
  EXPECT_EQ(encode_message(MessageKind::Free, 0, 5, {}), hex("3b 43 b3 21 04 00 00 05"));
}

TEST(LogFormatGolden, CounterMessage300InSegment2) {
  ByteVec payload(2);
  serialization::Out o(payload);
  serialization::write_varint(o, 300);
  const ByteVec msg = encode_message(MessageKind::Counter, 2, COUNTER_PAGE_ID, payload);
  // The payload f1 3c is the varint of 300: a first byte of 241 stands for 240 + 256 * 0 plus the
  // second byte, and 240 + 60 = 300. Before it stand kind 05, length 02, segment 02 and page id
  // 01.
  EXPECT_EQ(msg, hex("2f b7 49 85 05 02 02 01 f1 3c"));
  EXPECT_EQ(msg.size(), 10u);
}

TEST(LogFormat, SegmentHeaderZeroBytesAndTampering) {
  const ByteVec zeros(20, 0);
  // Zeros left by a file that was only grown must not pass for a segment with LSN 0. Undoing the
  // XOR turns a stored zero into the largest LSN, 9223372036854775807, and the checksum does not
  // match either.
  const SegmentHeader z = SegmentHeader::from_bytes(zeros);
  EXPECT_FALSE(z.ok);
  EXPECT_EQ(z.lsn, 9223372036854775807);
  EXPECT_EQ(z.max_stable_lsn, 9223372036854775807);

  ByteVec bytes = SegmentHeader{524288, 524287, false}.to_bytes();
  EXPECT_TRUE(SegmentHeader::from_bytes(bytes).ok);
  // Byte 6 lies in the LSN field (bytes 4 to 11), so a single changed bit there has to show up
  // against the stored checksum.
  bytes[6] ^= 0x01;
  EXPECT_FALSE(SegmentHeader::from_bytes(bytes).ok);
  // Any 20 bytes with a matching checksum read ok, whatever LSNs they hold.
  ByteVec arbitrary = hex("00 00 00 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10");
  // A segment header stores the bitwise complement of the CRC-32 of the 16 bytes behind the
  // checksum field; a plain CRC would not read back as ok.
  const std::uint32_t crc = ~kardo::crc32(Bytes(arbitrary).subspan(4));
  for (int i = 0; i < 4; ++i) arbitrary[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
  EXPECT_TRUE(SegmentHeader::from_bytes(arbitrary).ok);
}

// A header is 5 fixed bytes (checksum and kind) plus three varints. A varint takes 1 byte up to
// 240, 2 up to 2287, 3 up to 67823 and 9 from 2^56 on. So three times 2287 gives 5 + 3 * 2 = 11,
// and the largest header is 5 + 3 * 9 = 32.
TEST(LogFormat, MessageHeaderSizes) {
  struct Case {
    std::uint64_t len, seg, pid, size;
  };
  const Case cases[] = {
      {0, 0, 0, 8},
      {240, 240, 240, 8},
      {241, 0, 0, 9},
      {2287, 2287, 2287, 11},
      {67823, 0, 0, 10},
      {1ull << 56, 1ull << 56, 1ull << 56, 32},
      {UINT64_MAX, UINT64_MAX, UINT64_MAX, 32},
  };
  for (const Case& c : cases) {
    MessageHeader h;
    h.len = c.len;
    h.segment_number.value = c.seg;
    h.pid = c.pid;
    h.kind = MessageKind::InlineNode;
    EXPECT_EQ(h.serialized_size(), c.size) << c.len;
    ByteVec out(static_cast<std::size_t>(c.size));
    serialization::Out o(out);
    h.serialize_into(o);
    // The buffer was sized by the expected size, so an empty remainder proves that serialize_into
    // writes exactly as many bytes as serialized_size promises.
    EXPECT_TRUE(o.empty());
    serialization::In in(out);
    auto back = MessageHeader::deserialize(in);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->len, c.len);
    EXPECT_EQ(back->segment_number.value, c.seg);
    EXPECT_EQ(back->pid, c.pid);
    EXPECT_TRUE(in.empty());
  }
}

TEST(LogFormat, MessageHeaderDecodeFailures) {
  // Four bytes hold the checksum but no kind. The five bytes below add a valid kind, 8, but end
  // before the first varint. Both must come back as corruption errors.
  const ByteVec four = hex("01 02 03 04");
  serialization::In in4(four);
  auto r4 = MessageHeader::deserialize(in4);
  ASSERT_FALSE(r4.has_value());
  EXPECT_TRUE(r4.error().is_corruption());
  const ByteVec five = hex("01 02 03 04 08");
  serialization::In in5(five);
  auto r5 = MessageHeader::deserialize(in5);
  ASSERT_FALSE(r5.has_value());
  EXPECT_TRUE(r5.error().is_corruption());
  const ByteVec kind12 = hex("00 00 00 00 0c 00 00 00");
  serialization::In in12(kind12);
  // An unknown kind byte is not a decode error: the header still parses, with the kind mapped to
  // Corrupted, and the caller has to look at the kind.
  EXPECT_EQ(MessageHeader::deserialize(in12)->kind, MessageKind::Corrupted);
}

TEST(LogFormat, KindTables) {
  EXPECT_EQ(message_kind_from_byte(11), MessageKind::BlobLink);
  EXPECT_EQ(message_kind_from_byte(12), MessageKind::Corrupted);
  EXPECT_EQ(message_kind_from_byte(255), MessageKind::Corrupted);
  const std::pair<MessageKind, LogKind> table[] = {
      {MessageKind::Corrupted, LogKind::Corrupted}, {MessageKind::Canceled, LogKind::Skip},
      {MessageKind::Cap, LogKind::Skip},            {MessageKind::BatchManifest, LogKind::Skip},
      {MessageKind::Free, LogKind::Free},           {MessageKind::Counter, LogKind::Replace},
      {MessageKind::InlineMeta, LogKind::Replace},  {MessageKind::BlobMeta, LogKind::Replace},
      {MessageKind::InlineNode, LogKind::Replace},  {MessageKind::BlobNode, LogKind::Replace},
      {MessageKind::InlineLink, LogKind::Link},     {MessageKind::BlobLink, LogKind::Link},
  };
  for (auto [m, l] : table) EXPECT_EQ(log_kind_from(m), l) << message_kind_name(m);
}

TEST(LogFormat, BatchManifestRecord) {
  const ByteVec seven(7, 0);
  serialization::In in7(seven);
  EXPECT_FALSE(BatchManifest::deserialize(in7).has_value());
  // Nine bytes despite the name: the first eight are -2 in little-endian two's complement, and the
  // trailing 99 checks that deserialize consumes no more than its record.
  const ByteVec eight = hex("fe ff ff ff ff ff ff ff 99");
  serialization::In in8(eight);
  auto m = BatchManifest::deserialize(in8);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->lsn, -2);
  EXPECT_EQ(in8.size(), 1u);
}

TEST(LogFormat, BlobThreshold) {
  // A quarter of the segment size less the 20 bytes of a segment header: 524288 / 4 - 20 = 131052.
  // The next two lines allow for the largest message header of 32 bytes: 131020 + 32 just reaches
  // the threshold, 131021 + 32 exceeds it. For a segment of 64 bytes, 16 - 20 wraps around as an
  // unsigned number.
  EXPECT_EQ(blob_threshold(524288), 131052u);
  EXPECT_FALSE(over_blob_threshold(131020, 524288));
  EXPECT_TRUE(over_blob_threshold(131021, 524288));
  EXPECT_GT(blob_threshold(64), 1ull << 60);  // wraps below 80
}

// ---- checksums filled in by a buffer's write ---------------------------------------------

// Messages back to back with their checksum fields zeroed, as writers leave them in a
// buffer, and the same messages as they must reach the file.
struct Unsummed {
  ByteVec bytes;
  ByteVec expected;
  void add(MessageKind kind, std::uint64_t segment, PageId pid, std::size_t len) {
    ByteVec payload(len);
    for (std::size_t i = 0; i < len; ++i) payload[i] = static_cast<std::uint8_t>((i * 131 + len) >> 3);
    const ByteVec msg = encode_message(kind, segment, pid, payload);
    expected.insert(expected.end(), msg.begin(), msg.end());
    bytes.insert(bytes.end(), msg.begin(), msg.end());
    // Counted back from the end, since earlier messages may already stand in front; just the four
    // checksum bytes of the message added last are cleared.
    std::fill(bytes.end() - static_cast<long>(msg.size()), bytes.end() - static_cast<long>(msg.size()) + 4, 0);
  }
};

TEST(FillChecksums, EveryMessageOfABufferGetsItsOwn) {
  // Empty, short, joined (up to 1 KiB) and long payloads; one- to three-byte varints.
  struct Case {
    MessageKind kind;
    std::uint64_t segment;
    PageId pid;
    std::size_t len;
  };
  const Case cases[] = {
      {MessageKind::Free, 0, 5, 0},
      {MessageKind::InlineLink, 3, 9, 13},
      {MessageKind::Canceled, 3, 9, 8},
      {MessageKind::BatchManifest, 3, BATCH_MANIFEST_PAGE_ID, 8},
      {MessageKind::InlineNode, 300, 70000, 240},
      {MessageKind::InlineNode, 3, 2, 1000},
      {MessageKind::InlineNode, 3, 2, 5000},
      {MessageKind::InlineLink, 70000, 1ull << 40, 77},
  };
  Unsummed all;
  for (const Case& c : cases) {
    Unsummed one;
    one.add(c.kind, c.segment, c.pid, c.len);
    // Each message is first summed alone, then all of them in one buffer below. The second pass
    // works only if every length is decoded correctly, as that is what leads to the next header.
    iobuf::fill_checksums(one.bytes);
    EXPECT_EQ(one.bytes, one.expected) << "payload of " << c.len << " bytes";
    all.add(c.kind, c.segment, c.pid, c.len);
  }
  // Guards the test itself: if clearing the checksums had changed nothing, the comparison after
  // the fill would prove nothing.
  ASSERT_NE(all.bytes, all.expected);
  iobuf::fill_checksums(all.bytes);
  EXPECT_EQ(all.bytes, all.expected);
  iobuf::fill_checksums(std::span<std::uint8_t>());  // nothing claimed: nothing to do
}

TEST(FillChecksumsDeathTest, MessageCutShortStops) {
  Unsummed u;
  u.add(MessageKind::InlineLink, 3, 9, 13);
  u.add(MessageKind::InlineNode, 3, 9, 300);
  // One byte short: both headers are whole, but the second payload ends past the buffer.
  ByteVec cut(u.bytes.begin(), u.bytes.end() - 1);
  EXPECT_DEATH(iobuf::fill_checksums(cut), "fill_checksums: message runs past the claimed bytes");
  // The first message takes 8 + 13 = 21 bytes, so the 22 kept here leave a single byte of the
  // second header.
  ByteVec headless(u.bytes.begin(), u.bytes.begin() + 16 + 6);  // the second header cut
  EXPECT_DEATH(iobuf::fill_checksums(headless), "fill_checksums: message header runs past the claimed bytes");
}

// ---- the message reader over an in-memory segment ----------------------------------------

struct Segment {
  static constexpr std::uint64_t kSize = 1024;
  test::LogDb db{kSize};
  BasedBuf buf;  // one segment at file offset kSize (segment number 3 below)
  // Position of the next message within the segment. It starts behind the segment header, whose
  // bytes stay zero here; the tests hand read_message the expected segment number themselves.
  std::uint64_t at = SEG_HEADER_LEN;
  Segment() {
    buf.offset = kSize;
    buf.buf.assign(kSize, 0);
  }
  // Returns the message's file offset, not its index in the buffer, as read_message expects. It
  // checks no bound, so the messages of a test must fit into the segment together.
  LogOffset put(const ByteVec& msg) {
    const LogOffset lid = buf.offset + at;
    std::copy(msg.begin(), msg.end(), buf.buf.begin() + static_cast<long>(at));
    at += msg.size();
    return lid;
  }
};

TEST(ReadMessage, ClassifiesWhatItFinds) {
  Segment s;
  const ByteVec node_payload = hex("00 00 00 00 00 00 01 00");
  const LogOffset inline_lid = s.put(encode_message(MessageKind::InlineNode, 3, 9, node_payload));
  const LogOffset canceled_lid = s.put(encode_message(MessageKind::Canceled, 3, 9, ByteVec(5, 0xAA)));
  // Intact, with a valid checksum, but written for segment number 2 while the reads below expect
  // 3.
  const LogOffset stale_lid = s.put(encode_message(MessageKind::InlineNode, 2, 9, node_payload));
  ByteVec manifest(8);
  serialization::Out mo(manifest);
  serialization::write_i64(mo, 4242);
  const LogOffset manifest_lid = s.put(encode_message(MessageKind::BatchManifest, 3, BATCH_MANIFEST_PAGE_ID, manifest));
  ByteVec blob_ptr(8);
  serialization::Out bo(blob_ptr);
  // The payload of a blob message is the LSN that names the blob file. No such file is written in
  // this test, hence the dangling result further down.
  serialization::write_i64(bo, 3 * 1024 + 77);
  const LogOffset dangling_lid = s.put(encode_message(MessageKind::BlobNode, 3, 9, blob_ptr));
  const LogOffset zero_lid = s.buf.offset + s.at;

  auto r = read_message(s.buf, inline_lid, SegmentNumber{3}, s.db.rc);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->kind, LogRead::Kind::Inline);
  EXPECT_EQ(r->payload, node_payload);
  // The inline length counts header and payload: 8 + 8 = 16 here, and 8 + 5 = 13 for the canceled
  // message. It is the distance to the next message.
  EXPECT_EQ(r->inline_len, 16u);

  r = read_message(s.buf, canceled_lid, SegmentNumber{3}, s.db.rc);
  EXPECT_EQ(r->kind, LogRead::Kind::Canceled);
  EXPECT_EQ(r->inline_len, 13u);

  r = read_message(s.buf, stale_lid, SegmentNumber{3}, s.db.rc);
  EXPECT_TRUE(r->is_corrupted());  // a leftover of an earlier use of the segment

  r = read_message(s.buf, manifest_lid, SegmentNumber{3}, s.db.rc);
  EXPECT_EQ(r->kind, LogRead::Kind::BatchManifest);
  EXPECT_EQ(r->lsn, 4242);

  r = read_message(s.buf, dangling_lid, SegmentNumber{3}, s.db.rc);
  EXPECT_EQ(r->kind, LogRead::Kind::DanglingBlob);
  EXPECT_EQ(r->lsn, 3 * 1024 + 77);

  r = read_message(s.buf, zero_lid, SegmentNumber{3}, s.db.rc);
  EXPECT_TRUE(r->is_corrupted());  // never-written space

  // A flipped payload byte breaks the checksum.
  s.buf.buf[static_cast<std::size_t>(inline_lid - s.buf.offset + 9)] ^= 0x40;
  // Offset 9 is the second payload byte, behind the 8-byte header, so the header still decodes as
  // before.
  EXPECT_TRUE(read_message(s.buf, inline_lid, SegmentNumber{3}, s.db.rc)->is_corrupted());
}

TEST(ReadMessage, BlobFilePresentAndUnreadable) {
  Segment s;
  const Lsn blob_lsn = 3 * 1024 + 40;
  const ByteVec record = hex("01 02 03");
  ASSERT_TRUE(blob_io::write_blob(s.db.rc.inner, static_cast<std::uint8_t>(MessageKind::BlobLink), blob_lsn, record));
  ByteVec ptr(8);
  serialization::Out o(ptr);
  serialization::write_i64(o, blob_lsn);
  const LogOffset lid = s.put(encode_message(MessageKind::BlobLink, 3, 4, ptr));
  auto r = read_message(s.buf, lid, SegmentNumber{3}, s.db.rc);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->kind, LogRead::Kind::Blob);
  // The payload comes from the blob file, not from the eight pointer bytes in the log; the LSN
  // returned is the one those bytes hold.
  EXPECT_EQ(r->payload, record);
  EXPECT_EQ(r->lsn, blob_lsn);

  test::FailingVfs failing;
  // Installed after the first read, so writing and reading the blob worked before. From here on
  // opening fails although the file is there.
  failing.should_fail = [](const std::string& op, const std::string&) { return op == "open"; };
  fs::ScopedVfs scoped(failing);
  auto err = read_message(s.buf, lid, SegmentNumber{3}, s.db.rc);
  ASSERT_FALSE(err.has_value());  // not NotFound: an error, not a dangling blob
  EXPECT_EQ(err.error().kind(), Error::Kind::Io);
}

TEST(ReadMessage, ImpossibleLengthAndShortBuffers) {
  Segment s;
  // A header whose len runs past the segment's end.
  const LogOffset lid = s.put(encode_message(MessageKind::InlineNode, 3, 1, ByteVec(4, 1)));
  auto& b = s.buf.buf;
  b[static_cast<std::size_t>(lid - s.buf.offset + 5)] = 250;  // len varint: 250 + 3 bytes
  // The length now reads from the bytes ff 01 01, the last two being the old page id and the first
  // payload byte. In either byte order that is above 66000, far more than the 1024 bytes of the
  // segment.
  b[static_cast<std::size_t>(lid - s.buf.offset + 6)] = 0xFF;
  EXPECT_TRUE(read_message(s.buf, lid, SegmentNumber{3}, s.db.rc)->is_corrupted());

  // A segment cut short at the end of the file.
  BasedBuf cut(ByteVec(100, 0), 1024);
  // The buffer covers offsets 1024 to 1123. A read at 1124, exactly its end, finds no bytes and
  // counts as a corrupted message; one byte further it is an I/O error.
  auto at_end = read_message(cut, 1024 + 100, SegmentNumber{1}, s.db.rc);
  ASSERT_TRUE(at_end.has_value());
  EXPECT_TRUE(at_end->is_corrupted());
  auto beyond = read_message(cut, 1024 + 101, SegmentNumber{1}, s.db.rc);
  ASSERT_FALSE(beyond.has_value());
  EXPECT_EQ(beyond.error().kind(), Error::Kind::Io);
}

TEST(BasedBufReads, Bounds) {
  // The four bytes sit at offsets 100 to 103, so a read at 102 can get two of them.
  BasedBuf b(ByteVec{1, 2, 3, 4}, 100);
  std::uint8_t out[4] = {};
  EXPECT_TRUE(b.pread_exact(std::span(out, 2), 102).has_value());
  EXPECT_EQ(out[0], 3);
  EXPECT_FALSE(b.pread_exact(std::span(out, 3), 102).has_value());
  EXPECT_FALSE(b.pread_exact(std::span(out, 1), 99).has_value());
  // Unlike pread_exact, this variant returns a short count at the end: 2 bytes at 102, and 0 at
  // 104, the end itself. Starting past the end, at 105, still fails.
  EXPECT_EQ(b.pread_exact_or_eof(std::span(out, 4), 102).value(), 2u);
  EXPECT_EQ(b.pread_exact_or_eof(std::span(out, 4), 104).value(), 0u);
  auto e = b.pread_exact_or_eof(std::span(out, 4), 105);
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().message(), "failed to fill buffer");
}

}  // namespace
}  // namespace kardo::pagecache::logger

namespace kardo::pagecache::logger {
namespace {

TEST(ReadSegmentHeader, LsnBelowTheOffsetIsStillReturned) {
  test::LogDb db(1024);
  // The segment lies at file offset 1024 but claims LSN 0. The reader returns it with ok set,
  // since that flag reflects the checksum alone; judging whether the LSN fits the place is left to
  // the caller.
  const std::vector<std::uint8_t> bytes = SegmentHeader{0, -1, false}.to_bytes();
  ASSERT_TRUE((*db.rc.file)->pwrite(bytes, 1024).has_value());
  auto h = read_segment_header(**db.rc.file, 1024).value();
  EXPECT_TRUE(h.ok);
  EXPECT_EQ(h.lsn, 0);
  EXPECT_EQ(h.max_stable_lsn, -1);
  auto past_end = read_segment_header(**db.rc.file, 4096);
  ASSERT_FALSE(past_end.has_value());
  EXPECT_EQ(past_end.error().kind(), Error::Kind::Io);
}

}  // namespace
}  // namespace kardo::pagecache::logger
