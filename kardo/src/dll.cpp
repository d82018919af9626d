/*
 * Keeps 64-bit items ordered from the most recently pushed or promoted at the head to the least
 * recent at the tail, where pop_tail takes them. The list owns its nodes: a pointer from push_head
 * may be passed to promote only until that node is popped or the list is destroyed.
 */
#include "kardo/dll.hpp"

#include <utility>

namespace kardo::dll {

DoublyLinkedList::DoublyLinkedList(DoublyLinkedList&& other) noexcept
    : head_(std::exchange(other.head_, nullptr)),
      tail_(std::exchange(other.tail_, nullptr)),
      len_(std::exchange(other.len_, 0)) {}

DoublyLinkedList::~DoublyLinkedList() {
  Node* node = head_;
  while (node != nullptr) {
    Node* next = node->next;
    delete node;
    node = next;
  }
}

Node* DoublyLinkedList::push_head(std::uint64_t item) {
  ++len_;
  auto* node = new Node{item, nullptr, head_};
  if (head_ != nullptr) head_->prev = node;
  if (tail_ == nullptr) tail_ = node;
  head_ = node;
  return node;
}

namespace {
// Joins the neighbours of `node` to each other and clears its own links.
void unwire(Node* node) {
  if (node->next != nullptr) node->next->prev = node->prev;
  if (node->prev != nullptr) node->prev->next = node->next;
  node->prev = nullptr;
  node->next = nullptr;
}
}  // namespace

void DoublyLinkedList::promote(Node* node) {
  if (node == head_) return;
  // Must precede unwire, which clears node->prev. The node is not the head here, so it has a
  // predecessor to become the tail.
  if (node == tail_) tail_ = node->prev;
  unwire(node);
  node->next = head_;
  if (head_ != nullptr) head_->prev = node;
  if (tail_ == nullptr) tail_ = node;
  head_ = node;
}

std::optional<std::uint64_t> DoublyLinkedList::pop_tail() {
  Node* node = tail_;
  if (node == nullptr) return std::nullopt;
  --len_;
  // For a single node the head is cleared here and the null prev clears the tail, leaving an empty
  // list.
  if (node == head_) head_ = nullptr;
  tail_ = node->prev;
  unwire(node);
  const std::uint64_t item = node->item;
  delete node;
  return item;
}

}  // namespace kardo::dll
