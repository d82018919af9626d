// libFuzzer harness for the engine's record decoders. The first byte picks a decoder,
// the rest is its input. Every decoder must refuse bad input with an error value (never
// crash or read out of bounds), and for accepted input decoding what was re-encoded must
// give the same value: decode(encode(decode(x))) == decode(x).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kardo/config.hpp"
#include "kardo/link.hpp"
#include "kardo/log_format.hpp"
#include "kardo/meta.hpp"
#include "kardo/node.hpp"
#include "kardo/serialization.hpp"
#include "kardo/snapshot.hpp"

namespace {

namespace ser = kardo::serialization;

// The trap kills the process, which libFuzzer records as a crash together with the input that
// caused it.
[[noreturn]] void mismatch() { __builtin_trap(); }

// Takes the reader by value, so decoding advances a copy and not the caller's. Values are compared
// rather than bytes: input left unread after the first decode is ignored, and an encoding that
// differs from the input is accepted as long as it decodes to an equal value.
template <class T, class Decode>
void round_trip(ser::In input, Decode&& decode) {
  auto first = decode(input);
  if (!first) {
    if (!first.error().is_corruption() && first.error().kind() != kardo::Error::Kind::Unsupported) {
      mismatch();  // decoders report damaged bytes only as these
    }
    return;
  }
  std::vector<std::uint8_t> bytes = ser::serialize(*first);
  // The announced size must equal the bytes really produced, not merely bound them.
  if (bytes.size() != first->serialized_size()) mismatch();
  ser::In again(bytes);
  auto second = decode(again);
  // Refusing bytes the encoder itself just wrote counts as a mismatch too.
  if (!second || !(*second == *first)) mismatch();
}

// Gives a bare integer the size, encoding and equality members that a round trip works with.
struct Varint {
  std::uint64_t v;
  std::uint64_t serialized_size() const { return ser::varint_size(v); }
  void serialize_into(ser::Out& out) const { ser::write_varint(out, v); }
  bool operator==(const Varint&) const = default;
};

// Inside this file the unqualified name means this wrapper, not kardo::Bytes.
struct Bytes {
  kardo::IVec v;
  std::uint64_t serialized_size() const { return ser::ivec_size(v); }
  void serialize_into(ser::Out& out) const { ser::write_ivec(out, v); }
  bool operator==(const Bytes&) const = default;
};

// A log message's header as it is stored in front of each message.
struct Header {
  kardo::pagecache::logger::MessageHeader h;
  std::uint64_t serialized_size() const { return h.serialized_size(); }
  void serialize_into(ser::Out& out) const { h.serialize_into(out); }
  // The checksum is compared as well, so re-encoding has to carry the stored crc32 through
  // unchanged.
  bool operator==(const Header& o) const {
    return h.crc32 == o.h.crc32 && h.kind == o.h.kind && h.segment_number == o.h.segment_number &&
           h.pid == o.h.pid && h.len == o.h.len;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Without a first byte there is no decoder to pick, and reading data[0] would run past the
  // input.
  if (size == 0) return 0;
  const ser::In input(data + 1, size - 1);
  // The remainder is 0 to 8 and each has a case, so no default is needed; byte 255 picks case 3. A
  // new decoder needs both a case and a larger divisor, which also changes the decoder that saved
  // inputs reach.
  switch (data[0] % 9) {
    case 0:
      round_trip<Varint>(input, [](ser::In& in) -> kardo::Result<Varint> {
        auto v = ser::read_varint(in);
        // The error is passed on as it is, because round_trip checks its kind.
        if (!v) return std::unexpected(v.error());
        return Varint{*v};
      });
      break;
    case 1:
      round_trip<Bytes>(input, [](ser::In& in) -> kardo::Result<Bytes> {
        auto v = ser::read_ivec(in);
        if (!v) return std::unexpected(v.error());
        return Bytes{std::move(*v)};
      });
      break;
    case 2:
      round_trip<kardo::pagecache::disk_pointer::DiskPtr>(input,
                                                          [](ser::In& in) { return ser::read_disk_ptr(in); });
      break;
    case 3: {
      // Parameters are parsed from text, not from a reader, so this case does its own round trip
      // through to_text; a refusal is accepted here whatever its error kind.
      const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
      auto params = kardo::config::StorageParameters::deserialize(text);
      if (params) {
        auto again = kardo::config::StorageParameters::deserialize(params->to_text());
        if (!again || !(*again == *params)) mismatch();
        // The stored form must be exactly four bytes longer than the text.
        if (kardo::config::conf_bytes(*params).size() != params->to_text().size() + 4) mismatch();
      }
      break;
    }
    case 4:
      round_trip<kardo::node::Node>(input, [](ser::In& in) { return kardo::node::Node::deserialize(in); });
      break;
    case 5:
      round_trip<kardo::Link>(input, [](ser::In& in) { return kardo::Link::deserialize(in); });
      break;
    case 6:
      round_trip<kardo::meta::Meta>(input, [](ser::In& in) { return kardo::meta::Meta::deserialize(in); });
      break;
    case 7:
      round_trip<kardo::pagecache::snapshot::Snapshot>(
          input, [](ser::In& in) { return kardo::pagecache::snapshot::Snapshot::deserialize(in); });
      break;
    case 8:
      round_trip<Header>(input, [](ser::In& in) -> kardo::Result<Header> {
        auto h = kardo::pagecache::logger::MessageHeader::deserialize(in);
        if (!h) return std::unexpected(h.error());
        return Header{*h};
      });
      break;
  }
  // Refused input returns zero as well, so libFuzzer may still keep it in the corpus when it
  // reaches new code.
  return 0;
}
