/*
 * Rebuilds keys stored without their common prefix, adapts them to a new prefix length and derives
 * short separators between neighbouring keys.
 */
#include "kardo/prefix.hpp"

#include <algorithm>
#include <cstring>

#include "kardo/fatal.hpp"

namespace kardo::prefix {

static IVec concat(Bytes a, Bytes b) {
  const std::size_t len = a.size() + b.size();
  // Short results are assembled on the stack and need no shared buffer.
  if (len <= IVec::kInlineCap) {
    std::uint8_t tmp[IVec::kInlineCap];
    if (!a.empty()) std::memcpy(tmp, a.data(), a.size());
    if (!b.empty()) std::memcpy(tmp + a.size(), b.data(), b.size());
    return IVec(Bytes(tmp, len));
  }
  arc::ArcBytes buf = arc::ArcBytes::zeroed(len);
  if (!a.empty()) std::memcpy(buf.data(), a.data(), a.size());
  if (!b.empty()) std::memcpy(buf.data() + a.size(), b.data(), b.size());
  return IVec(std::move(buf));
}

IVec decode(Bytes prefix, Bytes stored_key) { return concat(prefix, stored_key); }

IVec reencode(Bytes old_prefix, Bytes stored_key, std::size_t new_len) {
  if (new_len > old_prefix.size() + stored_key.size()) {
    fatal("prefix::reencode: new prefix length beyond the key");
  }
  // With prefix "ab" and stored key "cde", a new length of 3 drops one byte and leaves "de"; a new
  // length of 1 gives "bcde".
  if (new_len >= old_prefix.size()) {
    return IVec(stored_key.subspan(new_len - old_prefix.size()));
  }
  return concat(old_prefix.subspan(new_len), stored_key);
}

std::size_t shared_len(Bytes a, Bytes b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

IVec separator(Bytes prefix, Bytes left_last, Bytes right_first) {
  // Keeps one byte past the common part: "apple" and "apricot" share 2 bytes, so "apr" separates
  // them. The minimum guards against a right key that is wholly shared.
  const std::size_t take = std::min(shared_len(left_last, right_first) + 1, right_first.size());
  return decode(prefix, right_first.first(take));
}

}  // namespace kardo::prefix
