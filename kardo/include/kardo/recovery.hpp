#pragma once
// kardo::pagecache recovery — rebuilds at every start where each page's fragments lie:
// the newest snapshot, the usable segment headers (read on the IO pool), the intact log
// after the snapshot applied to it, the torn tail zeroed, a new snapshot written, blobs
// of lost messages removed.
//
// Only a short read at the end of the file and a format or checksum finding of a message
// count as a torn log; any other I/O error fails recovery with `Io`, and a damaged blob
// file behind an intact message with `Corruption` naming the blob, before any file is
// changed.
// Runs on the opening thread before any writer exists.
//
// Known limit: damage inside a middle segment that was cleaned and reused cannot be told
// from a segment the cleaner zeroed (both read as an unusable header or a corrupted
// message that ends the segment); telling them apart would need new metadata on disk.

#include <cstdint>
#include <map>
#include <optional>
#include <tuple>

#include "kardo/config.hpp"
#include "kardo/log_format.hpp"
#include "kardo/snapshot.hpp"

namespace kardo::pagecache::iterator {

// One page message of the log: (kind, page id, LSN, where it lies, size on disk).
using LogItem = std::tuple<LogKind, PageId, Lsn, disk_pointer::DiskPtr, std::uint64_t>;

// Walks the messages of `remaining_segments` in LSN order, yielding page messages; ends
// at `max_lsn`, a torn batch, the first unreadable segment or message (with
// `skip_corrupted`, a corrupted message ends only its segment), or when segments run
// out. After the end, `cur_lsn`, `loaded_segment` and `remaining_segments` say where it
// stopped; `io_error` holds what ended it without being a torn log: an I/O failure, or
// Corruption naming a damaged blob.
struct LogIter {
  std::optional<Lsn> max_lsn;
  std::optional<Lsn> cur_lsn;
  std::optional<BasedBuf> loaded_segment;
  config::RunningConfig config;
  std::map<Lsn, LogOffset> remaining_segments;
  bool skip_corrupted = false;
  std::optional<Error> io_error;
  // A message boundary where the walk of its segment begins instead of the segment's
  // first message (a snapshot's stable LSN: what lies before it was read by the recovery
  // that wrote the snapshot). Ignored unless it lies inside a segment the walk reads.
  std::optional<Lsn> resume_at;

  std::optional<LogItem> next();

 private:
  Result<void> read_segment();
};

}  // namespace kardo::pagecache::iterator

namespace kardo::pagecache::snapshot {

// Recovers the snapshot for `config` (see the header comment). Errors: Io, Corruption,
// the snapshot file's errors.
Result<Snapshot> read_snapshot_or_default(const config::RunningConfig& config);

// The same recovery from a given snapshot instead of the newest file: the log from
// `snap`'s stable LSN on is applied to it (messages it already reflects change nothing),
// the tail is zeroed, and a snapshot file is written when the result's stable LSN is
// above `old_stable` (the stable LSN of the newest file; absent when there is none).
// Only while no page or log write is under way. Errors: those above.
Result<Snapshot> roll_forward(const config::RunningConfig& config, Snapshot snap,
                              std::optional<Lsn> old_stable);

// The snapshot as written: trailing never-written entries trimmed (entries below a
// written page id are kept, so no later page id moves).
Snapshot trimmed(Snapshot snapshot);

}  // namespace kardo::pagecache::snapshot
