#pragma once
// kardo::key_locks — exclusive locks on keys for write batches that apply at once.
//
// A batch locks every key it writes (by a 64-bit hash of the key: two keys of one hash
// share a lock, which only makes a batch wait) before it applies, and unlocks them after
// it is applied and sealed. Two batches with a common key then apply one wholly after the
// other; batches without one apply side by side. Locks are taken in ascending hash order
// (by shard, a shard's hashes at once), so two batches never wait for each other.
// Threads: any; a `Held` set belongs to the thread that locked it.

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "kardo/word_hash.hpp"

namespace kardo::key_locks {

// The hash a key is locked under: the same for equal keys in every batch and process
// run (it only picks locks; nothing stores it). Eight bytes at a time, inline: a batch
// hashes each of its keys once more for its locks.
inline std::uint64_t key_hash(std::span<const std::uint8_t> key) { return word_hash(0x243f6a8885a308d3ULL, key); }

// Sorts `hashes` ascending (the order locks are taken in), in place; duplicates stay.
// Cheaper than std::sort for large sets: they go into shards first, then each shard
// is sorted.
void sort_hashes(std::vector<std::uint64_t>& hashes);

class KeyLocks;

// The keys one batch holds; unlocks them when destroyed. Move-only; must not outlive
// the `KeyLocks` it came from.
class Held {
 public:
  Held() = default;
  Held(Held&& other) noexcept : locks_(other.locks_), hashes_(std::move(other.hashes_)) { other.locks_ = nullptr; }
  Held& operator=(Held&&) = delete;
  Held(const Held&) = delete;
  ~Held();
  // Unlocks now and hands back the hashes' vector (its memory, for the caller's next
  // batch); the set then holds nothing.
  std::vector<std::uint64_t> release() &&;

 private:
  friend class KeyLocks;
  KeyLocks* locks_ = nullptr;
  std::vector<std::uint64_t> hashes_;  // sorted, unique
};

class KeyLocks {
 public:
  static constexpr std::size_t kShards = 64;

  // Locks every hash of `hashes` (any order, duplicates allowed), waiting for the
  // batches that hold any of them. The caller must hold no other `Held` of this set.
  Held lock(std::vector<std::uint64_t> hashes);

 private:
  friend class Held;
  void unlock(std::span<const std::uint64_t> sorted);
  static std::size_t shard_of(std::uint64_t hash) { return hash >> 58; }
  struct alignas(64) Shard {
    std::mutex mu;
    std::condition_variable released;
    std::vector<std::span<const std::uint64_t>> held;  // each holder's sorted hashes here
  };
  std::array<Shard, kShards> shards_;
};

}  // namespace kardo::key_locks
