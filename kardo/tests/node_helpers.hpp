#pragma once
// Builders for test nodes.

#include <initializer_list>
#include <string_view>

#include "kardo/node.hpp"

namespace kardo::test {

// A leaf with the given bounds and prefix length whose stored keys are `keys`; the
// value of each key is "v" followed by the stored key.
inline node::Node leaf(std::string_view lo, std::string_view hi, std::uint8_t prefix_len,
                       std::initializer_list<std::string_view> keys) {
  node::Node n;
  n.lo = IVec(lo);
  n.hi = IVec(hi);
  n.prefix_len = prefix_len;
  node::Leaf l;
  for (auto k : keys) {
    l.keys.emplace_back(k);
    l.values.emplace_back("v" + std::string(k));
  }
  n.data.v = std::move(l);
  return n;
}

inline std::vector<std::string> stored_keys(const node::Node& n) {
  std::vector<std::string> out;
  for (const IVec& k : n.data.keys()) out.emplace_back(k.bytes().begin(), k.bytes().end());
  return out;
}

inline std::string str(const IVec& v) { return std::string(v.bytes().begin(), v.bytes().end()); }

}  // namespace kardo::test
