// Database handle: start-up, the directory of trees, find-or-create, database-wide
// checksum, export and debug form; the context's operations.

#include <map>

#include <fmt/core.h>
#include <registro/registro.hpp>
#include <zlib.h>

#include "kardo/concurrency_control.hpp"
#include "kardo/db.hpp"
#include "kardo/fatal.hpp"
#include "kardo/flusher.hpp"
#include "kardo/metrics.hpp"

namespace kardo {

namespace context {

// The protector is a local, so the read side stays held until the id has been produced; checksum
// takes the write side of the same control.
Result<std::uint64_t> Context::generate_id() const {
  auto protector = concurrency_control::read();
  return pagecache->generate_id_inner();
}

Result<pagecache::RecoveryGuard> Context::pin_log(Guard& guard) const {
  return pagecache->pin_log(guard);
}

}  // namespace context

namespace config {
Result<db::Db> Config::open() const {
  auto valid = validate();
  if (!valid) return std::unexpected(std::move(valid.error()));
  auto file = open_file();
  if (!file) return std::unexpected(std::move(file.error()));
  RunningConfig running{*this, SharedFile::make(std::move(*file))};
  return db::Db::start_inner(std::move(running));
}
}  // namespace config

namespace meta {

// Finds or creates a tree without relying on a lock: each round looks the name up, and if it is
// absent builds a root privately and tries to publish it. A lost race goes round again, where the
// lookup can find the winner's root.
Result<tree::Tree> open_tree(const context::Context& context, IVec name, Guard& guard) {
  pagecache::PageCache& cache = *context.pagecache;
  auto make = [&](pagecache::PageId root) {
    return tree::Tree(arc::Arc<tree::TreeInner>::make(name, context, root));
  };
  for (;;) {
    auto found = cache.meta_pid_for_name(name.bytes(), guard);
    if (found) return make(*found);
    // Only a missing name leads on to creation. Any other failure is returned, so a failed lookup
    // is not mistaken for an absent tree.
    if (found.error().kind() != Error::Kind::CollectionNotFound) {
      return std::unexpected(std::move(found.error()));
    }
    // The leaf comes first because the new root is built around its page id. Neither page can be
    // reached by name until the swap below publishes the root.
    auto leaf = cache.allocate(node::Node{}, guard);
    if (!leaf) return std::unexpected(std::move(leaf.error()));
    REGISTRO_TRACE("kardo::meta", "allocated pid {} for leaf in new_tree for namespace {}",
                    leaf->first, name.debug());
    auto root = cache.allocate(node::Node::new_root(leaf->first), guard);
    if (!root) return std::unexpected(std::move(root.error()));
    REGISTRO_DEBUG("kardo::meta", "allocated pid {} for root of new_tree {}", root->first,
                    name.debug());
    // The nullopt is the expected old root: the swap succeeds only while the name has none. An
    // outer error is a failure of the operation, while an empty inner result means the race was
    // lost.
    auto swapped = cache.cas_root_in_meta(name.bytes(), std::nullopt, root->first, guard);
    if (!swapped) return std::unexpected(std::move(swapped.error()));
    if (swapped->has_value()) return make(root->first);
    // Another creator won: give back both private pages and adopt its root.
    for (auto* page : {&*root, &*leaf}) {
      auto freed = cache.free(page->first, page->second, guard);
      if (!freed) return std::unexpected(std::move(freed.error()));
      if (!freed->has_value()) fatal("could not free allocated page");
    }
  }
}

}  // namespace meta

namespace db {

Result<Db> open(const config::Path& path) {
  return config::Config().path(path).open();
}

// The page cache starts first, since the context holds it and every tree holds the context. The
// config is moved into the context only after the cache has been started from it.
Result<Db> Db::start_inner(config::RunningConfig config) {
  (void)*metrics::M;
  REGISTRO_TRACE("kardo::context", "starting context");
  auto cache = pagecache::PageCache::start(config);
  if (!cache) return std::unexpected(std::move(cache.error()));
  context::Context ctx{std::move(config), arc::Arc<context::FlusherSlot>::make(), std::move(*cache)};
  if (ctx.config->flush_every_ms) {
    // Stopped and joined when the last handle on the context drops the slot.
    ctx.flusher->flusher = std::make_shared<flusher::Flusher>("log flusher", ctx.pagecache,
                                                              *ctx.config->flush_every_ms);
  }
  Guard guard = pin();
  // Opened before the meta page is read, so a first start has already created the default tree by
  // the time the recorded trees are listed.
  auto default_tree = meta::open_tree(ctx, IVec(kDefaultTreeName), guard);
  if (!default_tree) return std::unexpected(std::move(default_tree.error()));
  auto tenants = arc::Arc<Tenants>::make();
  {
    std::unique_lock lock(tenants->lock);
    auto meta = ctx.pagecache->get_meta(guard);
    if (!meta) return std::unexpected(std::move(meta.error()));
    // Each recorded name gets a handle on its recorded root, so a later Db::open_tree finds it in
    // the map without going to the meta page.
    for (const auto& [name, root] : (**meta).tenants()) {
      tenants->map.emplace(name, tree::Tree(arc::Arc<tree::TreeInner>::make(name, ctx, root)));
    }
  }
  return Db(std::move(ctx), std::move(*default_tree), std::move(tenants));
}

// Known names are served under the shared lock; only a miss pays for the pin and the exclusive
// lock.
Result<tree::Tree> Db::open_tree(Bytes name) const {
  IVec key(name);
  {
    std::shared_lock lock(tenants_->lock);
    auto it = tenants_->map.find(key);
    if (it != tenants_->map.end()) return it->second;
  }
  // Declared before the lock, so it is destroyed after it: the unpin, which may run deferred
  // frees, happens once the lock is released.
  Guard guard = pin();
  std::unique_lock lock(tenants_->lock);
  // Looked up again because another thread may have added the name between the two locks. Without
  // this the caller could get a handle other than the one in the map.
  auto it = tenants_->map.find(key);
  if (it != tenants_->map.end()) return it->second;
  auto opened = meta::open_tree(context_, key, guard);
  if (!opened) return std::unexpected(std::move(opened.error()));
  tenants_->map.emplace(key, *opened);
  return *opened;
}

std::vector<IVec> Db::tree_names() const {
  std::shared_lock lock(tenants_->lock);
  std::vector<IVec> names;
  names.reserve(tenants_->map.size());
  for (const auto& [name, t] : tenants_->map) names.push_back(name);
  return names;
}

Result<double> Db::space_amplification() const { return context_.pagecache->space_amplification(); }

// Holds the tenants lock exclusively, so no tree is added to the map meanwhile, and the write side
// of the concurrency control for the whole scan.
Result<std::uint32_t> Db::checksum() const {
  std::unique_lock lock(tenants_->lock);
  // Sorting by name makes the result independent of the order in which the tenants map yields its
  // trees.
  std::map<IVec, tree::Tree> sorted(tenants_->map.begin(), tenants_->map.end());
  auto protector = concurrency_control::write();
  uLong crc = ::crc32(0L, Z_NULL, 0);
  for (const auto& [name, t] : sorted) {
    crc = ::crc32_z(crc, name.data(), name.size());
    tree::Iter it = t.iter();
    // An empty optional ends the tree, while an error inside it abandons the whole checksum, so no
    // partial value is returned.
    while (auto item = it.next_inner()) {
      if (!*item) return std::unexpected(std::move(item->error()));
      crc = ::crc32_z(crc, (*item)->first.data(), (*item)->first.size());
      crc = ::crc32_z(crc, (*item)->second.data(), (*item)->second.size());
    }
  }
  return static_cast<std::uint32_t>(crc);
}

// The lock covers only the building of the list. Each element carries an iterator that the caller
// runs afterwards, without this lock.
std::vector<ExportedTree> Db::export_trees() const {
  std::shared_lock lock(tenants_->lock);
  std::vector<ExportedTree> out;
  for (const auto& [name, t] : tenants_->map) {
    out.push_back(ExportedTree{{'t', 'r', 'e', 'e'},
                               std::vector<std::uint8_t>(name.bytes().begin(), name.bytes().end()),
                               t.iter()});
  }
  return out;
}

namespace {
bool valid_utf8(Bytes b) {
  std::size_t i = 0;
  while (i < b.size()) {
    const std::uint8_t c = b[i];
    // n is the number of continuation bytes the lead byte calls for, and 9 marks a byte that
    // cannot lead. For example 0xE2 >> 4 is 14, giving 2, while 0x80 matches no case and gives 9.
    std::size_t n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 9;
    // Also rejects a sequence cut off by the end: 0xE2 at index 0 needs index 2, so a size of 2
    // fails (0 + 2 >= 2) and a size of 3 passes.
    if (n == 9 || i + n >= b.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      if ((b[i + k] >> 6) != 2) return false;
    }
    i += n + 1;
  }
  return true;
}
}  // namespace

std::string Db::debug() const {
  std::shared_lock lock(tenants_->lock);
  std::string out = "Db {\n";
  for (const auto& [name, t] : tenants_->map) {
    std::string shown = valid_utf8(name.bytes())
                            ? "\"" + std::string(name.bytes().begin(), name.bytes().end()) + "\""
                            : "\"" + name.debug() + "\"";
    // A tree whose debug form fails is shown with a placeholder, so the others are still printed.
    out += fmt::format("    Tree: {} contents: {}", shown, t.debug().value_or("<unreadable>"));
  }
  return out + "}";
}

}  // namespace db
}  // namespace kardo
