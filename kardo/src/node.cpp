// Node record: encoding, decoding, size estimate, debug form.
#include "kardo/node.hpp"

#include <cstring>
#include <stdexcept>

namespace kardo::node {

namespace ser = serialization;

// ---- entry lists ------------------------------------------------------------------------

const IVec& IVecList::at(std::size_t i) const {
  if (i >= size_) throw std::out_of_range("IVecList::at");
  return items_[i];
}

void IVecList::rebuild(std::size_t cap) {
  if (cap < size_) cap = size_;
  IVec* fresh = nullptr;
  if (cap != 0) {
    auto* block = static_cast<char*>(nodemem::allocate(kHeader + cap * sizeof(IVec)));
    new (block) std::atomic<std::uint64_t>(1);
    fresh = reinterpret_cast<IVec*>(block + kHeader);
  }
  if (items_ != nullptr) {
    if (shared()) {
      IVec::share_into(items_, fresh, size_);
      drop();
    } else {
      // IVec moves are byte copies (nothing points into an IVec).
      if (size_ != 0) std::memcpy(static_cast<void*>(fresh), static_cast<const void*>(items_), size_ * sizeof(IVec));
      nodemem::deallocate(reinterpret_cast<char*>(items_) - kHeader);
    }
  }
  items_ = fresh;
  cap_ = static_cast<std::uint32_t>(cap);
}

void IVecList::drop() noexcept {
  if (items_ == nullptr) return;
  if (refs().fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  // The entries' shares go back and their block with them: no destructor runs on them,
  // so they need not be emptied first.
  IVec::drop_all(items_, size_);
  nodemem::deallocate(reinterpret_cast<char*>(items_) - kHeader);
}

IVecList IVecList::take_tail(std::size_t at) {
  IVecList tail;
  if (at >= size_) return tail;
  const std::size_t n = size_ - at;
  if (shared()) {
    tail.append_shares(items_ + at, n);
    IVecList head;
    head.append_shares(items_, at);
    swap(head);
    return tail;
  }
  tail.rebuild(n);
  // IVec moves are byte copies: the moved entries are simply no longer counted here.
  std::memcpy(static_cast<void*>(tail.items_), static_cast<const void*>(items_ + at), n * sizeof(IVec));
  tail.size_ = static_cast<std::uint32_t>(n);
  size_ = static_cast<std::uint32_t>(at);
  return tail;
}

void IVecList::resize(std::size_t n) {
  if (n < size_) {
    erase(begin() + n, end());
    return;
  }
  grow_for(n);
  for (std::size_t i = size_; i < n; ++i) new (items_ + i) IVec();
  size_ = static_cast<std::uint32_t>(n);
}

IVec* IVecList::insert(const IVec* pos, IVec v) {
  const std::size_t at = static_cast<std::size_t>(pos - items_);
  grow_for(size_ + 1);
  IVec* slot = items_ + at;
  if (at != size_) std::memmove(static_cast<void*>(slot + 1), static_cast<const void*>(slot), (size_ - at) * sizeof(IVec));
  new (slot) IVec(std::move(v));
  ++size_;
  return slot;
}

IVec* IVecList::erase(const IVec* first, const IVec* last) {
  const std::size_t from = static_cast<std::size_t>(first - items_);
  const std::size_t to = static_cast<std::size_t>(last - items_);
  if (from == to) return own() + from;
  IVec* p = own();
  for (std::size_t i = from; i < to; ++i) p[i].~IVec();
  if (to != size_) std::memmove(static_cast<void*>(p + from), static_cast<const void*>(p + to), (size_ - to) * sizeof(IVec));
  size_ -= static_cast<std::uint32_t>(to - from);
  return p + from;
}

std::uint64_t Node::serialized_size() const {
  std::uint64_t size = ser::opt_nonzero_u64_size(next) + ser::opt_nonzero_u64_size(merging_child) +
                       2 + ser::ivec_size(lo) + ser::ivec_size(hi);
  size += 1 + ser::varint_size(data.len());
  if (data.is_leaf()) {
    const Leaf& l = data.leaf();
    for (std::size_t i = 0; i < l.keys.size(); ++i) {
      size += ser::ivec_size(l.keys[i]) + ser::ivec_size(l.values[i]);
    }
  } else {
    const Index& x = data.index();
    for (std::size_t i = 0; i < x.keys.size(); ++i) {
      size += ser::ivec_size(x.keys[i]) + ser::varint_size(x.pointers[i]);
    }
  }
  return size;
}

void Node::serialize_into(ser::Out& buf) const {
  ser::write_opt_nonzero_u64(buf, next);
  ser::write_opt_nonzero_u64(buf, merging_child);
  ser::write_bool(buf, merging);
  ser::write_u8(buf, prefix_len);
  ser::write_ivec(buf, lo);
  ser::write_ivec(buf, hi);
  if (data.is_leaf()) {
    const Leaf& l = data.leaf();
    ser::write_u8(buf, 0);
    ser::write_varint(buf, l.keys.size());
    for (const IVec& k : l.keys) ser::write_ivec(buf, k);
    for (const IVec& v : l.values) ser::write_ivec(buf, v);
  } else {
    const Index& x = data.index();
    ser::write_u8(buf, 1);
    ser::write_varint(buf, x.keys.size());
    for (const IVec& k : x.keys) ser::write_ivec(buf, k);
    for (std::uint64_t p : x.pointers) ser::write_varint(buf, p);
  }
}

namespace {

// The node record, with `read_ivec` reading each byte string (copied or as a window).
template <class LeerIVec>
Result<Node> node_record_from(ser::In& buf, LeerIVec&& read_ivec) {
  Node n;
  auto next = ser::read_opt_nonzero_u64(buf);
  if (!next) return std::unexpected(std::move(next.error()));
  auto merging_child = ser::read_opt_nonzero_u64(buf);
  if (!merging_child) return std::unexpected(std::move(merging_child.error()));
  auto merging = ser::read_bool(buf);
  if (!merging) return std::unexpected(std::move(merging.error()));
  auto prefix_len = ser::read_u8(buf);
  if (!prefix_len) return std::unexpected(std::move(prefix_len.error()));
  auto lo = read_ivec(buf);
  if (!lo) return std::unexpected(std::move(lo.error()));
  auto hi = read_ivec(buf);
  if (!hi) return std::unexpected(std::move(hi.error()));
  auto tag = ser::read_u8(buf);
  if (!tag) return std::unexpected(std::move(tag.error()));
  auto count = ser::read_varint(buf);
  if (!count) return std::unexpected(std::move(count.error()));
  if (*tag > 1) return corruption();

  auto keys = ser::read_counted<IVec, IVecList>(buf, *count, read_ivec);
  if (!keys) return std::unexpected(std::move(keys.error()));
  if (*tag == 0) {
    auto values = ser::read_counted<IVec, IVecList>(buf, *count, read_ivec);
    if (!values) return std::unexpected(std::move(values.error()));
    // A record whose sequences ended early with unequal lengths cannot be a node.
    if (values->size() != keys->size()) return corruption();
    n.data.v = Leaf{std::move(*keys), std::move(*values)};
  } else {
    auto pointers = ser::read_counted<std::uint64_t, PidList>(buf, *count, ser::read_varint);
    if (!pointers) return std::unexpected(std::move(pointers.error()));
    if (pointers->size() != keys->size()) return corruption();
    n.data.v = Index{std::move(*keys), std::move(*pointers)};
  }
  n.next = *next;
  n.merging_child = *merging_child;
  n.merging = *merging;
  n.prefix_len = *prefix_len;
  n.lo = std::move(*lo);
  n.hi = std::move(*hi);
  // Every operation slices the prefix out of lo (and compares with hi): a prefix longer
  // than a bound would read out of range, so such bytes are damaged data.
  if (n.prefix_len > n.lo.size() || (!n.hi.empty() && n.prefix_len > n.hi.size())) {
    return corruption();
  }
  return n;
}

}  // namespace

Result<Node> Node::deserialize(ser::In& buf) { return node_record_from(buf, ser::read_ivec); }

Result<Node> Node::deserialize(ser::In& buf, const IVec& whole) {
  return node_record_from(buf, [&whole](ser::In& b) { return ser::read_ivec_view(b, whole); });
}

// Gathers the values of a leaf that live in buffers of their own into one buffer,
// as windows of it in key order: a walk then reads the leaf's values from a few adjacent
// cache lines instead of a block per value. Short values stay inline and long ones
// (above kPackedValueMax) in their own buffers; the values keep their bytes.
void Node::pack_values() {
  if (!data.is_leaf()) return;
  fold_recent();
  // Through the variant, not data.leaf(): that would drop the aid and the list bytes,
  // which packing leaves true.
  IVecList& values = std::get<Leaf>(data.v).values;
  std::size_t total = 0, spread = 0;
  for (const IVec& v : values) {
    if (v.size() > IVec::kInlineCap && v.size() <= kPackedValueMax) {
      total += v.size();
      ++spread;
    }
  }
  if (spread < 2) return;
  IVec::pack_windows(values.data(), values.size(), total, kPackedValueMax);
}

std::size_t Node::leaf_bytes() const {
  std::uint64_t bytes = data.list_bytes.get();
  if (bytes == ListBytes::kUnknown) {
    const Leaf& l = data.base_leaf();
    bytes = 0;
    for (std::size_t i = 0; i < l.keys.size(); ++i) bytes += l.keys[i].size() + l.values[i].size();
    data.list_bytes.set(bytes);
  }
  return static_cast<std::size_t>(static_cast<std::int64_t>(bytes) + data.recent.added_bytes());
}

std::uint64_t Node::rss() const {
  std::uint64_t size = lo.size() + hi.size() + 160;
  if (data.is_leaf()) {
    size += leaf_bytes();
  } else {
    for (const IVec& k : data.index().keys) size += k.size() + 8;
  }
  return size;
}

static std::string list_debug(const IVecList& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out += ", ";
    out += items[i].debug();
  }
  return out + "]";
}

static std::string opt_debug(const std::optional<std::uint64_t>& v) {
  return v ? "Some(" + std::to_string(*v) + ")" : std::string("None");
}

std::string Node::debug() const {
  std::string d;
  if (data.is_leaf()) {
    d = "Leaf(Leaf { keys: " + list_debug(data.leaf().keys) +
        ", values: " + list_debug(data.leaf().values) + " })";
  } else {
    std::string ptrs = "[";
    const auto& p = data.index().pointers;
    for (std::size_t i = 0; i < p.size(); ++i) {
      if (i != 0) ptrs += ", ";
      ptrs += std::to_string(p[i]);
    }
    d = "Index(Index { keys: " + list_debug(data.index().keys) + ", pointers: " + ptrs + "] })";
  }
  return "Node { prefix_len: " + std::to_string(prefix_len) + ", next: " + opt_debug(next) +
         ", merging_child: " + opt_debug(merging_child) +
         ", merging: " + (merging ? "true" : "false") + ", lo: " + lo.debug() +
         ", hi: " + hi.debug() + ", data: " + d + " }";
}

}  // namespace kardo::node
