#include "kardo/arc.hpp"

#include "kardo/nodemem.hpp"

#include <cstring>
#include <limits>

#include <sys/mman.h>
#include <unistd.h>

namespace kardo::arc {

// A large block about to be written whole is mapped in one call first: fresh memory
// taken a page fault per 4 KiB costs more than the copy that fills it. A hint only; a
// failure (an older kernel) changes nothing.
static void map_ahead(void* block, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
  constexpr std::size_t kWorth = 64 * 1024;
  if (size < kWorth) return;
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto at = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t first = at & ~(page - 1);
  (void)::madvise(reinterpret_cast<void*>(first), at + size - first, MADV_POPULATE_WRITE);
#else
  (void)block;
  (void)size;
#endif
}

// A block for `len` bytes with its count at 1; the bytes are zeroed only when asked,
// since a copy overwrites them at once (the rounding tail is always zeroed).
static void* allocate_block(std::size_t len, bool zero = true) {
  if (len > static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max()) - 15) {
    fatal("failed to allocate Arc: length too large");
  }
  const std::size_t size = ArcBytes::block_size(len);
  // Stored byte strings come and go with every write: node memory recycles their blocks.
  void* block = nodemem::allocate(size);
  if (zero) {
    std::memset(block, 0, size);
  } else {
    map_ahead(block, size);
    std::memset(static_cast<std::uint8_t*>(block) + 8 + len, 0, size - 8 - len);
  }
  new (block) std::atomic<std::uint64_t>(1);
  return block;
}

ArcBytes ArcBytes::copy_from_slice(std::span<const std::uint8_t> bytes) {
  void* block = allocate_block(bytes.size(), false);
  if (!bytes.empty()) std::memcpy(static_cast<std::uint8_t*>(block) + 8, bytes.data(), bytes.size());
  return ArcBytes(block, bytes.size());
}

ArcBytes ArcBytes::zeroed(std::size_t len) { return ArcBytes(allocate_block(len), len); }

ArcBytes ArcBytes::for_overwrite(std::size_t len) { return ArcBytes(allocate_block(len, false), len); }

ArcBytes ArcBytes::fatten(void* block, std::size_t len) {
  if (block == nullptr) fatal("assertion failed: !data.is_null()");
  if (len > static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max())) {
    fatal("assertion failed: isize::try_from(len).is_ok()");
  }
  return ArcBytes(block, len);
}

void ArcBytes::drop_shares(void* block, std::uint64_t n) {
  auto& c = *static_cast<std::atomic<std::uint64_t>*>(block);
  if (c.fetch_sub(n, std::memory_order_release) != n) return;
  (void)c.load(std::memory_order_acquire);  // as detail::release
  nodemem::deallocate(block);
}

void ArcBytes::reset() {
  if (block_ != nullptr && detail::release(count())) nodemem::deallocate(block_);
  block_ = nullptr;
  len_ = 0;
}

}  // namespace kardo::arc
