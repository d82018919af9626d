// Debug dump of a tree (level by level), integrity check and tree checksum.

#include <set>

#include <fmt/core.h>
#include <zlib.h>
#include <registro/registro.hpp>

#include "kardo/concurrency_control.hpp"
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

namespace {
// Walks the tree level by level from the root, following each level's right siblings,
// into `out`. Corruption when a page cannot be read, an index node is empty or a page is
// met twice (a loop); a child merged away meanwhile is only logged.
Result<void> walk(const Tree& tree, std::string& out) {
  Guard guard = pin();
  const PageId root = tree.inner()->root.load(std::memory_order_acquire);
  std::set<PageId> expected{root};
  std::set<PageId> referenced;
  std::set<PageId> seen;
  std::int32_t level = 0;
  PageId pid = root;
  PageId left_most = root;
  out = "Tree: \n\t" + tree.cache().debug() + "\tlevel 0:\n";
  auto unreadable = [&](PageId at, const Result<std::optional<View>>& read) {
    registro::error(kTarget, "failed to read node {} of the tree: {}", at,
                    read ? std::string("it has been freed") : read.error().display());
    return std::unexpected(read ? Error::corruption() : read.error());
  };
  for (;;) {
    if (seen.count(pid)) {
      registro::error(kTarget,
                      "detected a loop while iterating over the Tree. pid {} was encountered "
                      "multiple times",
                      pid);
      return std::unexpected(Error::corruption());
    }
    seen.insert(pid);
    auto read = tree.view_for_pid(pid, guard);
    if (!read || !*read) return unreadable(pid, read);
    const View& view = **read;
    expected.erase(pid);
    out += fmt::format("\t\t{}: ", pid) + view->debug() + "\n";
    if (view->data.is_index()) {
      for (PageId child : view->data.index().pointers) referenced.insert(child);
    }
    if (view->next) {
      pid = *view->next;
      continue;
    }
    auto again = tree.view_for_pid(left_most, guard);
    if (!again || !*again) return unreadable(left_most, again);
    const node::Node& lm = ***again;
    if (lm.data.is_leaf()) return {};
    if (lm.data.index().pointers.empty()) {
      registro::error(kTarget, "index node {} has no children", left_most);
      return std::unexpected(Error::corruption());
    }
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
}  // namespace

std::optional<std::string> Tree::debug() const {
  std::string out;
  if (!walk(*this, out)) return std::nullopt;
  return out;
}

Result<void> Tree::verify_integrity() const {
  std::string out;
  return walk(*this, out);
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
