// Snapshot records and snapshot files.
//
// Sections: page state record, snapshot record, resume coordinates, file names and
// listing, reading the newest file, writing a file.

#include "kardo/snapshot.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include <sys/mman.h>

#include <fmt/format.h>
#include <registro/registro.hpp>

#include "kardo/crc.hpp"
#include "kardo/fatal.hpp"
#include "kardo/parallel_io.hpp"

namespace kardo::pagecache::snapshot {
namespace {

constexpr const char* kTarget = "kardo::pagecache::snapshot";
std::unexpected<Error> io_err(io::IoError e) { return std::unexpected(Error::io(std::move(e))); }

// The stored form of an Uninitialized entry.
constexpr Lsn kUninitLsn = -1;
const disk_pointer::DiskPtr kUninitPtr = disk_pointer::DiskPtr::new_inline(0);

// Maps in the pages of a large buffer about to be written whole, in one call instead of
// a fault per page (a snapshot of a million entries is megabytes of fresh memory).
// Only a hint: where the kernel cannot, the pages come one fault at a time as before.
void prefault(void* data, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  constexpr std::uintptr_t kPage = 4096;
  if (bytes < 16 * kPage) return;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kPage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
  (void)data;
  (void)bytes;
#endif
}

std::string frag_debug(const Fragment& f) {
  return fmt::format("({}, {}, {})", f.lsn, f.ptr.debug(), f.size);
}

}  // namespace

// ---- page state ---------------------------------------------------------------------------

std::uint64_t PageState::serialized_size() const {
  if (const auto* p = std::get_if<Present>(&v)) {
    std::uint64_t n = 1 + serialization::fragment_triple_size(p->base);
    for (const Fragment& f : p->frags) n += serialization::fragment_triple_size(f);
    return n;
  }
  if (const auto* f = std::get_if<Free>(&v)) return 1 + 8 + f->ptr.serialized_size();
  return 1 + 8 + kUninitPtr.serialized_size();
}

void PageState::serialize_into(serialization::Out& buf) const {
  if (const auto* p = std::get_if<Present>(&v)) {
    if (p->frags.size() > 254) fatal("PageState::serialize_into: more than 254 delta fragments");
    serialization::write_u8(buf, static_cast<std::uint8_t>(p->frags.size() + 1));
    serialization::serialize_3tuple_ref_sequence(std::span(&p->base, 1), buf);
    serialization::serialize_3tuple_ref_sequence(p->frags, buf);
    return;
  }
  const Free stored = std::holds_alternative<Free>(v) ? std::get<Free>(v) : Free{kUninitLsn, kUninitPtr};
  serialization::write_u8(buf, 0);
  serialization::write_i64(buf, stored.lsn);
  stored.ptr.serialize_into(buf);
}

std::string PageState::debug() const {
  if (const auto* p = std::get_if<Present>(&v)) {
    std::string frags;
    for (const Fragment& f : p->frags) frags += (frags.empty() ? "" : ", ") + frag_debug(f);
    return fmt::format("Present {{ base: {}, frags: [{}] }}", frag_debug(p->base), frags);
  }
  if (const auto* f = std::get_if<Free>(&v)) return fmt::format("Free({}, {})", f->lsn, f->ptr.debug());
  return "Uninitialized";
}

// ---- flat page states ----------------------------------------------------------------------

namespace {
// Fills reserved fragment room; never read as a fragment.
const Fragment kNoFragment{0, disk_pointer::DiskPtr::new_inline(0), 0};
}  // namespace

PageStates& PageStates::operator=(const std::vector<PageState>& states) {
  entries_.clear();
  frags_.clear();
  for (const PageState& st : states) push_back(st);
  return *this;
}

PageState PageStates::operator[](std::size_t pid) const {
  const std::span<const Fragment> f = fragments(pid);
  switch (kind(pid)) {
    case Kind::Present:
      return PageState{PageState::Present{f[0], std::vector<Fragment>(f.begin() + 1, f.end())}};
    case Kind::Free:
      return PageState{PageState::Free{f[0].lsn, f[0].ptr}};
    case Kind::Uninitialized:
      break;
  }
  return PageState{};
}

void PageStates::reserve(std::size_t pages, std::size_t fragments) {
  entries_.reserve(pages);
  frags_.reserve(fragments);
}

void PageStates::push_back(const PageState& state) {
  entries_.emplace_back();
  set(entries_.size() - 1, state);
}

void PageStates::resize(std::size_t pages) { entries_.resize(pages); }

void PageStates::assign(std::size_t pages, const PageState& state) {
  entries_.clear();
  frags_.clear();
  for (std::size_t i = 0; i < pages; ++i) push_back(state);
}

void PageStates::set(std::size_t pid, const PageState& state) {
  if (const auto* p = std::get_if<PageState::Present>(&state.v)) {
    set_present(pid, p->base);
    for (const Fragment& f : p->frags) append_delta(pid, f);
  } else if (const auto* f = std::get_if<PageState::Free>(&state.v)) {
    set_free(pid, f->lsn, f->ptr);
  } else {
    entries_[pid].kind = Kind::Uninitialized;
    entries_[pid].count = 0;
  }
}

void PageStates::make_room(std::size_t pid, std::size_t need) {
  Entry& e = entries_[pid];
  if (need <= e.room) return;
  if (e.room == 0 && need == 1) {
    // A page's first fragment (every page of a snapshot being read): one slot at the end.
    e.first = frags_.size();
    frags_.push_back(kNoFragment);
    e.room = 1;
    return;
  }
  if (e.first + e.room == frags_.size() && e.room > 0) {
    // The last fragments of the array: grow in place.
    frags_.resize(e.first + need, kNoFragment);
    e.room = static_cast<std::uint16_t>(need);
    return;
  }
  // Moved to the end with room to spare, so that a page that keeps gaining deltas
  // between other pages' changes is not moved at every one. The room a page leaves is
  // dead; when the array has grown to twice what was live at the last count, the live
  // fragments are packed (recovery over a long log would otherwise touch hundreds of
  // megabytes of dead room).
  if (e.count > 0 && frags_.size() >= pack_at_) {
    pack();
    return make_room(pid, need);
  }
  const std::size_t room = std::min<std::size_t>(std::max<std::size_t>(need, 2 * e.count), 255);
  const std::size_t first = frags_.size();
  frags_.resize(first + std::max(room, need), kNoFragment);
  std::copy(frags_.begin() + static_cast<std::ptrdiff_t>(e.first),
            frags_.begin() + static_cast<std::ptrdiff_t>(e.first + e.count),
            frags_.begin() + static_cast<std::ptrdiff_t>(first));
  e.first = first;
  e.room = static_cast<std::uint16_t>(std::max(room, need));
}

void PageStates::pack() {
  // In place, in the order the pages' fragments lie: the array keeps its memory (a new
  // one would be fresh memory at every pack, which costs more to touch than the move).
  std::vector<std::size_t> order;
  for (std::size_t pid = 0; pid < entries_.size(); ++pid) {
    if (entries_[pid].count > 0) order.push_back(pid);
  }
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return entries_[a].first < entries_[b].first; });
  std::size_t to = 0;
  for (std::size_t pid : order) {
    Entry& e = entries_[pid];
    const auto from = frags_.begin() + static_cast<std::ptrdiff_t>(e.first);
    std::copy(from, from + e.count, frags_.begin() + static_cast<std::ptrdiff_t>(to));
    e.first = to;
    e.room = e.count;
    to += e.count;
  }
  // Entries that hold no fragment keep no room.
  for (Entry& e : entries_) {
    if (e.count == 0) e.room = 0, e.first = 0;
  }
  frags_.resize(to, kNoFragment);
  pack_at_ = std::max<std::size_t>(2 * to, kMinPackAt);
}

void PageStates::set_present(std::size_t pid, const Fragment& base) {
  make_room(pid, 1);
  Entry& e = entries_[pid];
  frags_[e.first] = base;
  e.count = 1;
  e.kind = Kind::Present;
}

void PageStates::append_delta(std::size_t pid, const Fragment& delta) {
  if (entries_[pid].kind != Kind::Present) fatal("PageStates::append_delta: page is not present");
  make_room(pid, entries_[pid].count + 1u);
  Entry& e = entries_[pid];
  frags_[e.first + e.count] = delta;
  ++e.count;
}

void PageStates::set_free(std::size_t pid, Lsn lsn, const disk_pointer::DiskPtr& ptr) {
  make_room(pid, 1);
  Entry& e = entries_[pid];
  frags_[e.first] = Fragment{lsn, ptr, 0};
  e.count = 1;
  e.kind = Kind::Free;
}

namespace {
bool same_page(const PageStates& a, std::size_t i, const PageStates& b, std::size_t j) {
  if (a.kind(i) != b.kind(j)) return false;
  const auto fa = a.fragments(i);
  const auto fb = b.fragments(j);
  if (a.kind(i) == PageStates::Kind::Free) return fa[0].lsn == fb[0].lsn && fa[0].ptr == fb[0].ptr;
  return std::equal(fa.begin(), fa.end(), fb.begin(), fb.end());
}
}  // namespace

bool operator==(const PageStates& a, const PageStates& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!same_page(a, i, b, i)) return false;
  }
  return true;
}

bool operator==(const PageStates& a, const std::vector<PageState>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

// ---- snapshot record ---------------------------------------------------------------------------

std::uint64_t Snapshot::serialized_size() const {
  std::uint64_t n = 8 + serialization::opt_u64_size(active_segment);
  for (std::size_t pid = 0; pid < pt.size(); ++pid) {
    const auto f = pt.fragments(pid);
    switch (pt.kind(pid)) {
      case PageStates::Kind::Present:
        n += 1;
        for (const Fragment& x : f) n += serialization::fragment_triple_size(x);
        break;
      case PageStates::Kind::Free:
        n += 1 + 8 + f[0].ptr.serialized_size();
        break;
      case PageStates::Kind::Uninitialized:
        n += 1 + 8 + kUninitPtr.serialized_size();
        break;
    }
  }
  return n;
}

void Snapshot::serialize_into(serialization::Out& buf) const {
  serialization::write_opt_i64(buf, stable_lsn);
  serialization::write_opt_u64(buf, active_segment);
  for (std::size_t pid = 0; pid < pt.size(); ++pid) {
    const auto f = pt.fragments(pid);
    switch (pt.kind(pid)) {
      case PageStates::Kind::Present:
        if (f.size() > 255) fatal("PageState::serialize_into: more than 254 delta fragments");
        serialization::write_u8(buf, static_cast<std::uint8_t>(f.size()));
        serialization::serialize_3tuple_ref_sequence(f, buf);
        break;
      case PageStates::Kind::Free:
        serialization::write_u8(buf, 0);
        serialization::write_i64(buf, f[0].lsn);
        f[0].ptr.serialize_into(buf);
        break;
      case PageStates::Kind::Uninitialized:
        serialization::write_u8(buf, 0);
        serialization::write_i64(buf, kUninitLsn);
        kUninitPtr.serialize_into(buf);
        break;
    }
  }
}

namespace {
// The page records of a snapshot, read from raw bytes: a record's fixed-size fields are
// loaded whole and its varints decoded inline, with no result value per field (the
// field-by-field readers made decoding most of an open with nothing to replay). Reads
// exactly what `PageState::serialize_into` writes and fails where the field readers
// of `serialization` fail.
class RecordReader {
 public:
  explicit RecordReader(serialization::In in) : p_(in.data()), end_(in.data() + in.size()) {}

  bool empty() const { return p_ == end_; }
  std::size_t left() const { return static_cast<std::size_t>(end_ - p_); }
  std::uint8_t u8() { return *p_++; }  // callers check `empty` first

  bool i64(std::int64_t& v) {
    if (left() < 8) return false;
    std::uint64_t raw = 0;
    std::memcpy(&raw, p_, 8);
    if constexpr (std::endian::native == std::endian::big) raw = std::byteswap(raw);
    v = static_cast<std::int64_t>(raw);
    p_ += 8;
    return true;
  }

  // The layout of `serialization::read_varint`.
  bool varint(std::uint64_t& v) {
    if (empty()) return false;
    const std::uint8_t b = *p_;
    if (b <= 240) {
      v = b;
      ++p_;
      return true;
    }
    if (b <= 248) {
      if (left() < 2) return false;
      v = 240 + 256 * std::uint64_t(b - 241) + p_[1];
      p_ += 2;
      return true;
    }
    if (b == 249) {
      if (left() < 3) return false;
      v = 2288 + 256 * std::uint64_t(p_[1]) + p_[2];
      p_ += 3;
      return true;
    }
    const std::size_t n = b - 247u;  // 3..8 value bytes
    if (left() < n + 1) return false;
    v = 0;
    if (left() >= 9) {
      std::memcpy(&v, p_ + 1, 8);
      if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
      if (n < 8) v &= (std::uint64_t{1} << (8 * n)) - 1;
    } else {
      for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t{p_[1 + i]} << (8 * i);
    }
    p_ += n + 1;
    return true;
  }

  // The longest fragment record: LSN, pointer tag, 9-byte varint offset, blob LSN,
  // 9-byte varint size. With at least this many bytes left, a fragment (or a free
  // page's LSN and pointer) is read without a length check per field; the reads give
  // what the checked ones give, and fail only where they fail for a wrong tag.
  static constexpr std::size_t kMaxFragment = 8 + 1 + 9 + 8 + 9;
  bool roomy() const { return left() >= kMaxFragment; }

  [[gnu::always_inline]] std::int64_t i64_fast() {
    std::uint64_t raw = 0;
    std::memcpy(&raw, p_, 8);
    if constexpr (std::endian::native == std::endian::big) raw = std::byteswap(raw);
    p_ += 8;
    return static_cast<std::int64_t>(raw);
  }
  [[gnu::always_inline]] std::uint64_t varint_fast() {
    const std::uint8_t b = *p_;
    if (b <= 240) {
      ++p_;
      return b;
    }
    if (b <= 248) {
      const std::uint64_t v = 240 + 256 * std::uint64_t(b - 241) + p_[1];
      p_ += 2;
      return v;
    }
    if (b == 249) {
      const std::uint64_t v = 2288 + 256 * std::uint64_t(p_[1]) + p_[2];
      p_ += 3;
      return v;
    }
    const std::size_t n = b - 247u;  // 3..8 value bytes, all within reach (9 bytes)
    std::uint64_t v = 0;
    std::memcpy(&v, p_ + 1, 8);
    if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
    if (n < 8) v &= (std::uint64_t{1} << (8 * n)) - 1;
    p_ += n + 1;
    return v;
  }
  [[gnu::always_inline]] bool disk_ptr_fast(disk_pointer::DiskPtr& ptr) {
    const std::uint8_t tag = *p_;
    if (tag > 1) return false;
    ++p_;
    const std::uint64_t offset = varint_fast();
    if (tag == 0) {
      ptr = disk_pointer::DiskPtr::new_inline(offset);
    } else {
      ptr = disk_pointer::DiskPtr::new_blob(offset, i64_fast());
    }
    return true;
  }
  [[gnu::always_inline]] bool fragment_fast(Fragment& f) {
    f.lsn = i64_fast();
    if (!disk_ptr_fast(f.ptr)) return false;
    f.size = varint_fast();
    return true;
  }
  [[gnu::always_inline]] void skip_varint_fast() {
    const std::uint8_t b = *p_;
    p_ += b <= 240 ? 1 : b <= 248 ? 2 : b == 249 ? 3 : b - 246u;
  }
  [[gnu::always_inline]] bool skip_disk_ptr_fast() {
    const std::uint8_t tag = *p_;
    if (tag > 1) return false;
    ++p_;
    skip_varint_fast();
    if (tag == 1) p_ += 8;
    return true;
  }

  // Steps over a varint, a disk pointer, `n` bytes: false when the bytes end first (or,
  // for a disk pointer, the tag is not one).
  bool skip_varint() {
    if (empty()) return false;
    const std::uint8_t b = *p_;
    const std::size_t n = b <= 240 ? 1 : b <= 248 ? 2 : b == 249 ? 3 : b - 246u;
    return skip(n);
  }
  bool skip_disk_ptr() {
    if (left() < 2 || *p_ > 1) return false;
    const bool blob = *p_++ == 1;
    return skip_varint() && (!blob || skip(8));
  }
  bool skip(std::size_t n) {
    if (left() < n) return false;
    p_ += n;
    return true;
  }

  // The layout of `serialization::read_disk_ptr`.
  bool disk_ptr(disk_pointer::DiskPtr& ptr) {
    if (left() < 2 || *p_ > 1) return false;
    const bool blob = *p_++ == 1;
    std::uint64_t offset = 0;
    if (!varint(offset)) return false;
    if (!blob) {
      ptr = disk_pointer::DiskPtr::new_inline(offset);
      return true;
    }
    std::int64_t lsn = 0;
    if (!i64(lsn)) return false;
    ptr = disk_pointer::DiskPtr::new_blob(offset, lsn);
    return true;
  }

  // The layout of `serialization::read_fragment_triple`.
  bool fragment(Fragment& f) { return i64(f.lsn) && disk_ptr(f.ptr) && varint(f.size); }

  // Pages and fragments the records hold, by their tags and lengths alone, so that the
  // arrays are sized once; a damaged record ends the count (the read then reports it).
  std::pair<std::size_t, std::size_t> count() const {
    RecordReader r = *this;
    std::size_t pages = 0, fragments = 0;
    while (!r.empty()) {
      const std::uint8_t tag = r.u8();
      ++pages;
      if (tag == 0) {
        if (r.roomy()) {
          r.p_ += 8;
          if (!r.skip_disk_ptr_fast()) break;
        } else if (!r.skip(8) || !r.skip_disk_ptr()) {
          break;
        }
        ++fragments;
        continue;
      }
      for (unsigned i = 0; i < tag && !r.empty(); ++i) {
        if (r.roomy()) {
          r.p_ += 8;
          if (!r.skip_disk_ptr_fast()) return {pages, fragments};
          r.skip_varint_fast();
        } else if (!r.skip(8) || !r.skip_disk_ptr() || !r.skip_varint()) {
          return {pages, fragments};
        }
        ++fragments;
      }
    }
    return {pages, fragments};
  }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
};
}  // namespace

Result<Snapshot> Snapshot::deserialize(serialization::In& buf) {
  if (buf.size() < 8) return corruption();
  Snapshot s;
  auto stable = serialization::read_opt_i64(buf);
  if (!stable) return std::unexpected(std::move(stable.error()));
  s.stable_lsn = *stable;
  auto active = serialization::read_opt_u64(buf);
  if (!active) return std::unexpected(std::move(active.error()));
  s.active_segment = *active;
  // Read straight into the flat table, one record a page in the layout `PageState`
  // writes, a page's fragments appended side by side, into arrays sized by a first pass
  // that only counts the records.
  RecordReader r(buf);
  const auto [pages, fragments] = r.count();
  std::vector<PageStates::Entry>& entries = s.pt.entries_;
  std::vector<Fragment>& frags = s.pt.frags_;
  entries.reserve(pages);
  frags.reserve(fragments);
  prefault(entries.data(), pages * sizeof(PageStates::Entry));
  prefault(frags.data(), fragments * sizeof(Fragment));
  while (!r.empty()) {
    const std::uint8_t tag = r.u8();
    PageStates::Entry e;
    e.first = frags.size();
    Fragment f{0, kNoFragment.ptr, 0};
    if (tag == 0) {
      if (r.roomy()) {
        f.lsn = r.i64_fast();
        if (!r.disk_ptr_fast(f.ptr)) return corruption();
      } else if (!r.i64(f.lsn) || !r.disk_ptr(f.ptr)) {
        return corruption();
      }
      if (!(f.lsn == kUninitLsn && f.ptr == kUninitPtr)) {
        frags.push_back(f);
        e.kind = PageStates::Kind::Free;
        e.count = e.room = 1;
      } else {
        e.first = 0;
      }
      entries.push_back(e);
      continue;
    }
    e.kind = PageStates::Kind::Present;
    for (unsigned i = 0; i < tag && (i == 0 || !r.empty()); ++i) {
      if (!(r.roomy() ? r.fragment_fast(f) : r.fragment(f))) return corruption();
      frags.push_back(f);
      ++e.count;
    }
    e.room = e.count;
    entries.push_back(e);
  }
  buf = buf.subspan(buf.size());
  return s;
}

std::string Snapshot::debug() const {
  std::string pages;
  for (std::size_t pid = 0; pid < pt.size(); ++pid) pages += (pages.empty() ? "" : ", ") + pt[pid].debug();
  return fmt::format("Snapshot {{ stable_lsn: {}, active_segment: {}, pt: [{}] }}",
                     stable_lsn ? fmt::format("Some({})", *stable_lsn) : "None",
                     active_segment ? fmt::format("Some({})", *active_segment) : "None", pages);
}

// ---- resume coordinates ------------------------------------------------------------------------

std::pair<std::optional<LogOffset>, std::optional<Lsn>> Snapshot::recovered_coords(
    std::uint64_t segment_size) const {
  if (!stable_lsn) return {std::nullopt, std::nullopt};
  const auto s = static_cast<Lsn>(segment_size);
  if (active_segment) {
    return {*active_segment + static_cast<LogOffset>(*stable_lsn % s), *stable_lsn};
  }
  Lsn next = *stable_lsn;
  if (next % s != 0) next = (next / s + 1) * s;
  return {std::nullopt, next};
}

// ---- file names and listing --------------------------------------------------------------------

std::string snapshot_file_name(std::optional<Lsn> stable_lsn) {
  return fmt::format("snap.{:016X}", static_cast<std::uint64_t>(stable_lsn.value_or(0)));
}

Result<std::vector<fs::Path>> get_snapshot_files(const config::RunningConfig& config) {
  fs::Path dir = config->get_path();
  if (dir.is_relative()) {
    std::error_code ec;
    const fs::Path cwd = std::filesystem::current_path(ec);
    if (ec) return io_err(io::IoError::from_errno(ec.value()));
    dir = cwd / dir;
  }
  auto exists = fs::vfs().exists(dir);
  if (!exists || !*exists) {
    if (auto c = fs::vfs().create_dir_all(dir); !c) return io_err(c.error());
  }
  auto names = fs::vfs().read_dir(dir);
  if (!names) return io_err(names.error());
  std::vector<fs::Path> out;
  for (const std::string& name : *names) {
    if (name.rfind("snap.", 0) != 0) continue;
    if (name.size() >= 11 && name.compare(name.size() - 11, 11, ".generating") == 0) continue;
    out.push_back(dir / name);
  }
  return out;
}

// ---- reading -------------------------------------------------------------------------------------

Result<std::optional<Snapshot>> read_newest_snapshot(const config::RunningConfig& config) {
  auto files = get_snapshot_files(config);
  if (!files) return std::unexpected(std::move(files.error()));
  if (files->empty()) {
    REGISTRO_DEBUG(kTarget, "no previous snapshot found");
    return std::optional<Snapshot>{};
  }
  std::stable_sort(files->begin(), files->end());
  const fs::Path& newest = files->back();

  auto file = fs::vfs().open(newest, {.read = true});
  if (!file) return io_err(file.error());
  auto len = (*file)->len();
  if (!len) return io_err(len.error());
  // Not zero-filled first: every byte is read over.
  const std::size_t file_len = static_cast<std::size_t>(*len);
  std::unique_ptr<std::uint8_t[]> storage(new std::uint8_t[file_len == 0 ? 1 : file_len]);
  const std::span<std::uint8_t> bytes(storage.get(), file_len);
  prefault(bytes.data(), bytes.size());
  if (auto r = parallel_io::pread_exact(**file, bytes, 0); !r) return io_err(r.error());

  if (bytes.size() < 13) {
    registro::warn(kTarget, "empty/corrupt snapshot file found");
    return corruption();
  }
  const std::size_t n = bytes.size() - 12;
  const std::uint8_t* c = bytes.data() + bytes.size() - 4;
  const std::uint32_t stored = static_cast<std::uint32_t>(c[0]) | static_cast<std::uint32_t>(c[1]) << 8 |
                               static_cast<std::uint32_t>(c[2]) << 16 |
                               static_cast<std::uint32_t>(c[3]) << 24;
  if (kardo::crc32(Bytes(bytes.data(), n)) != stored) {
    registro::warn(kTarget, "corrupt snapshot file found, crc does not match expected");
    return corruption();
  }
  serialization::In in(bytes.data(), n);
  auto snap = Snapshot::deserialize(in);
  if (!snap) return std::unexpected(std::move(snap.error()));
  return std::optional<Snapshot>(std::move(*snap));
}

// ---- writing -------------------------------------------------------------------------------------

Result<void> write_snapshot(const Snapshot& snapshot, const config::RunningConfig& config) {
  REGISTRO_TRACE(kTarget, "writing snapshot {}", snapshot.debug());
  std::vector<std::uint8_t> bytes = serialization::serialize(snapshot);
  const std::uint32_t crc = kardo::crc32(bytes);
  const std::uint64_t n = bytes.size();
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));

  const fs::Path dir = config->get_path();
  const fs::Path path = dir / snapshot_file_name(snapshot.stable_lsn);
  fs::Path tmp = path;
  tmp += ".generating";

  if (auto c = fs::vfs().create_dir_all(dir); !c) return io_err(c.error());
  {
    // Truncated: a leftover temporary file of the same name must not leave stale bytes
    // behind the new content.
    auto file = fs::vfs().open(tmp, {.write = true, .create = true, .truncate = true});
    if (!file) return io_err(file.error());
    if (auto w = parallel_io::pwrite_all(**file, bytes, 0); !w) return io_err(w.error());
    if (auto s = (*file)->sync_all(); !s) return io_err(s.error());
  }
  REGISTRO_TRACE(kTarget, "wrote snapshot to {}", tmp.string());
  if (auto r = fs::vfs().rename(tmp, path); !r) return io_err(r.error());
  // The rename must be durable before the older snapshots go: otherwise a crash could
  // leave a directory with neither the old nor the new snapshot.
  if (auto s = fs::vfs().sync_dir(dir); !s) return io_err(s.error());
  REGISTRO_TRACE(kTarget, "renamed snapshot to {}", path.string());

  auto files = get_snapshot_files(config);
  if (!files) return std::unexpected(std::move(files.error()));
  const std::string own = path.filename().string();
  for (const fs::Path& f : *files) {
    if (f.filename().string() == own) continue;
    REGISTRO_DEBUG(kTarget, "removing old snapshot file {}", io::debug_str(f.string()));
    if (auto r = fs::vfs().remove_file(f); !r) {
      registro::warn(kTarget, "failed to remove old snapshot file, maybe snapshot race? {}",
                     r.error().display());
    }
  }
  return {};
}

}  // namespace kardo::pagecache::snapshot
