// Write batches and transactions.

#include <cstring>
#include <optional>
#include <random>
#include <type_traits>

#include <fmt/core.h>
#include <registro/registro.hpp>

#include "kardo/batch.hpp"
#include "kardo/concurrency_control.hpp"
#include "kardo/fatal.hpp"
#include "kardo/transaction.hpp"
#include "kardo/tree.hpp"

namespace kardo {

namespace batch {

// A batch's map keeps each key's hash (see RandomHash): so only while the hash may throw.
static_assert(!std::is_nothrow_invocable_v<const RandomHash&, const IVec&>,
              "a noexcept batch hash makes the map hash keys again on every bucket step");

// Each thread seeds its own generator once, on first use, and every hash built there draws the
// next number from it, so no lock is needed and separately built hashes normally place the same
// key differently.
RandomHash::RandomHash() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  seed = rng();
}

// Entries come out in the map's own order, with a removal shown as None: one write and one removal
// give "Batch { writes: {k1: Some(v1), k2: None} }".
std::string Batch::debug() const {
  std::string out = "Batch { writes: {";
  bool first = true;
  for (const auto& [k, v] : writes) {
    out += (first ? "" : ", ") + k.debug() + ": " + (v ? "Some(" + v->debug() + ")" : "None");
    first = false;
  }
  return out + "} }";
}

}  // namespace batch


namespace transaction {

std::string UnabortableTransactionError::display() const {
  return is_conflict() ? "Conflict during transaction" : error().display();
}

TransactionalTree TransactionalTree::from_tree(tree::Tree tree) {
  return TransactionalTree(std::move(tree));
}

// Looks in the staged writes first, then in earlier reads, then in the tree. A staged removal is
// found as nullopt and returned as such, so it hides the value still in the tree.
TxResult<std::optional<IVec>> TransactionalTree::get(Bytes key) const {
  IVec k(key);
  if (auto it = staged_->find(k); it != staged_->end()) return it->second;
  if (auto it = reads_->find(k); it != reads_->end()) return it->second;
  Guard guard = pin();
  for (;;) {
    auto r = tree_.get_inner(key, guard);
    if (!r) return std::unexpected(UnabortableTransactionError::engine(std::move(r.error())));
    // The outer optional being empty means no answer yet, so the loop asks again; the inner one is
    // the answer, and nullopt there is an absent key. Absence is recorded too, so later reads of
    // the key repeat it.
    if (r->has_value()) {
      reads_->insert_or_assign(k, **r);
      return std::move(**r);
    }
  }
}

TxResult<void> TransactionalTree::apply_batch(const batch::Batch& batch) const {
  for (const auto& [key, value] : batch.writes) {
    // The old value isn't used: the call is made so that a key not yet staged enters the read set
    // before its write is staged, after which get stops at the staged entry.
    auto read = get(key.bytes());
    if (value) {
      if (!read) return std::unexpected(std::move(read.error()));
      staged_->insert_or_assign(key, value);
    } else {
      staged_->insert_or_assign(key, std::nullopt);
      if (!read) return std::unexpected(std::move(read.error()));
    }
  }
  return {};
}

Result<std::uint64_t> TransactionalTree::generate_id() const {
  return tree_.inner()->context.pagecache->generate_id_inner();
}

Result<void> TransactionalTrees::commit(Guard& guard) const {
  if (trees.empty()) fatal("a transaction commit needs at least one tree");
  // Taken before the first insert and sealed only after the last tree's writes, so that one batch
  // spans them all; an error in between returns without sealing.
  auto recovery = trees.front().tree().inner()->context.pin_log(guard);
  if (!recovery) return std::unexpected(std::move(recovery.error()));
  for (const TransactionalTree& view : trees) {
    Guard inner_guard = pin();
    for (const auto& [key, value] : view.staged()) {
      for (;;) {
        auto r = view.tree().insert_inner(key.bytes(), value, inner_guard);
        if (!r) return std::unexpected(std::move(r.error()));
        // An empty result means the insert did not take effect, so the same key is tried again.
        if (r->has_value()) break;
      }
    }
  }
  return std::move(*recovery).seal_batch();
}

Result<void> TransactionalTrees::flush_if_configured() const {
  for (const TransactionalTree& view : trees) {
    if (!view.flush_requested()) continue;
    auto protector = concurrency_control::read();
    auto flushed = view.tree().inner()->context.pagecache->flush();
    if (!flushed) return std::unexpected(std::move(flushed.error()));
    // The first view that asked for a flush settles the matter; later views are not looked at.
    return {};
  }
  return {};
}

void TransactionalTrees::unstage() const {
  if (!trees.empty()) fatal("not implemented");
}

}  // namespace transaction
}  // namespace kardo
