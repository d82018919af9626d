#pragma once
// kardo::pagecache::snapshot — the page table reduced to one record per page (where each
// page's fragments lie in the log, or which message freed it), how far the log was
// applied and where writing resumes; and the snapshot files "snap.{:016X}" that hold it.
//
// File: the record, its length as u64 LE, then CRC-32 (LE) of the record. Written to a
// truncated temporary "<name>.generating", synced, renamed, then the directory is
// synced before older snapshot files are removed, so a crash leaves either the old or
// the new file under a final name, never a partial one.
//
// Used only on the thread that starts the page cache (recovery), before other threads.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kardo/config.hpp"
#include "kardo/log_format.hpp"
#include "kardo/serialization.hpp"

namespace kardo::pagecache::snapshot {

// (LSN of the message, where it lies, its size on disk).
using Fragment = serialization::FragmentTriple;

struct PageState {
  struct Present {
    Fragment base;
    std::vector<Fragment> frags;  // at most 254, LSNs increasing
    friend bool operator==(const Present&, const Present&) = default;
  };
  struct Free {
    Lsn lsn = 0;
    disk_pointer::DiskPtr ptr = disk_pointer::DiskPtr::new_inline(0);
    friend bool operator==(const Free&, const Free&) = default;
  };
  struct Uninitialized {
    friend bool operator==(const Uninitialized&, const Uninitialized&) = default;
  };
  std::variant<Present, Free, Uninitialized> v{Uninitialized{}};

  bool is_present() const { return std::holds_alternative<Present>(v); }
  bool is_free() const { return std::holds_alternative<Free>(v); }
  bool is_uninitialized() const { return std::holds_alternative<Uninitialized>(v); }

  // Record: Free = 0, LSN (8 bytes), DiskPtr; Present = count (frags + 1), fragments.
  // An Uninitialized entry (a page id the log never wrote, below a written one) is
  // stored as Free(-1, Inline(0)), which no real free message can produce (a real one
  // has LSN >= 0 and lies past a segment header), and reads back as Uninitialized.
  // More than 254 delta fragments stop the program.
  std::uint64_t serialized_size() const;
  void serialize_into(serialization::Out& buf) const;
  std::string debug() const;
  friend bool operator==(const PageState&, const PageState&) = default;
};

// The page states of a snapshot, entry i for page id i, held flat: one small entry per
// page and the fragments of all pages in one array (a page's fragments side by side,
// base first), so that a snapshot of many pages is read, kept and walked without an
// allocation per page. Reads give `PageState` values; changes go through the setters.
class PageStates {
 public:
  enum class Kind : std::uint8_t { Uninitialized, Present, Free };

  PageStates() = default;
  PageStates& operator=(const std::vector<PageState>& states);

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  Kind kind(std::size_t pid) const { return entries_[pid].kind; }
  bool is_present(std::size_t pid) const { return kind(pid) == Kind::Present; }
  // Present: the base, then the delta fragments in log order; Free: one fragment with the
  // free message's LSN and pointer (size 0); Uninitialized: none.
  std::span<const Fragment> fragments(std::size_t pid) const {
    const Entry& e = entries_[pid];
    return {frags_.data() + e.first, e.count};
  }
  PageState operator[](std::size_t pid) const;
  PageState back() const { return (*this)[size() - 1]; }

  // Room for `pages` entries and `fragments` fragments.
  void reserve(std::size_t pages, std::size_t fragments);
  void push_back(const PageState& state);
  void resize(std::size_t pages);  // new entries are Uninitialized
  void pop_back() { entries_.pop_back(); }
  void assign(std::size_t pages, const PageState& state);
  void set(std::size_t pid, const PageState& state);
  // The page becomes Present with `base` and no delta fragments.
  void set_present(std::size_t pid, const Fragment& base);
  // Appends a delta fragment to a Present page (stops the program on another state).
  void append_delta(std::size_t pid, const Fragment& delta);
  void set_free(std::size_t pid, Lsn lsn, const disk_pointer::DiskPtr& ptr);

  friend bool operator==(const PageStates& a, const PageStates& b);
  friend bool operator==(const PageStates& a, const std::vector<PageState>& b);

 private:
  friend struct Snapshot;  // reads a record straight into the arrays

  struct Entry {
    std::uint64_t first = 0;  // index of the first fragment in frags_
    std::uint16_t count = 0;  // fragments in use
    std::uint16_t room = 0;   // fragments reserved at first (count <= room)
    Kind kind = Kind::Uninitialized;
  };
  // Makes room for `need` fragments of entry `pid`, keeping those in use.
  void make_room(std::size_t pid, std::size_t need);
  // Drops the room of earlier moves: every page's fragments packed in page order.
  void pack();
  static constexpr std::size_t kMinPackAt = 1 << 16;

  std::vector<Entry> entries_;
  std::vector<Fragment> frags_;
  std::size_t pack_at_ = kMinPackAt;  // frags_ size at which the next move packs first
};

struct Snapshot {
  std::optional<Lsn> stable_lsn;           // messages below it are reflected in pt
  std::optional<LogOffset> active_segment; // segment where writing resumes mid-segment
  PageStates pt;                           // entry i describes page id i

  // (offset where writing resumes, LSN of the next message): (none, none) without a
  // stable LSN; (a + stable % S, stable) with an active segment a; else (none, stable
  // rounded up to a multiple of S).
  std::pair<std::optional<LogOffset>, std::optional<Lsn>> recovered_coords(
      std::uint64_t segment_size) const;

  // Record: stable_lsn as optional i64 (8 bytes), active_segment as varint v + 1 (0 =
  // absent), then the page states to the end of the record.
  std::uint64_t serialized_size() const;
  void serialize_into(serialization::Out& buf) const;
  static Result<Snapshot> deserialize(serialization::In& buf);
  std::string debug() const;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// "snap.0000000000000064" for stable LSN 100 (0 when absent); negative LSNs print as
// their two's complement.
std::string snapshot_file_name(std::optional<Lsn> stable_lsn);

// Paths of the snapshot files in the database directory (creating it when missing), in
// listing order; ".generating" files are left out. Errors: Io.
Result<std::vector<fs::Path>> get_snapshot_files(const config::RunningConfig& config);

// The newest snapshot file (by name), or none when there is none. Only that file is
// tried: a short file or a checksum mismatch is Corruption (no location), an
// undecodable record the decoder's error; I/O failures are Io.
Result<std::optional<Snapshot>> read_newest_snapshot(const config::RunningConfig& config);

// Writes `snapshot` as its own file and removes every other snapshot file (removal
// failures are only warnings). Errors before the rename leave the old files in place.
Result<void> write_snapshot(const Snapshot& snapshot, const config::RunningConfig& config);

}  // namespace kardo::pagecache::snapshot
