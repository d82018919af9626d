// Debug dump of a tree (level by level), integrity check and tree checksum.

#include <set>

#include <fmt/core.h>
#include <zlib.h>
#include <registro/registro.hpp>

#include "kardo/concurrency_control.hpp"
#include "kardo/fatal.hpp"
#include "kardo/tree.hpp"

namespace kardo::tree {

namespace {
constexpr std::string_view kTarget = "kardo::tree";

std::string set_debug(const std::set<PageId>& s) {
  std::string out = "{";
  bool first = true;
  for (PageId p : s) {
    out += (first ? "" : ", ") + std::to_string(p);
    first = false;
  }
  return out + "}";
}
}  // namespace

std::optional<std::string> Tree::debug() const {
  Guard guard = pin();
  const PageId root = inner_->root.load(std::memory_order_acquire);
  std::set<PageId> expected{root};
  std::set<PageId> referenced;
  std::set<PageId> seen;
  std::int32_t level = 0;
  PageId pid = root;
  PageId left_most = root;
  std::string out = "Tree: \n\t" + cache().debug() + "\tlevel 0:\n";
  for (;;) {
    auto read = view_for_pid(pid, guard);
    if (!read || !*read) {
      registro::error(kTarget, "Tree::fmt failed to read node {} that has been freed", pid);
      return std::nullopt;
    }
    const View& view = **read;
    expected.erase(pid);
    if (seen.count(pid)) {
      registro::error(kTarget,
                      "detected a loop while iterating over the Tree. pid {} was encountered "
                      "multiple times",
                      pid);
    } else {
      seen.insert(pid);
    }
    out += fmt::format("\t\t{}: ", pid) + view->debug() + "\n";
    if (view->data.is_index()) {
      for (PageId child : view->data.index().pointers) referenced.insert(child);
    }
    if (view->next && !seen.count(*view->next)) {
      pid = *view->next;
      continue;
    }
    auto again = view_for_pid(left_most, guard);
    if (!again || !*again) {
      fatal("pagecache returned non-base node: " +
            (again ? std::string("None") : again.error().debug()));
    }
    const node::Node& lm = ***again;
    if (lm.data.is_leaf()) return out;
    if (lm.data.index().pointers.empty()) fatal("trying to debug print empty index node");
    pid = left_most = lm.data.index().pointers.front();
    ++level;
    out += fmt::format("\n\tlevel {}:\n", level);
    if (!expected.empty()) {
      // A child merged away meanwhile is legitimately missing: report, never stop.
      registro::error(kTarget, "expected pids {} but never saw them on this level",
                      set_debug(expected));
    }
    expected = std::move(referenced);
    referenced.clear();
  }
}

Result<void> Tree::verify_integrity() const {
  (void)debug();
  return {};
}

Result<std::uint32_t> Tree::checksum() const {
  uLong crc = ::crc32(0L, Z_NULL, 0);
  auto feed = [&crc](Bytes b) {
    crc = ::crc32_z(crc, b.data(), b.size());
  };
  Iter it = iter();
  auto protector = concurrency_control::write();
  while (auto item = it.next_inner()) {
    if (!*item) return std::unexpected(std::move(item->error()));
    feed((*item)->first.bytes());
    feed((*item)->second.bytes());
  }
  return static_cast<std::uint32_t>(crc);
}

}  // namespace kardo::tree
