// Pages, fragments, views and the volatile in-memory log.

#include <cstring>
#include <type_traits>

#include <fmt/core.h>

#include "kardo/fatal.hpp"
#include "kardo/nodemem.hpp"
#include "kardo/pagecache.hpp"

namespace kardo::pagecache {

// Pages come from node memory, not the heap: a fill makes a page per new node, and the
// heap served those from blocks spread over a large and fragmented heap (cold headers
// to walk, a page fault every few pages), where node memory hands out neighbouring blocks
// of spans mapped in ahead. Its per-thread lists keep a burst of freed pages (a guard's
// expired bag) for the thread's next pages, and under AddressSanitizer it is the heap.
void* Page::operator new(std::size_t bytes) { return nodemem::allocate(bytes); }

// Takes back blocks from the operator new above, with their size. Stubs come from the global
// operator new and must not end up here.
void Page::operator delete(void* block, std::size_t bytes) noexcept { nodemem::deallocate(block, bytes); }

namespace fragment_memory {

void* allocate(std::size_t bytes) { return nodemem::allocate(bytes); }

void deallocate(void* block, std::size_t bytes) noexcept { nodemem::deallocate(block, bytes); }

}  // namespace fragment_memory

namespace {
// A stub: the fragment count, then the infos.
struct StubHeader {
  // The only record of how many infos follow, as the block itself doesn't carry its length.
  std::uint64_t count;
};
// The infos start directly behind the header, so its size must be enough to keep them aligned.
static_assert(alignof(CacheInfo) <= sizeof(StubHeader));
// Infos are copied in with memcpy and their block is freed without running destructors, which only
// trivial types allow.
static_assert(std::is_trivially_copyable_v<CacheInfo> && std::is_trivially_destructible_v<CacheInfo>);
}  // namespace

// Packs the infos behind their count in one raw block, which the caller owns until free_stub. The
// page's content is not part of it.
void* Page::make_stub(std::span<const CacheInfo> infos) {
  void* block = ::operator new(sizeof(StubHeader) + infos.size() * sizeof(CacheInfo));
  static_cast<StubHeader*>(block)->count = infos.size();
  // An empty span may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!infos.empty()) std::memcpy(static_cast<char*>(block) + sizeof(StubHeader), infos.data(), infos.size() * sizeof(CacheInfo));
  return block;
}

// The span points into the stub itself, so it must not be used after free_stub.
std::span<const CacheInfo> Page::stub_infos(const void* stub) {
  const auto* header = static_cast<const StubHeader*>(stub);
  return {reinterpret_cast<const CacheInfo*>(header + 1), header->count};
}

// The new page has its fragments but no update, so its content is absent until it is supplied from
// elsewhere. The infos are copied and the stub stays the caller's to free.
Page* Page::from_stub(const void* stub) {
  const auto infos = stub_infos(stub);
  return new Page{std::nullopt, Fragments(infos.begin(), infos.end())};
}

void Page::free_stub(void* stub) noexcept { ::operator delete(stub); }

std::string CacheInfo::debug() const {
  return fmt::format("CacheInfo {{ ts: {}, lsn: {}, pointer: {}, log_size: {} }}", ts, lsn,
                     pointer.debug(), log_size);
}

const node::Node& Update::as_node() const {
  // Checked before std::get, so that a wrong kind stops the program with the content's description
  // instead of throwing.
  if (kind() != Kind::Node) fatal("called as_node on non-Node: " + debug());
  return std::get<node::Node>(v_);
}
// Lets link_all move its node back out of a page that lost the swap.
node::Node& Update::as_node_mut() {
  if (kind() != Kind::Node) fatal("called as_node_mut on non-Node: " + debug());
  return std::get<node::Node>(v_);
}
const Link& Update::as_link() const {
  if (kind() != Kind::Link) fatal("called as_link on non-Link: " + debug());
  return std::get<Link>(v_);
}
std::uint64_t Update::as_counter() const {
  if (kind() != Kind::Counter) fatal("called as_counter on " + debug());
  return std::get<std::uint64_t>(v_);
}
const meta::Meta& Update::as_meta() const {
  if (kind() != Kind::Meta) fatal("called as_meta on " + debug());
  return std::get<meta::Meta>(v_);
}

std::string Update::debug() const {
  switch (kind()) {
    case Kind::Link: return "Link(" + std::get<Link>(v_).debug() + ")";
    case Kind::Node: return "Node(" + std::get<node::Node>(v_).debug() + ")";
    case Kind::Free: return "Free";
    case Kind::Counter: return fmt::format("Counter({})", std::get<std::uint64_t>(v_));
    case Kind::Meta: return "Meta(" + std::get<meta::Meta>(v_).debug() + ")";
  }
  return "";
}

// Node, Counter and Meta all replace the whole page in the log. A Link is only a delta, logged
// through reserve_link, so asking for its kind here stops the program.
LogKind Update::log_kind() const {
  switch (kind()) {
    case Kind::Link: fatal("non-replacement used in cas_page: " + debug());
    case Kind::Free: return LogKind::Free;
    default: return LogKind::Replace;
  }
}

std::uint64_t Update::serialized_size() const {
  switch (kind()) {
    case Kind::Link: return std::get<Link>(v_).serialized_size();
    case Kind::Node: return std::get<node::Node>(v_).serialized_size();
    case Kind::Free: return 0;
    // Counts seven bits per byte: 127 takes one byte, while 300 is shifted once to 2 and takes
    // two.
    case Kind::Counter: {
      std::uint64_t n = 1;
      for (std::uint64_t c = std::get<std::uint64_t>(v_); c >= 0x80; c >>= 7) ++n;
      return n;
    }
    case Kind::Meta: return std::get<meta::Meta>(v_).serialized_size();
  }
  return 0;
}

// Adds up the sizes afresh and leaves the sum in log_size_. The store can be relaxed because no
// other data is published through it.
std::uint64_t Page::sum_log_sizes() const {
  std::uint64_t sum = 0;
  for (const CacheInfo& ci : cache_infos) sum += ci.log_size;
  log_size_.store(sum, std::memory_order_relaxed);
  return sum;
}

std::string Page::debug() const {
  std::string out = "Page { update: ";
  out += update ? "Some(" + update->debug() + ")" : "None";
  out += ", cache_infos: [";
  for (std::size_t i = 0; i < cache_infos.size(); ++i) {
    if (i) out += ", ";
    out += cache_infos[i].debug();
  }
  return out + "] }";
}

std::string PageView::debug() const {
  return fmt::format("PageView {{ read: {}, entry: {} }}", read->debug(), entry.address());
}

// The failure path of a node view, which ends the program in every case. The last call is reached
// only if the page does hold a node after all.
void NodeView::not_a_node() const {
  const Page& page = *view;
  if (!page.update) fatal("called as_node on non-Node: None");
  (void)page.update->as_node();  // stops the program with the content's kind
  fatal("called as_node on non-Node");
}

const meta::Meta& MetaView::operator*() const {
  const Page& page = *view;
  if (!page.update) fatal("called as_meta on None");
  return page.update->as_meta();
}

// Without the check, -1 would turn into 18446744073709551615.
std::uint64_t assert_usize(std::int64_t value) {
  if (value < 0) fatal("lost data cast while converting to usize");
  return static_cast<std::uint64_t>(value);
}

// Raises the value to lsn but never lowers it, and returns what it held before. From 100, a call
// with 160 stores 160 and returns 100; a call with 80 changes nothing and also returns 100.
Lsn bump_atomic_lsn(std::atomic<Lsn>& atomic, Lsn lsn) {
  Lsn current = atomic.load(std::memory_order_acquire);
  while (current < lsn) {
    // A failed exchange reloads current, so the loop condition is tested against the newest value.
    // It may also fail for no reason, which the loop absorbs.
    if (atomic.compare_exchange_weak(current, lsn, std::memory_order_acq_rel)) break;
  }
  return current;
}

// ---- InMemoryLog ----------------------------------------------------------------------

Reservation InMemoryLog::next(std::uint64_t payload_len) {
  const std::uint64_t size = kHeaderLen + payload_len;
  // The atomic add gives each caller a range of its own: at 100, a size of 30 yields LSN 100 and
  // leaves 130 for the next. Relaxed is enough for that, since no other data depends on the order.
  const Lsn lsn = next_lsn_.fetch_add(static_cast<Lsn>(size), std::memory_order_relaxed);
  Reservation r;
  r.lsn = lsn;
  // Nothing is stored at this offset; the LSN merely doubles as the position.
  r.pointer = DiskPtr::new_inline(static_cast<std::uint64_t>(lsn));
  r.log_size = size;
  return r;
}

// Only the size matters here, because the update's bytes are not kept.
Result<Reservation> InMemoryLog::reserve_update(LogKind, PageId, const Update& update) {
  return next(update.serialized_size());
}

// What a log gets unless it overrides this: a request for a blob pointer fails as unsupported.
Result<Reservation> PageLog::reserve_blob_pointer(PageId, Lsn) {
  return std::unexpected(Error::unsupported("this log writes no blobs"));
}

Result<Reservation> InMemoryLog::reserve_link(PageId, const Link& link) {
  return next(link.serialized_size());
}

Result<void> InMemoryLog::complete(Reservation& reservation) {
  reservation.finished = true;
  return {};
}

// The LSNs taken by the reservation are not given back, so an aborted one leaves a gap in the
// sequence.
Result<void> InMemoryLog::abort(Reservation& reservation) {
  reservation.finished = true;
  return {};
}

// No fragment can be fetched again from this log, so content that must survive has to stay in
// memory; any read is reported as a bug.
Result<Update> InMemoryLog::read(PageId pid, Lsn, DiskPtr) {
  return std::unexpected(Error::reportable_bug(
      fmt::format("the in-memory log keeps no fragments, yet pid {} was read back", pid)));
}

// The manifest uses up LSNs like any message, with 8 bytes of payload after the header.
Result<Reservation> InMemoryLog::begin_batch() { return next(8); }

Result<void> InMemoryLog::seal_batch(Reservation& manifest) {
  manifest.finished = true;
  return {};
}

Result<void> InMemoryLog::cancel_batch(Reservation& manifest) {
  manifest.finished = true;
  return {};
}

}  // namespace kardo::pagecache
