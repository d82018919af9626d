// Model-based test: random operations on a tree checked against std::map after each
// step (gets, writes, compare-and-swap, counters, iterators in both directions and
// mixed, prefix scans including all-0xFF prefixes). Small key alphabets force splits
// and merges.

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "tree_helpers.hpp"

namespace kardo::test {
namespace {

using Model = std::map<std::vector<std::uint8_t>, std::vector<std::uint8_t>>;
using V = std::vector<std::uint8_t>;

V to_v(const IVec& v) { return V(v.bytes().begin(), v.bytes().end()); }

// One engine feeds every draw of a run, including the end picks of a mixed scan, so a seed fixes
// the whole sequence. Adding or removing a draw anywhere changes all the steps after it.
class Gen {
 public:
  explicit Gen(std::uint64_t seed) : rng_(seed) {}
  // Uniform over 0 to n - 1. `n` must be at least 1, since 0 - 1 wraps to the largest 64-bit
  // value.
  std::uint64_t below(std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng_); }
  V key() {
    // Short keys over {0x00, 0x01, 0x61, 0xFE, 0xFF} share long prefixes.
    static const std::uint8_t alphabet[] = {0x00, 0x01, 0x61, 0xFE, 0xFF};
    // Lengths 0 to 4 give 1 + 5 + 25 + 125 + 625 = 781 possible keys, the empty one among them, so
    // steps keep meeting keys already stored.
    V k(below(5));
    for (auto& b : k) b = alphabet[below(5)];
    return k;
  }
  V value() {
    // Lengths 0 to 29 include 8, the one length the counter step reads as a number.
    V v(below(30));
    for (auto& b : v) b = static_cast<std::uint8_t>(below(256));
    return v;
  }

 private:
  std::mt19937_64 rng_;
};

// Returns the entries in ascending key order whatever the mode, so one expected list serves all
// three.
std::vector<std::pair<V, V>> scan(tree::Iter it, int mode, Gen& gen) {
  // mode 0 forward, 1 backward, 2 mixed (fronts and backs merged in order)
  std::vector<std::pair<V, V>> front, back;
  for (;;) {
    // Only mode 2 draws from `gen`; the other modes leave its sequence untouched.
    const bool from_back = mode == 1 || (mode == 2 && gen.below(2) == 0);
    auto item = from_back ? it.next_back() : it.next();
    if (!item) {
      if (mode != 2) break;
      // One end is exhausted: drain the other.
      while (auto rest = from_back ? it.next() : it.next_back()) {
        EXPECT_TRUE(*rest);
        (from_back ? front : back).emplace_back(to_v((*rest)->first), to_v((*rest)->second));
      }
      break;
    }
    EXPECT_TRUE(*item);
    (from_back ? back : front).emplace_back(to_v((*item)->first), to_v((*item)->second));
  }
  // The back end delivers descending keys: front 1, 2 and back 5, 4, 3 become 1, 2, 3, 4, 5.
  std::reverse(back.begin(), back.end());
  front.insert(front.end(), back.begin(), back.end());
  return front;
}

std::vector<std::pair<V, V>> model_range(const Model& m, const V& prefix) {
  std::vector<std::pair<V, V>> out;
  // Keys with the prefix are contiguous from the lower bound, so the first mismatch ends the
  // range. With no upper bound to compute, all-0xFF and empty prefixes need no special case.
  for (auto it = m.lower_bound(prefix); it != m.end(); ++it) {
    if (it->first.size() < prefix.size() || !std::equal(prefix.begin(), prefix.end(), it->first.begin())) {
      break;
    }
    out.emplace_back(it->first, it->second);
  }
  return out;
}

// A failed ASSERT returns from this function only, so the caller's loop still runs the remaining
// seeds.
void run(std::uint64_t seed, int steps) {
  TempDb db;
  tree::Tree tr = db.tree("model");
  Model model;
  Gen gen(seed);
  for (int step = 0; step < steps; ++step) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step));
    V k = gen.key();
    switch (gen.below(10)) {
      case 0:
      case 1:
      case 2: {
        V v = gen.value();
        auto prev = tr.insert(k, IVec(Bytes(v)));
        ASSERT_TRUE(prev);
        auto it = model.find(k);
        ASSERT_EQ(prev->has_value(), it != model.end());
        if (*prev) {
          ASSERT_EQ(to_v(**prev), it->second);
        }
        model[k] = v;
        break;
      }
      case 3:
      case 4: {
        auto prev = tr.remove(k);
        ASSERT_TRUE(prev);
        ASSERT_EQ(prev->has_value(), model.count(k) == 1);
        model.erase(k);
        break;
      }
      case 5: {
        auto got = tr.get(k);
        ASSERT_TRUE(got);
        auto it = model.find(k);
        ASSERT_EQ(got->has_value(), it != model.end());
        if (*got) {
          ASSERT_EQ(to_v(**got), it->second);
        }
        break;
      }
      case 6: {
        // Compare-and-swap with the right or a wrong expectation.
        auto it = model.find(k);
        std::optional<V> expected;
        // A present key gets its true value in about a third of the cases (1/2 times 2/3);
        // otherwise nothing or a random value is expected.
        if (gen.below(2) == 0 && it != model.end()) expected = it->second;
        if (gen.below(3) == 0) expected = gen.value();
        std::optional<V> fresh;
        // One time in four there is no new value, which makes a matching swap a delete.
        if (gen.below(4) != 0) fresh = gen.value();
        std::optional<Bytes> exp_b;
        if (expected) exp_b = Bytes(*expected);
        std::optional<IVec> fresh_iv;
        if (fresh) fresh_iv = IVec(Bytes(*fresh));
        auto r = tr.compare_and_swap(k, exp_b, fresh_iv);
        ASSERT_TRUE(r);
        // Settled before the model changes, because erasing the key would invalidate `it`. An
        // absent key matches only when nothing was expected.
        const bool matches = (it == model.end()) ? !expected : (expected && *expected == it->second);
        ASSERT_EQ(r->has_value(), matches);
        if (matches) {
          if (fresh) model[k] = *fresh; else model.erase(k);
        } else {
          ASSERT_EQ(r->error().current_value.has_value(), it != model.end());
        }
        break;
      }
      case 7: {
        auto r = tr.update_and_fetch(k, tree::increment_counter);
        ASSERT_TRUE(r && *r);
        // An absent key gets an empty slot here, whose size is not 8, so its count starts at 1.
        V& slot = model[k];
        std::uint64_t n = 1;
        if (slot.size() == 8) {
          std::uint64_t x = 0;
          for (auto b : slot) x = (x << 8) | b;
          // The counter stays at the maximum instead of wrapping to 0.
          n = x == UINT64_MAX ? x : x + 1;
        }
        V be(8);
        // Big-endian, lowest byte last: n = 256 puts 0 in be[7] and 1 in be[6].
        for (int i = 7; i >= 0; --i, n >>= 8) be[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n);
        slot = be;
        ASSERT_EQ(to_v(**r), be);
        break;
      }
      case 8: {
        const int mode = static_cast<int>(gen.below(3));
        // Vectors of unsigned bytes compare bytewise with a prefix before its extensions, so the
        // map's order is the order the walk must have.
        std::vector<std::pair<V, V>> want(model.begin(), model.end());
        ASSERT_EQ(scan(tr.iter(), mode, gen), want);
        break;
      }
      case 9: {
        // A quarter of the prefixes are zero to three 0xFF bytes; zero bytes scans the whole tree.
        V prefix = gen.below(4) == 0 ? V(gen.below(4), 0xFF) : gen.key();
        const int mode = static_cast<int>(gen.below(3));
        ASSERT_EQ(scan(tr.scan_prefix(prefix), mode, gen), model_range(model, prefix));
        break;
      }
    }
  }
  std::vector<std::pair<V, V>> want(model.begin(), model.end());
  ASSERT_EQ(scan(tr.iter(), 0, gen), want);
  ASSERT_EQ(tr.len().value(), model.size());
  ASSERT_TRUE(tr.verify_integrity());
}

TEST(TreeModel, RandomOperationsMatchAnOrderedMap) {
  for (std::uint64_t seed = 1; seed <= 12; ++seed) run(seed, 3000);
}

TEST(TreeModel, GrowAndShrinkThroughEveryLevel) {
  TempDb db;
  tree::Tree tr = db.tree("grow");
  Model model;
  std::mt19937_64 rng(99);
  for (std::uint32_t i = 0; i < 6000; ++i) {
    // Repeated draws rewrite an equal value, so the tree ends up with at most 6000 keys.
    IVec k = be_key(static_cast<std::uint32_t>(rng() % 20000));
    ASSERT_TRUE(tr.insert(k, k));
    model[to_v(k)] = to_v(k);
  }
  // Covers the whole key range in ascending order, so absent keys are removed too and the leaves
  // thin out from the left.
  for (std::uint32_t i = 0; i < 20000; ++i) {
    // About one key in ten is left alone, which also skips the periodic check when it falls on
    // that key.
    if (rng() % 10 == 0) continue;
    IVec k = be_key(i);
    ASSERT_TRUE(tr.remove(k));
    model.erase(to_v(k));
    if (i % 997 == 0) {
      Gen gen(i);
      std::vector<std::pair<V, V>> want(model.begin(), model.end());
      ASSERT_EQ(scan(tr.iter(), 1, gen), want);
    }
  }
  Gen gen(7);
  std::vector<std::pair<V, V>> want(model.begin(), model.end());
  ASSERT_EQ(scan(tr.iter(), 2, gen), want);
  ASSERT_TRUE(tr.verify_integrity());
}

}  // namespace
}  // namespace kardo::test
