#pragma once
// kardo::transaction — transaction views over one or more trees of one database.
// Calling order: build views with `from_tree`; `stage` (exclusive protector, keep it);
// reads (`get`) and stagings (`apply_batch`) on the views; `commit`; release the
// protector; then `flush_if_configured`. A view belongs to the one thread running the
// transaction.

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "kardo/batch.hpp"
#include "kardo/concurrency_control.hpp"
#include "kardo/tree.hpp"

namespace kardo::transaction {

class UnabortableTransactionError {
 public:
  static UnabortableTransactionError engine(Error e) { return UnabortableTransactionError(std::move(e)); }
  static UnabortableTransactionError conflict() { return UnabortableTransactionError(std::monostate{}); }
  bool is_conflict() const { return std::holds_alternative<std::monostate>(v_); }
  const Error& error() const { return std::get<Error>(v_); }
  // The engine error's text, or "Conflict during transaction".
  std::string display() const;

 private:
  template <class T>
  explicit UnabortableTransactionError(T v) : v_(std::move(v)) {}
  std::variant<Error, std::monostate> v_;
};

template <class T>
using TxResult = kardo::expected<T, UnabortableTransactionError>;

class TransactionalTree {
 public:
  static TransactionalTree from_tree(tree::Tree tree);

  // The value seen inside the transaction: staged first, then the read cache, then the
  // tree (through the protector-free inner get).
  TxResult<std::optional<IVec>> get(Bytes key) const;
  // Stages every write of `batch`.
  TxResult<void> apply_batch(const batch::Batch& batch) const;
  // The next id of the generator; takes no protector.
  Result<std::uint64_t> generate_id() const;
  // Asks for a log flush after the commit.
  void flush() const { *flush_requested_ = true; }

  const tree::Tree& tree() const { return tree_; }
  const batch::WriteMap& staged() const { return *staged_; }
  bool flush_requested() const { return *flush_requested_; }

 private:
  explicit TransactionalTree(tree::Tree t)
      : staged_(std::make_shared<batch::WriteMap>()),
        reads_(std::make_shared<batch::WriteMap>()),
        flush_requested_(std::make_shared<bool>(false)),
        tree_(std::move(t)) {}
  std::shared_ptr<batch::WriteMap> staged_;
  std::shared_ptr<batch::WriteMap> reads_;
  std::shared_ptr<bool> flush_requested_;
  tree::Tree tree_;
};

struct TransactionalTrees {
  std::vector<TransactionalTree> trees;

  // The exclusive protector; never fails.
  [[nodiscard]] concurrency_control::Protector stage() const { return concurrency_control::write(); }
  // Applies every view's staged writes under one write batch. Needs at least one view.
  // Known limitation: after an error part-way, the writes already applied stay visible
  // in memory (there is no rollback); only the log's batch is abandoned.
  Result<void> commit(Guard& guard) const;
  // Flushes the log once when any view asked for it. Call after releasing the protector.
  Result<void> flush_if_configured() const;
  // Stops with "not implemented" when there are views; nothing otherwise.
  void unstage() const;
};

}  // namespace kardo::transaction
