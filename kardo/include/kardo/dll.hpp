#pragma once
// Doubly linked list of 64-bit items, most recently used at the head. Not synchronised:
// each eviction shard keeps one and touches it only under its try-only lock.

#include <cstdint>
#include <optional>

namespace kardo::dll {

struct Node {
  std::uint64_t item;
  Node* prev;  // towards the head, null at the head
  Node* next;  // towards the tail, null at the tail
};

// Owns its nodes. Node pointers returned by `push_head` stay valid until the node is
// popped or the list is dropped; callers keep them to `promote` the node later.
class DoublyLinkedList {
 public:
  DoublyLinkedList() = default;
  DoublyLinkedList(DoublyLinkedList&& other) noexcept;
  DoublyLinkedList& operator=(DoublyLinkedList&&) = delete;
  DoublyLinkedList(const DoublyLinkedList&) = delete;
  DoublyLinkedList& operator=(const DoublyLinkedList&) = delete;
  ~DoublyLinkedList();

  // Adds `item` at the head and returns its node.
  Node* push_head(std::uint64_t item);
  // Moves `node` (one of this list's) to the head.
  void promote(Node* node);
  // Removes the tail and returns its item; none when the list is empty.
  std::optional<std::uint64_t> pop_tail();

  std::uint64_t len() const { return len_; }
  const Node* head() const { return head_; }
  const Node* tail() const { return tail_; }

 private:
  Node* head_ = nullptr;
  Node* tail_ = nullptr;
  std::uint64_t len_ = 0;
};

}  // namespace kardo::dll
