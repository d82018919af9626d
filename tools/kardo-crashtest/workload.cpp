// Sections: generation and the model; running on a page cache; reading back; checking;
// directory bytes and the reopen checks.

#include "workload.hpp"

#include <algorithm>
#include <random>

#include "kardo/config.hpp"
#include "kardo/ebr.hpp"
#include "kardo/prefix.hpp"

namespace crashtest {

using kardo::pagecache::PageCache;
using kardo::pagecache::PageId;


// ---- generation and the model -------------------------------------------------------------

namespace {

// Tag key that each generated page carries. No key from Gen::key() equals it, as those all start
// with "k", so Set and Del leave an object's identity alone.
const std::string kTag = "#";

struct Gen {
  std::mt19937_64 rng;
  State model;
  std::uint64_t next_obj = 0;

  // A plain modulo instead of a standard distribution, whose output may differ between library
  // implementations; a seed must give the same operations everywhere. `n` must not be 0. Adding,
  // dropping or reordering a draw anywhere in Gen changes what existing seeds produce.
  std::uint64_t below(std::uint64_t n) { return rng() % n; }
  std::string value() {
    // Mostly small; sometimes large enough to push a page over the blob threshold of
    // small segments.
    const std::size_t len = below(8) == 0 ? 200 + below(700) : 1 + below(40);
    // One repeated lower-case letter behind a random capital, such as "Bqqq". The length is at
    // least 1, so v[0] exists.
    const char c = static_cast<char>('a' + below(26));
    std::string v(len, c);
    v[0] = static_cast<char>('A' + below(26));
    return v;
  }
  std::string key() { return "k" + std::to_string(below(8)); }
  Content content(std::uint64_t obj) {
    // The tag goes in first and the random keys can't overwrite it.
    Content c{{kTag, std::to_string(obj)}};
    const std::uint64_t n = 1 + below(4);
    // The right side of an assignment is evaluated first, so the value is drawn before its key.
    // Keys may repeat among the up to four draws; the last one wins and the page then holds fewer
    // entries.
    for (std::uint64_t i = 0; i < n; ++i) c[key()] = value();
    return c;
  }
  // Needs a non-empty model, otherwise below(0) divides by zero; single() ensures it by forcing an
  // Alloc on an empty model.
  std::uint64_t pick_live() {
    auto it = model.begin();
    std::advance(it, static_cast<long>(below(model.size())));
    return it->first;
  }
  Op single(bool allow_free) {
    Op op;
    // With frees allowed and a non-empty model the shares are 20% Alloc, 40% Set, 12% Del, 16%
    // Replace and 12% Free. Without frees the last 12% go to Replace, making it 28%.
    const std::uint64_t r = below(100);
    if (model.empty() || r < 20) {
      op.kind = Op::Kind::Alloc;
      op.obj = next_obj++;
      op.content = content(op.obj);
    } else if (r < 60) {
      op.kind = Op::Kind::Set;
      op.obj = pick_live();
      op.key = key();
      op.value = value();
    } else if (r < 72) {
      op.kind = Op::Kind::Del;
      op.obj = pick_live();
      // The key may be absent from the page. Such a Del changes nothing in the model, so two
      // neighbouring prefixes can be equal.
      op.key = key();
    } else if (r < 88 || !allow_free) {
      op.kind = Op::Kind::Replace;
      op.obj = pick_live();
      op.content = content(op.obj);
    } else {
      op.kind = Op::Kind::Free;
      op.obj = pick_live();
    }
    // The model advances with each operation drawn, so the next one picks only from objects that
    // exist at that point, even inside a batch.
    apply_op(model, op);
    return op;
  }
};

// Builds a leaf whose keys and values are parallel lists: entry i of one belongs to entry i of the
// other.
kardo::node::Node node_of(const Content& c) {
  kardo::node::Node n;
  for (const auto& [k, v] : c) {  // map order is byte order: keys stay sorted
    n.data.leaf().keys.emplace_back(std::string_view(k));
    n.data.leaf().values.emplace_back(std::string_view(v));
  }
  return n;
}

std::string text(kardo::Bytes b) { return std::string(b.begin(), b.end()); }

}  // namespace

std::vector<Op> generate(std::uint64_t seed, std::size_t count, const State& initial) {
  // New object numbers start above the largest in `initial`: with objects 3 and 7 the next is 8.
  // next_obj only grows, so a number freed during this run is not handed out again.
  Gen g{std::mt19937_64(seed), initial, initial.empty() ? 0 : initial.rbegin()->first + 1};
  std::vector<Op> ops;
  for (std::size_t i = 0; i < count; ++i) {
    if (g.below(6) == 0 && !g.model.empty()) {
      Op batch;
      batch.kind = Op::Kind::Batch;
      // Two to four changes. Each may touch an object that an earlier change of the same batch
      // allocated.
      const std::uint64_t n = 2 + g.below(3);
      // A batch never frees: a freed id could be reused inside the same batch, which the
      // page cache allows but which would make the object's identity ambiguous.
      for (std::uint64_t j = 0; j < n; ++j) batch.sub.push_back(g.single(false));
      ops.push_back(std::move(batch));
    } else {
      ops.push_back(g.single(true));
    }
  }
  return ops;
}

// Alloc and Replace both overwrite the whole entry, so old keys don't survive a Replace. Set would
// create an untagged object if the number were unknown; callers must apply operations in order
// from the state they were generated on.
void apply_op(State& state, const Op& op) {
  switch (op.kind) {
    case Op::Kind::Alloc:
    case Op::Kind::Replace:
      state[op.obj] = op.content;
      break;
    case Op::Kind::Set:
      state[op.obj][op.key] = op.value;
      break;
    case Op::Kind::Del:
      state[op.obj].erase(op.key);
      break;
    case Op::Kind::Free:
      state.erase(op.obj);
      break;
    case Op::Kind::Batch:
      // The sub-operations are applied in one call, so the states between them never appear among
      // the model's prefixes.
      for (const Op& s : op.sub) apply_op(state, s);
      break;
  }
}

namespace {
// Moves every letter one step on, wrapping at the end: "Bqz" becomes "Cra". Every byte differs
// from before while the length stays.
std::string other_value(std::string v) {
  for (char& c : v) c = c == 'z' ? 'a' : c == 'Z' ? 'A' : static_cast<char>(c + 1);
  return v;
}
Op with_other_values(Op op) {
  op.value = other_value(op.value);
  for (auto& [k, v] : op.content) {
    // The tag must stay, or the replayed page would claim to be another object.
    if (k != kTag) v = other_value(v);
  }
  for (Op& s : op.sub) s = with_other_values(std::move(s));
  return op;
}
}  // namespace

std::vector<Op> replay_with_other_values(const std::vector<Op>& ops, std::size_t from) {
  std::vector<Op> out;
  // An operation's index in the result is shifted by `from`: with from = 4, ops[4] becomes element
  // 0. If `from` is at or past the end the result is empty.
  for (std::size_t i = from; i < ops.size(); ++i) out.push_back(with_other_values(ops[i]));
  return out;
}

std::string describe(const Op& op) {
  const std::string o = " obj " + std::to_string(op.obj);
  switch (op.kind) {
    case Op::Kind::Alloc: return "alloc" + o;
    case Op::Kind::Set: return "set" + o + " " + op.key + " (" + std::to_string(op.value.size()) + " bytes)";
    case Op::Kind::Del: return "del" + o + " " + op.key;
    case Op::Kind::Replace: return "replace" + o;
    case Op::Kind::Free: return "free" + o;
    case Op::Kind::Batch: {
      std::string s = "batch [";
      for (std::size_t i = 0; i < op.sub.size(); ++i) s += (i ? ", " : "") + describe(op.sub[i]);
      return s + "]";
    }
  }
  return "?";
}

// Counts Allocs without subtracting Frees, which gives an upper bound: three Allocs and two Frees
// still return 5. It looks one level into batches, which suffices because generate() doesn't nest
// them.
std::uint64_t max_page_id(const std::vector<Op>& ops) {
  std::uint64_t allocs = 0;
  for (const Op& op : ops) {
    if (op.kind == Op::Kind::Alloc) ++allocs;
    for (const Op& s : op.sub) allocs += s.kind == Op::Kind::Alloc ? 1 : 0;
  }
  return 2 + allocs;
}

// ---- running on a page cache -----------------------------------------------------------

kardo::Result<Opened> open_cache(const kardo::fs::Path& dir, std::size_t segment_size) {
  // No timed flush, so the flush points come from run() and not from the clock.
  auto rc = kardo::config::build(
      kardo::config::Config().path(dir).segment_size(segment_size).flush_every_ms(std::nullopt));
  if (!rc) return std::unexpected(rc.error());
  auto cache = PageCache::start(std::move(*rc));
  if (!cache) return std::unexpected(cache.error());
  return Opened{std::move(*cache)};
}

namespace {

struct Exec {
  PageCache& cache;
  // Exec's own copy of the placement, seeded by the caller. Alloc adds to it and Free removes from
  // it; the caller's map stays unchanged.
  std::map<std::uint64_t, PageId> pids;

  std::string fail(const Op& op, const std::string& why) { return describe(op) + ": " + why; }

  // One change; empty on success.
  std::string one(const Op& op) {
    // Pinned across the whole change, because the view obtained from get() is used again by link,
    // replace or free under the same guard.
    kardo::Guard g = kardo::pin();
    if (op.kind == Op::Kind::Alloc) {
      auto r = cache.allocate(node_of(op.content), g);
      if (!r) return fail(op, r.error().display());
      pids[op.obj] = r->first;
      return {};
    }
    // Throws if the object has no known page, so a run on a recovered state must be given the Pids
    // that read_back() found.
    const PageId pid = pids.at(op.obj);
    auto got = cache.get(pid, g);
    if (!got) return fail(op, got.error().display());
    // Two layers: the outer result carries an error, the inner optional says whether the page
    // exists. A missing page is a failure here because the model says the object is live.
    if (!got->has_value()) return fail(op, "page " + std::to_string(pid) + " vanished");
    const kardo::pagecache::PageView view = **got;
    switch (op.kind) {
      case Op::Kind::Set:
      case Op::Kind::Del: {
        kardo::Link l = op.kind == Op::Kind::Set
                            ? kardo::Link::set(kardo::IVec(std::string_view(op.key)),
                                               kardo::IVec(std::string_view(op.value)))
                            : kardo::Link::del(kardo::IVec(std::string_view(op.key)));
        auto r = cache.link(pid, view, std::move(l), g);
        if (!r) return fail(op, r.error().display());
        // An empty inner value means the page no longer matched `view`. With one writer that can't
        // be normal contention, so it is reported and not retried.
        if (!r->has_value()) return fail(op, "lost a race with no other writer");
        return {};
      }
      case Op::Kind::Replace: {
        auto r = cache.replace(pid, view, node_of(op.content), g);
        if (!r) return fail(op, r.error().display());
        if (!r->has_value()) return fail(op, "lost a race with no other writer");
        return {};
      }
      case Op::Kind::Free: {
        auto r = cache.free(pid, view, g);
        if (!r) return fail(op, r.error().display());
        if (!r->has_value()) return fail(op, "lost a race with no other writer");
        // The page id may be given to a later object, so the old mapping must go.
        pids.erase(op.obj);
        return {};
      }
      default:
        return fail(op, "not a single change");
    }
  }
};

}  // namespace

std::string run(PageCache& cache, const std::vector<Op>& ops,
                const std::function<void(std::size_t)>& on_ack, const Pids& pids,
                std::atomic<bool>* in_batch, std::size_t flush_every) {
  Exec ex{cache, pids};
  // Zero would divide by zero in the modulo below; it means a flush after each operation.
  if (flush_every == 0) flush_every = 1;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    const Op& op = ops[i];
    if (op.kind == Op::Kind::Batch) {
      // Set before the batch opens and cleared only after a flush. With flush_every = 3, a batch
      // at op 0 keeps it true until the flush after op 2.
      if (in_batch != nullptr) in_batch->store(true);
      // Declared before `batch`, so it is destroyed after it and the guard outlives the open
      // batch.
      kardo::Guard g = kardo::pin();
      auto batch = cache.pin_log(g);
      if (!batch) return "op " + std::to_string(i) + " " + describe(op) + ": " + batch.error().display();
      for (const Op& s : op.sub) {
        // A failing change returns before seal_batch() is reached.
        if (std::string e = ex.one(s); !e.empty()) return "op " + std::to_string(i) + " " + e;
      }
      if (auto sealed = std::move(*batch).seal_batch(); !sealed) {
        return "op " + std::to_string(i) + " seal: " + sealed.error().display();
      }
    } else if (std::string e = ex.one(op); !e.empty()) {
      return "op " + std::to_string(i) + " " + e;
    }
    // Flush at the end of each group and after the last operation: five operations with
    // flush_every = 2 flush after indexes 1, 3 and 4.
    if ((i + 1) % flush_every != 0 && i + 1 != ops.size()) continue;
    auto flushed = cache.flush();
    // Cleared whether or not the flush succeeded; the acknowledgements below need success.
    if (in_batch != nullptr) in_batch->store(false);
    if (!flushed) return "op " + std::to_string(i) + " flush: " + flushed.error().display();
    // Acknowledges the group this flush covered: at i = 5 with flush_every = 3, k runs from 3 to
    // 5. The min keeps the unsigned start from wrapping when fewer operations than flush_every
    // have run.
    for (std::size_t k = i + 1 - std::min(i + 1, flush_every); k <= i; ++k) on_ack(k);
  }
  return {};
}

// ---- reading back -------------------------------------------------------------------------

ReadBack read_back(PageCache& cache, std::uint64_t max_pid) {
  ReadBack out;
  kardo::Guard g = kardo::pin();
  // Goes eight ids past the bound, so an object slightly beyond it still enters the state and can
  // fail the check. For max_pid = 5 the scan covers 2 to 13.
  for (PageId pid = 2; pid <= max_pid + 8; ++pid) {
    auto got = cache.get(pid, g);
    if (!got) {
      out.problems.push_back("page " + std::to_string(pid) + ": " + got.error().display());
      continue;
    }
    // A free or never allocated id is normal, not a problem.
    if (!got->has_value()) continue;
    // The three dereferences unwrap the result, the optional and the page view.
    const kardo::pagecache::Page& page = ***got;
    if (!page.update || page.update->kind() != kardo::pagecache::Update::Kind::Node) {
      out.problems.push_back("page " + std::to_string(pid) + " holds no node");
      continue;
    }
    const kardo::node::Node& n = page.update->as_node();
    if (!n.data.is_leaf()) {
      out.problems.push_back("page " + std::to_string(pid) + " is an index node");
      continue;
    }
    Content c;
    const auto& leaf = n.data.leaf();
    for (std::size_t i = 0; i < leaf.keys.size(); ++i) {
      // Leaf keys are stored relative to the node's prefix and must be decoded to compare with the
      // model. text() copies the bytes before the decoded temporary ends with this statement.
      c[text(kardo::prefix::decode(n.prefix(), leaf.keys[i].bytes()).bytes())] =
          text(leaf.values[i].bytes());
    }
    auto tag = c.find(kTag);
    if (tag == c.end()) {
      out.problems.push_back("page " + std::to_string(pid) + " has no object tag");
      continue;
    }
    const std::uint64_t obj = std::stoull(tag->second);
    // The page with the lower id keeps the object; the second one is only reported.
    if (out.state.count(obj) != 0) {
      out.problems.push_back("object " + tag->second + " is on two pages");
      continue;
    }
    out.state[obj] = std::move(c);
    out.pids[obj] = pid;
  }
  return out;
}

// ---- checking ---------------------------------------------------------------------------

namespace {

// Looks for missing or differing objects first and for surplus ones afterwards, and names only the
// first it finds.
std::string first_difference(const State& want, const State& got) {
  for (const auto& [obj, c] : want) {
    auto it = got.find(obj);
    if (it == got.end()) return "object " + std::to_string(obj) + " missing";
    if (it->second != c) return "object " + std::to_string(obj) + " differs";
  }
  for (const auto& [obj, c] : got) {
    if (want.count(obj) == 0) return "object " + std::to_string(obj) + " should not exist";
  }
  return "equal";
}

}  // namespace

std::vector<std::string> check_state(const std::vector<Op>& ops, std::size_t acked,
                                     const ReadBack& got) {
  return check_state(State{}, ops, acked, got);
}

// At the test, `s` is the state after k operations, which is why k runs up to ops.size()
// inclusive. The smallest fit wins: if acked is 2 and ops[2] deletes an absent key, prefixes 2 and
// 3 are equal and 2 is returned.
std::optional<std::size_t> matching_prefix(const State& initial, const std::vector<Op>& ops,
                                           std::size_t acked, const State& got) {
  State s = initial;
  for (std::size_t k = 0; k <= ops.size(); ++k) {
    if (k >= acked && s == got) return k;
    if (k < ops.size()) apply_op(s, ops[k]);
  }
  return std::nullopt;
}

std::vector<std::string> check_state(const State& initial, const std::vector<Op>& ops,
                                     std::size_t acked, const ReadBack& got) {
  std::vector<std::string> v;
  // Unreadable pages count as violations even when the rest of the state matches a prefix.
  for (const std::string& p : got.problems) v.push_back("unreadable page: " + p);
  if (matching_prefix(initial, ops, acked, got.state)) return v;
  State s = initial;
  // prefixes[k] is the state after k operations, with one entry more than `ops`. These copies are
  // made only once the check has failed, to find the most telling message.
  std::vector<State> prefixes{s};
  for (const Op& op : ops) {
    apply_op(s, op);
    prefixes.push_back(s);
  }
  // An older prefix means acknowledged work is gone. With acked = 5 and a match at k = 3,
  // operations 0 to 2 survived and ops[3] is named as the first lost.
  for (std::size_t k = 0; k < acked && k < prefixes.size(); ++k) {
    if (prefixes[k] == got.state) {
      v.push_back("lost acknowledged operations: the state is the one after " + std::to_string(k) +
                  " operations but " + std::to_string(acked) + " were acknowledged (first lost: " +
                  describe(ops[k]) + ")");
      return v;
    }
  }
  // Half of a batch?
  for (std::size_t i = 0; i < ops.size(); ++i) {
    if (ops[i].kind != Op::Kind::Batch) continue;
    State partial = prefixes[i];
    // Stops one short of the full batch, since the complete one is prefixes[i + 1]. A batch of
    // three is tried after one and after two changes, in order.
    for (std::size_t j = 0; j + 1 < ops[i].sub.size(); ++j) {
      apply_op(partial, ops[i].sub[j]);
      if (partial == got.state) {
        v.push_back("torn batch: op " + std::to_string(i) + " applied " + std::to_string(j + 1) +
                    " of " + std::to_string(ops[i].sub.size()) + " changes");
        return v;
      }
    }
  }
  // The difference shown is against the prefix of exactly `acked` operations; the index is clamped
  // to the last prefix.
  v.push_back("the state matches no prefix of the operations with at least " +
              std::to_string(acked) + " acknowledged (against that prefix: " +
              first_difference(prefixes[std::min(acked, prefixes.size() - 1)], got.state) + ")");
  return v;
}

// ---- directory bytes and the reopen checks ---------------------------------------------

kardo::fs::IoResult<std::map<std::string, std::vector<std::uint8_t>>> dir_bytes(
    const kardo::fs::Path& root) {
  std::map<std::string, std::vector<std::uint8_t>> out;
  // Directories still to be listed, taken from the back, so no recursion is needed.
  std::vector<kardo::fs::Path> todo{root};
  kardo::fs::Vfs& vfs = kardo::fs::vfs();
  while (!todo.empty()) {
    const kardo::fs::Path dir = todo.back();
    todo.pop_back();
    auto names = vfs.read_dir(dir);
    if (!names) return std::unexpected(names.error());
    for (const std::string& n : *names) {
      const kardo::fs::Path p = dir / n;
      // Whether a name is a directory is decided by trying to list it. Anything that can't be
      // listed is opened as a file, and an error surfaces there.
      if (vfs.read_dir(p)) {  // a directory
        todo.push_back(p);
        continue;
      }
      auto f = vfs.open(p, {.read = true});
      if (!f) return std::unexpected(f.error());
      auto len = (*f)->len();
      if (!len) return std::unexpected(len.error());
      std::vector<std::uint8_t> bytes(*len);
      std::size_t got = 0;
      // A read may return fewer bytes than asked, so it continues at offset `got`: 6 of 10 bytes
      // first, then the other 4. Zero means end of file, and the resize below trims what was never
      // filled.
      while (got < bytes.size()) {
        auto r = (*f)->pread(std::span(bytes).subspan(got), got);
        if (!r) return std::unexpected(r.error());
        if (*r == 0) break;
        got += *r;
      }
      bytes.resize(got);
      // Paths relative to `root` as keys, so two snapshots can be compared by name. Empty
      // directories leave no entry.
      out[p.lexically_relative(root).string()] = std::move(bytes);
    }
  }
  return out;
}

Recovered reopen_for_more(const kardo::fs::Path& dir, std::size_t segment_size,
                          const std::vector<Op>& ops, std::size_t acked) {
  Recovered out;
  auto opened = open_cache(dir, segment_size);
  if (!opened) {
    out.violations.push_back("open after the first crash failed: " + opened.error().display());
    return out;
  }
  out.got = read_back(*opened->cache, max_page_id(ops));
  for (std::string& v : check_state(ops, acked, out.got)) out.violations.push_back("after the first crash: " + v);
  // Meaningful only without violations; otherwise prefix stays 0.
  if (out.violations.empty()) out.prefix = matching_prefix(State{}, ops, acked, out.got.state).value_or(acked);
  // Hands the open cache to the caller, also when the state check found violations. `opened` stays
  // empty only if the open failed.
  out.opened = std::move(*opened);
  return out;
}

Generation second_generation(std::uint64_t seed, std::size_t count, const std::vector<Op>& first,
                             const Recovered& rec) {
  // A replay needs lost operations, so an odd seed with a complete prefix also gets a fresh
  // workload. With seed 7 and prefix 4 of 10, operations 4 to 9 are replayed and `count` is
  // ignored.
  if (seed % 2 == 1 && rec.prefix < first.size()) return {replay_with_other_values(first, rec.prefix), true};
  return {generate(seed, count, rec.got.state), false};
}

std::vector<std::string> reopen_and_check(const kardo::fs::Path& dir, std::size_t segment_size,
                                          const std::vector<Op>& ops, std::size_t acked,
                                          const State& initial, std::uint64_t max_pid) {
  std::vector<std::string> v;
  {
    // This block drops the cache handle before the directory is read, so `before` is taken after
    // the first reopen has ended.
    auto opened = open_cache(dir, segment_size);
    if (!opened) return {"open after the crash failed: " + opened.error().display()};
    // `ops` says nothing about pages that `initial` already occupied, so a later generation has to
    // pass its own bound.
    auto got = read_back(*opened->cache, max_pid != 0 ? max_pid : max_page_id(ops));
    v = check_state(initial, ops, acked, got);
  }
  auto before = dir_bytes(dir);
  if (!before) return v.push_back("cannot read the directory: " + before.error().display()), v;
  {
    // Opened and dropped without any operation, so any byte that changes comes from opening or
    // closing alone.
    auto again = open_cache(dir, segment_size);
    if (!again) return v.push_back("second open failed: " + again.error().display()), v;
  }
  auto after = dir_bytes(dir);
  if (!after) return v.push_back("cannot read the directory: " + after.error().display()), v;
  if (*after != *before) {
    std::string which;
    for (const auto& [name, bytes] : *after) {
      auto it = before->find(name);
      // New and changed files are listed by name, vanished ones with a leading "-".
      if (it == before->end() || it->second != bytes) which += " " + name;
    }
    for (const auto& [name, bytes] : *before) {
      if (after->count(name) == 0) which += " -" + name;
    }
    v.push_back("a second open changed bytes:" + which);
  }
  return v;
}

}  // namespace crashtest
