#pragma once
// Last-writer-wins map: an ordered map from key to `Slot` (optional value plus the stamp
// of its last write; an absent value is a tombstone kept so that later joins see the
// removal). Stored form: the entry count, then each key and slot in ascending key order;
// a slot is the option tag (and value), then `lamport` and `replica` as varints.
// Threads: a plain value, one owner at a time.

#include <cstdint>
#include <map>
#include <optional>

#include "crdt/join.hpp"
#include "format/codec.hpp"

namespace crdt::map {

template <class V>
struct Slot {
  std::optional<V> valor;  // none: removed
  std::uint64_t lamport = 0;
  std::uint64_t replica = 0;

  bool operator==(const Slot&) const = default;
  Sello sello() const { return {lamport, replica}; }
};

template <class K, class V>
class LwwMap {
 public:
  using Slots = std::map<K, Slot<V>>;

  // Writes when the key is absent or its stamp is strictly older than (l, r).
  void set(K key, V value, std::uint64_t l, std::uint64_t r) { escribir(std::move(key), std::move(value), l, r); }
  // Same rule; writes a tombstone (removing an absent key creates one).
  void remove(K key, std::uint64_t l, std::uint64_t r) { escribir(std::move(key), std::nullopt, l, r); }

  // A copy of this map; each of `other`'s entries arrives when absent here or strictly newer.
  LwwMap join(const LwwMap& other) const {
    LwwMap out = *this;
    for (const auto& [k, s] : other.slots_) {
      auto it = out.slots_.find(k);
      if (it == out.slots_.end()) {
        out.slots_.emplace(k, s);
      } else if (s.sello() > it->second.sello()) {
        it->second = s;
      }
    }
    return out;
  }

  // The live value of `key`; none when absent or removed.
  const V* get(const K& key) const {
    auto it = slots_.find(key);
    return it == slots_.end() || !it->second.valor ? nullptr : &*it->second.valor;
  }

  const Slots& slots() const { return slots_; }
  Slots& slots() { return slots_; }
  bool operator==(const LwwMap&) const = default;

 private:
  void escribir(K key, std::optional<V> value, std::uint64_t l, std::uint64_t r) {
    Sello nuevo{l, r};
    auto it = slots_.find(key);
    if (it == slots_.end()) {
      slots_.emplace(std::move(key), Slot<V>{std::move(value), l, r});
    } else if (it->second.sello() < nuevo) {
      it->second = Slot<V>{std::move(value), l, r};
    }
  }
  Slots slots_;
};

template <class V>
void encode(codec::Writer& w, const Slot<V>& s) {
  using codec::encode;
  encode(w, s.valor);
  encode(w, s.lamport);
  encode(w, s.replica);
}

template <class V>
codec::Status decode(codec::Reader& r, Slot<V>& s) {
  using codec::decode;
  Slot<V> tmp;
  if (auto st = decode(r, tmp.valor); !st) return st;
  if (auto st = decode(r, tmp.lamport); !st) return st;
  if (auto st = decode(r, tmp.replica); !st) return st;
  s = std::move(tmp);
  return {};
}

// The map is its ordered slot map; a repeated key keeps its later slot.
template <class K, class V>
void encode(codec::Writer& w, const LwwMap<K, V>& m) {
  codec::encode(w, m.slots());
}

template <class K, class V>
codec::Status decode(codec::Reader& r, LwwMap<K, V>& m) {
  typename LwwMap<K, V>::Slots tmp;
  if (auto st = codec::decode(r, tmp); !st) return st;
  m.slots() = std::move(tmp);
  return {};
}

}  // namespace crdt::map
