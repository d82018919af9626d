// The power-loss batch checker: which recovered trees it accepts for one small record of
// two threads whose batches share a key, and the plan's determinism and validity.

#include <gtest/gtest.h>

#include <set>

#include "batch_check.hpp"

namespace crashtest::batches {
namespace {

// Thread 0: round 0 sets o0/0 and s/1, round 1 removes o0/0 and sets s/1 again.
// Thread 1: round 0 sets o1/0 and s/1. The key s/1 took its writers in the order
// t0r0, t1r0, t0r1; t0r0 returned at tick 1, t1r0 ran over ticks 2-3, t0r1 over 4-5;
// a flush that began at tick 2 was acknowledged.
struct Fixture {
  Plan plan;
  Record rec;
  Fixture() {
    auto batch = [](std::uint32_t t, std::uint32_t r, std::vector<Write> rest) {
      Planned p;
      p.stamp = "g0/t" + std::to_string(t) + "/r" + std::to_string(r);
      p.writes.push_back({marker_key(0, t, r), p.stamp + "|marker"});
      for (Write& w : rest) p.writes.push_back(std::move(w));
      return p;
    };
    plan.rounds = {
        {batch(0, 0, {{"o0/0", "A"}, {"s/1", "X0"}}), batch(0, 1, {{"o0/0", std::nullopt}, {"s/1", "X1"}})},
        {batch(1, 0, {{"o1/0", "B"}, {"s/1", "Y0"}})},
    };
    rec.ran = {{Ran{0, 1}, Ran{4, 5}}, {Ran{2, 3}}};
    rec.acked_flushes = {2};
    rec.order["s/1"] = {{0, 0}, {1, 0}, {0, 1}};
  }
};

const std::string m00 = "m0/0/0", m01 = "m0/0/1", m10 = "m0/1/0";
const std::string v00 = "g0/t0/r0|marker", v01 = "g0/t0/r1|marker", v10 = "g0/t1/r0|marker";

TEST(BatchCheck, AcceptsExactlyTheStatesOfSurvivingPrefixes) {
  struct Case {
    const char* what;
    Kv got;
    const char* verdict;  // "" = accepted, else a text one violation contains
  };
  const std::vector<Case> cases = {
      {"the acknowledged batch alone", {{m00, v00}, {"o0/0", "A"}, {"s/1", "X0"}}, ""},
      {"two batches", {{m00, v00}, {m10, v10}, {"o0/0", "A"}, {"o1/0", "B"}, {"s/1", "Y0"}}, ""},
      {"all three", {{m00, v00}, {m01, v01}, {m10, v10}, {"o1/0", "B"}, {"s/1", "X1"}}, ""},
      {"nothing, though a flush was acknowledged", {}, "before a flush that was acknowledged"},
      {"a batch without one of its writes",
       {{m00, v00}, {m10, v10}, {"o0/0", "A"}, {"s/1", "Y0"}},
       "o1/0: expected \"B\", the database holds nothing"},
      {"a later writer of the shared key without an earlier one",
       {{m00, v00}, {m01, v01}, {"s/1", "X1"}},
       "s/1: batch g0/t0/r1 survived, but g0/t1/r0, which wrote the key before it, did not"},
      {"a batch lost while one that began after it returned survived",
       {{m00, v00}, {m01, v01}, {"s/1", "X1"}},
       "batch g0/t1/r0 returned before batch g0/t0/r1 began"},
      {"the shared key holds an earlier writer's value",
       {{m00, v00}, {m01, v01}, {m10, v10}, {"o1/0", "B"}, {"s/1", "Y0"}},
       "s/1: expected \"X1\", the database holds \"Y0\""},
      {"a thread's later round without its earlier one",
       {{m01, v01}, {m10, v10}, {"o1/0", "B"}, {"s/1", "X1"}},
       "survived, but round 0 of its thread"},
      {"a removal undone", {{m00, v00}, {m01, v01}, {m10, v10}, {"o0/0", "A"}, {"o1/0", "B"}, {"s/1", "X1"}},
       "o0/0: expected nothing, the database holds \"A\""},
      {"one byte of a value changed", {{m00, v00}, {"o0/0", "a"}, {"s/1", "X0"}}, "o0/0: expected \"A\""},
      {"a marker with other bytes", {{m00, "g0/t0/r0|markeR"}, {"o0/0", "A"}, {"s/1", "X0"}}, "its marker holds"},
      {"a key nobody wrote", {{m00, v00}, {"o0/0", "A"}, {"s/1", "X0"}, {"zz", "?"}}, "zz: expected nothing"},
  };
  const Fixture f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> v = check(f.plan, f.rec, {}, c.got);
    if (std::string(c.verdict).empty()) {
      EXPECT_TRUE(v.empty()) << v.front();
      continue;
    }
    bool found = false;
    for (const std::string& s : v) found = found || s.find(c.verdict) != std::string::npos;
    EXPECT_TRUE(found) << (v.empty() ? std::string("accepted") : v.front());
  }
}

// A later generation starts from the recovered tree: untouched keys keep their values,
// and a shared key with no surviving writer keeps the one it had.
TEST(BatchCheck, LaterGenerationStartsFromTheBase) {
  Fixture f;
  f.rec.acked_flushes.clear();
  const Kv base = {{"s/1", "old"}, {"o0/0", "kept"}, {"m9/9/9", "earlier"}};
  EXPECT_TRUE(check(f.plan, f.rec, base, base).empty());
  Kv lost_base = base;
  lost_base.erase("m9/9/9");
  EXPECT_FALSE(check(f.plan, f.rec, base, lost_base).empty());
  Kv one = base;
  one[m00] = v00;
  one["o0/0"] = "A";
  one["s/1"] = "X0";
  EXPECT_TRUE(check(f.plan, f.rec, base, one).empty());
}

TEST(BatchCheck, PlanIsDeterministicAndRemovesOnlyPresentOwnKeys) {
  for (std::uint64_t seed = 1; seed < 40; ++seed) {
    const Kv base = {{own_key(0, 1), "x"}, {own_key(2, 3), "y"}};
    const Plan a = make_plan(seed, 1, base), b = make_plan(seed, 1, base);
    ASSERT_EQ(a.rounds.size(), b.rounds.size());
    for (std::uint32_t t = 0; t < a.rounds.size(); ++t) {
      std::set<std::string> present;
      for (const auto& [k, v] : base) {
        if (k.rfind("o" + std::to_string(t) + "/", 0) == 0) present.insert(k);
      }
      ASSERT_EQ(a.rounds[t].size(), b.rounds[t].size());
      for (std::uint32_t r = 0; r < a.rounds[t].size(); ++r) {
        const Planned& p = a.rounds[t][r];
        EXPECT_EQ(p.stamp, b.rounds[t][r].stamp);
        ASSERT_EQ(p.writes.size(), b.rounds[t][r].writes.size());
        EXPECT_EQ(p.writes.front().key, marker_key(1, t, r));
        std::set<std::string> keys;
        for (std::size_t i = 0; i < p.writes.size(); ++i) {
          const Write& w = p.writes[i];
          EXPECT_EQ(w.key, b.rounds[t][r].writes[i].key);
          EXPECT_EQ(w.value, b.rounds[t][r].writes[i].value);
          EXPECT_TRUE(keys.insert(w.key).second) << "a key twice in one batch";
          if (w.value) {
            EXPECT_EQ(w.value->rfind(p.stamp + "|", 0), 0u) << "every value starts with its stamp";
            if (!is_shared(w.key)) present.insert(w.key);
          } else {
            EXPECT_FALSE(is_shared(w.key));
            EXPECT_EQ(present.erase(w.key), 1u) << "removed a missing key";
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace crashtest::batches
