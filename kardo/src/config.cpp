// Settings record, validation, derived paths and temporary databases.
#include "kardo/config.hpp"

#include <unistd.h>

#include <chrono>

#include <registro/registro.hpp>

#include "kardo/metrics.hpp"

namespace kardo::config {
namespace {

constexpr const char* kTarget = "kardo::config";
// Relaxed increments are enough, since only the distinctness of the numbers matters and no other
// memory is published through it.
std::atomic<std::uint64_t> g_tmp_counter{0};
__extension__ typedef unsigned __int128 u128;

// std::to_string has no 128-bit overload. Digits come out lowest first and go in at the front: 507
// grows as "7", "07", "507". Zero needs its own case, as the loop would leave the text empty.
std::string u128_decimal(u128 v) {
  if (v == 0) return "0";
  std::string out;
  while (v != 0) {
    out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return out;
}

// Major and minor numbers of a version text such as "0.34.7".
std::pair<std::size_t, std::size_t> parse_engine_version(std::string_view text) {
  // The second dot ends the scan, so "0.34.7" gives {0, 34}. Characters are not checked: the text
  // must hold only digits and dots up to that point.
  std::size_t parts[2] = {0, 0};
  std::size_t i = 0;
  for (char c : text) {
    if (c == '.') {
      if (++i == 2) break;
    } else {
      parts[i] = parts[i] * 10 + static_cast<std::size_t>(c - '0');
    }
  }
  return {parts[0], parts[1]};
}

// Builds a name that differs between calls, processes and moments: time in the high bits, process
// id from bit 16, counter at the bottom. With 1 nanosecond, pid 2 and counter 3 the number is 2^48
// + 131072 + 3. A 63-bit time shifted by 48 still fits in 128 bits.
Path make_tmp_path() {
  std::error_code ec;
  Path dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  // A clock before the epoch reads as 0; any number will do for the name.
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  u128 n = nanos > 0 ? static_cast<u128>(nanos) : 0;
  u128 v = (n << 48) + (static_cast<u128>(::getpid()) << 16) +
                        g_tmp_counter.fetch_add(1, std::memory_order_relaxed);
  return dir / ("pagecache.tmp." + u128_decimal(v));
}

const char* bool_text(bool v) { return v ? "true" : "false"; }

std::string opt_debug(const std::optional<std::uint64_t>& v) {
  return v ? "Some(" + std::to_string(*v) + ")" : std::string("None");
}

}  // namespace

// --- error cell ----------------------------------------------------------------------

ErrorCell::~ErrorCell() { delete cell_.load(std::memory_order_acquire); }

// The first load lets the usual case without an error skip the mutex. The second is needed because
// reset may have freed the error in between; the copy is made while the mutex keeps reset out.
Result<void> ErrorCell::get() const {
  if (cell_.load(std::memory_order_acquire) == nullptr) return {};
  std::lock_guard lock(copy_mu_);
  Error* e = cell_.load(std::memory_order_acquire);
  if (e == nullptr) return {};
  return std::unexpected(*e);
}

// The first error wins: the exchange succeeds only on an empty cell, and a later error is deleted
// unseen. No mutex is needed, because this never frees an error that get could be copying.
void ErrorCell::set(Error error) {
  auto* fresh = new Error(std::move(error));
  Error* expected = nullptr;
  if (!cell_.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) delete fresh;
}

// Taking the mutex waits for a get that is still copying. Deleting null does nothing, so resetting
// an empty cell is fine, and afterwards set can store again.
void ErrorCell::reset() {
  std::lock_guard lock(copy_mu_);
  delete cell_.exchange(nullptr, std::memory_order_acq_rel);
}

// --- settings record -------------------------------------------------------------------

Inner::Inner() : version(parse_engine_version(kEngineVersion)), tmp_path(make_tmp_path()) {}

// Fields are listed by hand, so a new one must be added here or copies silently get its default.
// tmp_path is copied, not generated again, so that a copy still points at the same temporary
// directory.
Inner::Inner(const Inner& o)
    : cache_capacity(o.cache_capacity),
      flush_every_ms(o.flush_every_ms),
      segment_size(o.segment_size),
      path(o.path),
      create_new(o.create_new),
      mode(o.mode),
      temporary(o.temporary),
      use_compression(o.use_compression),
      compression_factor(o.compression_factor),
      print_profile_on_drop(o.print_profile_on_drop),
      idgen_persist_interval(o.idgen_persist_interval),
      leaf_split_entries(o.leaf_split_entries),
      leaf_split_bytes(o.leaf_split_bytes),
      leaf_merge_entries(o.leaf_merge_entries),
      leaf_merge_bytes(o.leaf_merge_bytes),
      version(o.version),
      tmp_path(o.tmp_path),
      global_error(o.global_error) {}

// With temporary set, the whole directory from get_path is deleted, even one chosen explicitly. A
// failed removal is ignored, as a destructor has no way to report it.
Inner::~Inner() {
  if (print_profile_on_drop) (void)metrics::M.get();
  if (temporary) {
    Path dir = get_path();
    REGISTRO_DEBUG(kTarget, " removing temporary storage file {}", io::debug_str(dir.string()));
    (void)fs::vfs().remove_dir_all(dir);
  }
}

// The generated directory replaces only the default path; a temporary database with a path of its
// own keeps it.
Path Inner::get_path() const {
  if (temporary && path == Path("default.kardo")) return tmp_path;
  return path;
}

Path Inner::blob_path(std::int64_t lsn) const { return get_path() / "blobs" / std::to_string(lsn); }

// Rounds down to the start of the segment: with a segment_size of 512, lsn 1300 gives 1300 - 276 =
// 1024. Negative values round towards zero, and segment_size must not be 0, which validate
// ensures.
std::int64_t Inner::normalize(std::int64_t lsn) const {
  return lsn - lsn % static_cast<std::int64_t>(segment_size);
}

std::string Inner::debug() const {
  // The result tests true when there is no error, so a true err prints as Ok(()).
  auto err = global_error->get();
  std::string cell = err ? std::string("Ok(())") : "Err(" + err.error().debug() + ")";
  return "Inner { cache_capacity: " + std::to_string(cache_capacity) +
         ", flush_every_ms: " + opt_debug(flush_every_ms) +
         ", segment_size: " + std::to_string(segment_size) +
         ", path: " + io::debug_str(path.string()) + ", create_new: " + bool_text(create_new) +
         ", mode: " + (mode == Mode::LowSpace ? "LowSpace" : "HighThroughput") +
         ", temporary: " + bool_text(temporary) +
         ", use_compression: " + bool_text(use_compression) +
         ", compression_factor: " + std::to_string(compression_factor) +
         ", print_profile_on_drop: " + bool_text(print_profile_on_drop) +
         ", idgen_persist_interval: " + std::to_string(idgen_persist_interval) +
         ", version: (" + std::to_string(version.first) + ", " + std::to_string(version.second) +
         "), tmp_path: " + io::debug_str(tmp_path.string()) + ", global_error: " + cell + " }";
}

// --- handle and setters ------------------------------------------------------------------

Config::Config() : inner_(arc::Arc<Inner>::make()) {}

// A shared record only gets an error logged; the change still goes ahead on the record that
// make_mut returns.
Inner& Config::mutate() {
  if (inner_.strong_count() != 1) {
    registro::error(kTarget,
                    "config has already been used to start the system and probably should not "
                    "be mutated");
  }
  return inner_.make_mut();
}

// The setters work on an expiring handle and pass it on, so calls can be chained. They accept any
// value: limits are checked later, in validate.
#define KARDO_SETTER(NAME, TYPE)            \
  Config Config::NAME(TYPE v) && {          \
    mutate().NAME = v;                      \
    return std::move(*this);                \
  }
KARDO_SETTER(cache_capacity, std::uint64_t)
KARDO_SETTER(flush_every_ms, std::optional<std::uint64_t>)
KARDO_SETTER(segment_size, std::size_t)
KARDO_SETTER(create_new, bool)
KARDO_SETTER(mode, Mode)
KARDO_SETTER(temporary, bool)
KARDO_SETTER(use_compression, bool)
KARDO_SETTER(compression_factor, std::int32_t)
KARDO_SETTER(print_profile_on_drop, bool)
KARDO_SETTER(idgen_persist_interval, std::uint64_t)
KARDO_SETTER(leaf_split_entries, std::size_t)
KARDO_SETTER(leaf_split_bytes, std::size_t)
KARDO_SETTER(leaf_merge_entries, std::size_t)
KARDO_SETTER(leaf_merge_bytes, std::size_t)
#undef KARDO_SETTER

Config Config::path(Path v) && {
  // Stricter than the macro setters: a shared record ends in fatal instead of a log line.
  Inner* inner = inner_.get_mut();
  if (inner == nullptr) fatal("Config::path called on a settings record that is shared");
  inner->path = std::move(v);
  return std::move(*this);
}

// Reports the first broken rule only, in the order below.
Result<void> Config::validate() const {
  const Inner& c = *inner_;
  auto fail = [](const char* text) -> Result<void> {
    return std::unexpected(Error::unsupported(text));
  };
  // Zero is tested apart because 0 & (0 - 1) is 0 and would pass as a power of 2. For 512 the mask
  // gives 0; for 768 it gives 512 and fails.
  if (c.segment_size == 0 || (c.segment_size & (c.segment_size - 1)) != 0) {
    return fail("segment_size should be a power of 2");
  }
  if (c.segment_size < 256) {
    return fail("segment_size should be hundreds of kb at minimum, and we won't start if below 256");
  }
  if (c.segment_size > 16 * 1024 * 1024) return fail("segment_size should be <= 16mb");
  // Compression is refused outright, yet the factor below must be in range even while it is off.
  if (c.use_compression) return fail("the 'compression' feature must be enabled");
  if (c.compression_factor < 1) return fail("compression_factor must be >= 1");
  if (c.compression_factor > 22) return fail("compression_factor must be <= 22");
  if (c.idgen_persist_interval == 0) return fail("idgen_persist_interval must be above 0");
  // Halves of a split must stay clear of merging, or writes would split and merge a leaf
  // back and forth.
  if (c.leaf_split_entries < 2 * c.leaf_merge_entries || c.leaf_merge_entries == 0) {
    return fail("leaf_split_entries must be at least twice leaf_merge_entries, which must be above 0");
  }
  // With leaf_merge_bytes at 1000, a split size of 2000 passes and 1999 fails. Unlike the entry
  // count, the merge size may be 0 here.
  if (c.leaf_split_bytes < 2 * c.leaf_merge_bytes) {
    return fail("leaf_split_bytes must be at least twice leaf_merge_bytes");
  }
  return {};
}

// Validation comes first so that refused settings create no directory or file.
Result<RunningConfig> build(const Config& config) {
  if (auto ok = config.validate(); !ok) return std::unexpected(std::move(ok.error()));
  auto file = config.open_file();
  if (!file) return std::unexpected(std::move(file.error()));
  return RunningConfig{config, SharedFile::make(std::move(*file))};
}

}  // namespace kardo::config
