/*
 * Stores a byte string in one fixed-size value, either inline in rep_ or as a counted share of a
 * heap block, held whole (Remote) or as a window (Subslice). The shared forms use three words: the
 * form with the offset above it, the block pointer and the length. Constructors and subslice pick
 * the form, and copies and releases move the block's count. The array functions do the same for
 * many values, grouping the count updates.
 */
#include "kardo/ivec.hpp"

#include <cstring>

#include "kardo/fatal.hpp"

namespace kardo {

namespace ivec {

bool IVec::eq(Bytes a, Bytes b) {
  // memcmp must not get a null pointer even for zero bytes, and an empty span may hold one.
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

void IVec::set_inline(Bytes bytes) {
  init_inline();
  rep_[1] = static_cast<std::uint8_t>(bytes.size());
  if (!bytes.empty()) std::memcpy(rep_ + 2, bytes.data(), bytes.size());
}

// Writes the words only: it takes no share of `block` and gives back none that rep_ held before,
// so callers have to settle both.
void IVec::set_shared(Form form, std::uint8_t* block, std::uint64_t offset, std::uint64_t length) noexcept {
  const std::uint64_t w[3] = {static_cast<std::uint64_t>(form) | offset << 8, reinterpret_cast<std::uint64_t>(block),
                              length};
  std::memcpy(rep_, w, sizeof w);
}

static std::atomic<std::uint64_t>& count_of(std::uint8_t* block) {
  return *reinterpret_cast<std::atomic<std::uint64_t>*>(block);
}

IVec::IVec(Bytes bytes) {
  if (bytes.size() <= kInlineCap) {
    set_inline(bytes);
    return;
  }
  arc::ArcBytes buf = arc::ArcBytes::copy_from_slice(bytes);
  const std::size_t len = buf.size();
  set_shared(Form::Remote, static_cast<std::uint8_t*>(std::move(buf).into_raw()), 0, len);
}

IVec::IVec(arc::ArcBytes buffer) {
  if (buffer.size() <= kInlineCap) {
    set_inline(buffer.bytes());
    return;  // `buffer` releases its share here
  }
  const std::size_t len = buffer.size();
  set_shared(Form::Remote, static_cast<std::uint8_t*>(std::move(buffer).into_raw()), 0, len);
}

// Overwrites rep_ without a release, so this value must not own a share when it is called.
void IVec::copy_from(const IVec& other) {
  std::memcpy(rep_, other.rep_, sizeof rep_);
  // One more share of the same buffer.
  if (form() != Form::Inline) arc::detail::increment(count_of(block()));
}

IVec::IVec(const IVec& other) { copy_from(other); }

IVec& IVec::operator=(const IVec& other) {
  if (this != &other) {
    // The copy takes its share before the old value is replaced, so a buffer used by both cannot
    // lose its last share in between.
    IVec copy(other);
    *this = std::move(copy);
  }
  return *this;
}

void IVec::release_shared() noexcept {
  // Hand the share back to an ArcBytes handle, whose destructor releases it (a window's
  // length stands in for the block's: releasing does not read it).
  arc::ArcBytes::fatten(block(), word(2));
  init_inline();
}

// fatten takes a block and a length but no offset, so only a Remote value can hand out its own
// buffer. Inline and window bytes are copied into a new one.
arc::ArcBytes IVec::into_arc() const {
  if (form() == Form::Remote) {
    arc::ArcBytes own = arc::ArcBytes::fatten(block(), word(2));
    arc::ArcBytes copy = own;      // one more share for the caller
    (void)std::move(own).into_raw();  // ours stays with this IVec
    return copy;
  }
  return arc::ArcBytes::copy_from_slice(bytes());
}

IVec IVec::subslice(std::size_t offset, std::size_t length) const {
  if (offset > size()) fatal("assertion failed: self.len() >= slice_offset");
  if (size() - offset < length) {
    fatal("assertion failed: self.len().checked_sub(slice_offset).unwrap() >= len");
  }
  if (form() == Form::Inline) {
    IVec out;
    out.set_inline(Bytes(rep_ + 2 + offset, length));
    return out;
  }
  // Offsets count from the start of the block's bytes: subslice(5, 20) of a window at 10 gives a
  // window at 15. set_shared shifts the offset by 8, which leaves 56 bits for it.
  const std::uint64_t start = (word(0) >> 8) + offset;
  if (start >= kMaxWindowOffset) fatal("IVec::subslice: window offset over 2^56 bytes");
  IVec out(*this);  // one more share
  out.set_shared(Form::Subslice, block(), start, length);
  return out;
}

std::span<std::uint8_t> IVec::make_mut() {
  if (form() == Form::Inline) return {rep_ + 2, rep_[1]};
  // A count of 1 means nobody else holds the block, so it is written in place, even through a
  // window. Otherwise the bytes are copied before the old share is released, as bytes() points
  // into the old block.
  if (count_of(block()).load(std::memory_order_acquire) != 1) {
    arc::ArcBytes fresh = arc::ArcBytes::copy_from_slice(bytes());
    release();
    const std::size_t len = fresh.size();
    set_shared(Form::Remote, static_cast<std::uint8_t*>(std::move(fresh).into_raw()), 0, len);
  }
  return {block() + 8 + (word(0) >> 8), word(2)};
}

namespace {

// Calls `on_run(block, shares)` once per run of neighbouring values held in the same
// buffer; `block_of` gives a value's buffer, null for an inline one. A node's values mostly
// come in runs from one buffer, so a run costs one atomic update instead of one per value.
template <class T, class BlockOf, class OnRun>
void for_each_buffer_run(T* v, std::size_t n, BlockOf block_of, OnRun on_run) {
  std::uint8_t* run = nullptr;
  std::uint64_t shares = 0;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t* b = block_of(v[i]);
    // Inline values do not end a run: A, inline, A, B, A gives (A, 2), (B, 1), (A, 1).
    if (b == nullptr) continue;
    if (b != run) {
      if (shares != 0) on_run(run, shares);
      run = b;
      shares = 0;
    }
    ++shares;
  }
  if (shares != 0) on_run(run, shares);
}

}  // namespace

// `dst` is treated as raw storage: what it held is overwritten without a release, and it must not
// overlap `src`.
void IVec::share_into(const IVec* src, IVec* dst, std::size_t n) noexcept {
  if (n == 0) return;
  std::memcpy(static_cast<void*>(dst), static_cast<const void*>(src), n * sizeof(IVec));
  for_each_buffer_run(
      src, n, [](const IVec& v) { return v.form() == Form::Inline ? nullptr : v.block(); },
      [](std::uint8_t* b, std::uint64_t k) { arc::ArcBytes::add_shares(b, k); });
}

void IVec::release_all(IVec* p, std::size_t n) noexcept {
  for_each_buffer_run(
      p, n,
      [](IVec& v) -> std::uint8_t* {
        if (v.form() == Form::Inline) return nullptr;
        std::uint8_t* b = v.block();
        // Reset here so that a later release or destructor finds an inline value and does not give
        // the share back twice.
        v.init_inline();
        return b;
      },
      [](std::uint8_t* b, std::uint64_t k) { arc::ArcBytes::drop_shares(b, k); });
}

// Leaves the values still naming their blocks, so they must not be used or destroyed as IVecs
// afterwards.
void IVec::drop_all(const IVec* p, std::size_t n) noexcept {
  for_each_buffer_run(
      p, n, [](const IVec& v) { return v.form() == Form::Inline ? nullptr : v.block(); },
      [](std::uint8_t* b, std::uint64_t k) { arc::ArcBytes::drop_shares(b, k); });
}

// Moves shared values of at most `longest` bytes into one new block and makes them windows of it.
// With `longest` 100, lengths 30, 200 and 50 give windows at 0 and 30, `total` must be at least
// 80, and the 200 stays where it is.
void IVec::pack_windows(IVec* p, std::size_t n, std::size_t total, std::size_t longest) {
  const auto packed = [longest](const IVec& v) { return v.form() != Form::Inline && v.word(2) <= longest; };
  arc::ArcBytes buf = arc::ArcBytes::for_overwrite(total);
  std::size_t at = 0;
  std::uint64_t windows = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!packed(p[i])) continue;
    const std::size_t len = p[i].word(2);
    if (at + len > total) fatal("IVec::pack_windows: values longer than the total given");
    std::memcpy(buf.data() + at, p[i].data(), len);
    at += len;
    ++windows;
  }
  if (windows == 0) return;
  auto* block = static_cast<std::uint8_t*>(std::move(buf).into_raw());
  // The raw block already carries one share, which serves the first window.
  if (windows > 1) arc::ArcBytes::add_shares(block, windows - 1);
  // The old buffers are given back only now: every value's bytes are copied above.
  at = 0;
  std::uint8_t* run = nullptr;
  std::uint64_t shares = 0;
  for (std::size_t i = 0; i < n; ++i) {
    IVec& v = p[i];
    if (!packed(v)) continue;
    // Read before set_shared overwrites it. Walking the values in the same order as the first loop
    // gives each one the offset its bytes were copied to.
    std::uint8_t* b = v.block();
    if (b != run) {
      if (shares != 0) arc::ArcBytes::drop_shares(run, shares);
      run = b;
      shares = 0;
    }
    ++shares;
    const std::size_t len = v.word(2);
    v.set_shared(Form::Subslice, block, at, len);
    at += len;
  }
  if (shares != 0) arc::ArcBytes::drop_shares(run, shares);
}

std::uint64_t IVec::buffer_share_count() const {
  if (form() == Form::Inline) return 0;
  return count_of(block()).load();
}

std::string debug_bytes(Bytes bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out += ", ";
    out += std::to_string(bytes[i]);
  }
  out += ']';
  return out;
}

std::string IVec::debug() const { return debug_bytes(bytes()); }

std::size_t hash_bytes(Bytes bytes) {
  // FNV-1a over the 8 length bytes, then the bytes.
  std::uint64_t h = 0xcbf29ce484222325ull;
  std::uint64_t len = bytes.size();
  for (int i = 0; i < 8; ++i) {
    h ^= (len >> (8 * i)) & 0xff;
    h *= 0x100000001b3ull;
  }
  for (std::uint8_t b : bytes) {
    h ^= b;
    h *= 0x100000001b3ull;
  }
  return static_cast<std::size_t>(h);
}

}  // namespace ivec
}  // namespace kardo
