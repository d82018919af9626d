#pragma once
// Blob files: one file per large log message in the database's "blobs" directory, named
// by the message's LSN in decimal. Layout: CRC-32 (little-endian, over the kind byte and
// the payload), the kind byte, then the payload. Files are created once and never
// changed, so readers need no lock.
//
// A written blob is durable before `write_blob` returns (file and "blobs" directory are
// synced, except for temporary databases), so the log message that names it can never
// become stable ahead of it.

#include <cstdint>
#include <utility>
#include <vector>

#include "kardo/config.hpp"
#include "kardo/ivec.hpp"
#include "kardo/result.hpp"

namespace kardo::pagecache::blob_io {

using Lsn = std::int64_t;

// Writes the blob for `lsn` holding `payload` (a message record, no length in front).
// Fails with Io when the file already exists or cannot be written and synced.
Result<void> write_blob(const config::Config& config, std::uint8_t kind, Lsn lsn, Bytes payload);

// Writes the blob with the record of `item` (a Node, Link, Meta, ... with the
// serialized_size/serialize_into interface) as payload.
template <class T>
Result<void> write_blob_item(const config::Config& config, std::uint8_t kind, Lsn lsn,
                             const T& item);

// (kind byte, payload) of the blob; Io when missing or short; Corruption naming
// Blob(0, lsn) when the checksum fails. The raw kind byte is returned: the log's message
// kinds convert it. The payload owns its bytes (shared, never copied on the way out).
Result<std::pair<std::uint8_t, IVec>> read_blob(Lsn lsn, const config::Config& config);

// Removes the blob; failures are only logged.
void remove_blob(Lsn lsn, const config::Config& config);

// Removes every blob whose LSN is >= `stable_lsn`; unparsable names are left alone.
Result<void> gc_blobs(const config::Config& config, Lsn stable_lsn);

}  // namespace kardo::pagecache::blob_io

#include "kardo/serialization.hpp"

template <class T>
kardo::Result<void> kardo::pagecache::blob_io::write_blob_item(const config::Config& config,
                                                               std::uint8_t kind, Lsn lsn,
                                                               const T& item) {
  const std::vector<std::uint8_t> payload = serialization::serialize(item);
  return write_blob(config, kind, lsn, payload);
}
