#include "batch_check.hpp"

#include <algorithm>
#include <random>
#include <set>
#include <type_traits>

namespace crashtest::batches {

namespace {
constexpr std::uint32_t kMaxThreads = 5;
constexpr std::uint32_t kOwnKeys = 6;
constexpr std::uint32_t kSharedKeys = 16;

// Joins texts and numbers (one append each: string `+` chains of a literal and a number
// draw a false -Wrestrict from g++ 12).
template <class... Parts>
std::string cat(const Parts&... parts) {
  std::string out;
  const auto add = [&out](const auto& p) {
    if constexpr (std::is_arithmetic_v<std::decay_t<decltype(p)>>) {
      out += std::to_string(p);
    } else {
      out += p;
    }
  };
  (add(parts), ...);
  return out;
}

}  // namespace

std::string marker_key(std::uint32_t g, std::uint32_t t, std::uint32_t r) {
  return cat("m", g, "/", t, "/", r);
}
std::string own_key(std::uint32_t t, std::uint32_t i) { return cat("o", t, "/", i); }
std::string shared_key(std::uint32_t k) { return cat("s/", k); }
bool is_shared(const std::string& key) { return key.rfind("s/", 0) == 0; }

// Each thread's own keys are written by it alone, so it knows which exist and removes
// only those (a removal of a missing key would change nothing); shared keys are only set.
// Values are mostly short; some are longer than a small segment's blob threshold.
Plan make_plan(std::uint64_t seed, std::uint32_t generation, const Kv& base) {
  std::mt19937_64 rng(seed);
  Plan plan;
  plan.generation = generation;
  const std::uint32_t threads = 2 + static_cast<std::uint32_t>(rng() % (kMaxThreads - 1));
  for (std::uint32_t t = 0; t < threads; ++t) {
    std::set<std::string> present;
    for (std::uint32_t i = 0; i < kOwnKeys; ++i) {
      if (base.count(own_key(t, i)) != 0) present.insert(own_key(t, i));
    }
    // Now and then a long run of rounds: enough garbage for the segments to be cleaned.
    const std::uint32_t rounds = static_cast<std::uint32_t>(rng() % 8 == 0 ? 20 + rng() % 40 : 3 + rng() % 12);
    auto& mine = plan.rounds.emplace_back();
    for (std::uint32_t r = 0; r < rounds; ++r) {
      Planned p;
      p.stamp = cat("g", generation, "/t", t, "/r", r);
      auto value = [&](const std::string& key) {
        const std::uint64_t pick = rng() % 16;
        const std::size_t len = pick == 0 ? 1000 + rng() % 1200 : pick < 3 ? 100 + rng() % 400 : rng() % 40;
        const char fill = static_cast<char>('a' + rng() % 26);
        return cat(p.stamp, "|", key, "|", std::string(len, fill));
      };
      p.writes.push_back({marker_key(generation, t, r), cat(p.stamp, "|marker")});
      for (std::uint32_t i = 0; i < kOwnKeys; ++i) {
        if (rng() % 2 == 0) continue;
        const std::string key = own_key(t, i);
        if (present.count(key) != 0 && rng() % 3 == 0) {
          p.writes.push_back({key, std::nullopt});
          present.erase(key);
        } else {
          p.writes.push_back({key, value(key)});
          present.insert(key);
        }
      }
      // Half the rounds share nothing: batches that overlap in time but not in keys.
      if (rng() % 2 == 0) {
        std::set<std::uint32_t> keys;
        const std::uint64_t n = 1 + rng() % 5;
        while (keys.size() < n) keys.insert(static_cast<std::uint32_t>(rng() % kSharedKeys));
        for (std::uint32_t k : keys) p.writes.push_back({shared_key(k), value(shared_key(k))});
      }
      p.flush_after = rng() % 3 == 0;
      mine.push_back(std::move(p));
    }
  }
  return plan;
}

namespace {

std::string show(const std::optional<std::string>& v) {
  if (!v) return "nothing";
  return v->size() <= 48 ? cat("\"", *v, "\"") : cat("\"", v->substr(0, 40), "...\" (", v->size(), " bytes)");
}

}  // namespace

std::vector<std::string> check(const Plan& plan, const Record& rec, const Kv& base, const Kv& got) {
  std::vector<std::string> out = rec.problems;
  const std::uint32_t g = plan.generation;
  const auto stamp = [&](BatchId b) { return plan.rounds[b.first][b.second].stamp; };
  // The batches that survived: those whose marker is there, byte for byte.
  std::set<BatchId> survived;
  for (std::uint32_t t = 0; t < plan.rounds.size(); ++t) {
    std::optional<std::uint32_t> gap;
    for (std::uint32_t r = 0; r < plan.rounds[t].size(); ++r) {
      auto it = got.find(marker_key(g, t, r));
      if (it == got.end()) {
        gap = gap.value_or(r);
        continue;
      }
      const Planned& p = plan.rounds[t][r];
      if (it->second != *p.writes.front().value) {
        out.push_back("batch " + p.stamp + ": its marker holds " + show(it->second));
      }
      if (!rec.ran[t][r].start) out.push_back("batch " + p.stamp + " never ran, but its marker is there");
      if (gap) {
        out.push_back("batch " + p.stamp + " survived, but round " + std::to_string(*gap) +
                      " of its thread (applied before it) did not");
      }
      survived.insert({t, r});
    }
  }
  // Everything that returned before an acknowledged flush began, and before a surviving
  // batch began.
  for (std::uint32_t t = 0; t < plan.rounds.size(); ++t) {
    for (std::uint32_t r = 0; r < plan.rounds[t].size(); ++r) {
      const Ran& b = rec.ran[t][r];
      if (!b.end || survived.count({t, r}) != 0) continue;
      for (std::uint64_t f : rec.acked_flushes) {
        if (*b.end < f) {
          out.push_back("batch " + stamp({t, r}) + " returned before a flush that was acknowledged, and is lost");
          break;
        }
      }
      for (const BatchId& a : survived) {
        if (*b.end < *rec.ran[a.first][a.second].start) {
          out.push_back("batch " + stamp({t, r}) + " returned before batch " + stamp(a) +
                        " began, and is lost while that one survived");
          break;
        }
      }
    }
  }
  // The expected tree: the start state; each thread's own keys and markers by its
  // surviving rounds in order; each shared key from its last surviving writer in lock
  // order, the writers before that surviving too.
  Kv want = base;
  for (std::uint32_t t = 0; t < plan.rounds.size(); ++t) {
    for (std::uint32_t r = 0; r < plan.rounds[t].size(); ++r) {
      if (survived.count({t, r}) == 0) continue;
      for (const Write& w : plan.rounds[t][r].writes) {
        if (is_shared(w.key)) {
          const auto& order = rec.order.count(w.key) != 0 ? rec.order.at(w.key) : std::vector<BatchId>{};
          if (std::find(order.begin(), order.end(), BatchId{t, r}) == order.end()) {
            out.push_back("batch " + stamp({t, r}) + " survived, but the watcher never saw its write of " + w.key);
          }
          continue;
        }
        if (w.value) {
          want[w.key] = *w.value;
        } else {
          want.erase(w.key);
        }
      }
    }
  }
  for (const auto& [key, order] : rec.order) {
    std::optional<BatchId> last;
    std::optional<BatchId> lost;
    for (const BatchId& b : order) {
      if (survived.count(b) == 0) {
        lost = lost.value_or(b);
        continue;
      }
      if (lost) {
        out.push_back(key + ": batch " + stamp(b) + " survived, but " + stamp(*lost) +
                      ", which wrote the key before it, did not");
      }
      last = b;
    }
    if (!last) continue;
    for (const Write& w : plan.rounds[last->first][last->second].writes) {
      if (w.key == key) want[key] = *w.value;
    }
  }
  // Byte for byte.
  std::size_t shown = 0;
  auto differ = [&](const std::string& key, std::optional<std::string> w, std::optional<std::string> h) {
    if (shown++ < 6) out.push_back(key + ": expected " + show(w) + ", the database holds " + show(h));
  };
  for (const auto& [key, value] : want) {
    auto it = got.find(key);
    if (it == got.end()) {
      differ(key, value, std::nullopt);
    } else if (it->second != value) {
      differ(key, value, it->second);
    }
  }
  for (const auto& [key, value] : got) {
    if (want.count(key) == 0) differ(key, std::nullopt, value);
  }
  if (shown > 6) out.push_back("... and " + std::to_string(shown - 6) + " more differing keys");
  return out;
}

}  // namespace crashtest::batches
