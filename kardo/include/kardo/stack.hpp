#pragma once
// Lock-free stack (Treiber) whose whole content is taken in one step. The IO buffer
// ring queues segment operations on it: any number of threads push, and whoever
// applies them takes everything at once and walks it newest first.

#include <atomic>
#include <utility>

#include "kardo/ebr.hpp"

namespace kardo::stack {

template <class T>
class Stack;

template <class T>
struct Node {
  T item;
  std::atomic<Node*> next{nullptr};
};

// Destroys a chain from `node` down, one node at a time (no recursion however long).
template <class T>
void destroy_chain(Node<T>* node) {
  while (node != nullptr) {
    Node<T>* next = node->next.exchange(nullptr, std::memory_order_acquire);
    delete node;
    node = next;
  }
}

// Walks a taken chain newest first. Items stay valid while the guard given to
// `take_iter` lives; a chain taken under an unprotected guard belongs to the iterator
// and is destroyed with it.
template <class T>
class Iter {
 public:
  Iter(Iter&& other) noexcept
      : current_(std::exchange(other.current_, nullptr)),
        owned_(std::exchange(other.owned_, nullptr)) {}
  Iter& operator=(Iter&&) = delete;
  Iter(const Iter&) = delete;
  Iter& operator=(const Iter&) = delete;
  ~Iter() { destroy_chain(owned_); }

  // The next item, or null at the end of the chain.
  const T* next() {
    if (current_ == nullptr) return nullptr;
    const T* item = &current_->item;
    current_ = current_->next.load(std::memory_order_acquire);
    return item;
  }

 private:
  friend class Stack<T>;
  Iter(Node<T>* first, Node<T>* owned) : current_(first), owned_(owned) {}
  Node<T>* current_;
  Node<T>* owned_;
};

// Safe for any number of concurrent pushers and takers. The stack owns its nodes;
// dropping it destroys what is still on it at once (no thread may use it then).
template <class T>
class Stack {
 public:
  Stack() = default;
  Stack(const Stack&) = delete;
  Stack& operator=(const Stack&) = delete;
  ~Stack() { destroy_chain(head_.exchange(nullptr, std::memory_order_acquire)); }

  // Adds `item` on top. Lock-free; the guard documents that the caller is pinned.
  void push(T item, Guard& /*guard*/) {
    auto* node = new Node<T>{std::move(item), {}};
    Node<T>* head = head_.load(std::memory_order_relaxed);
    do {
      node->next.store(head, std::memory_order_relaxed);
    } while (!head_.compare_exchange_weak(head, node, std::memory_order_release,
                                          std::memory_order_relaxed));
  }

  // Empties the stack in one step and iterates over what it held, newest first. The
  // taken chain is destroyed through the guard's deferred destruction, so readers that
  // loaded the head before the exchange stay safe; an empty stack defers nothing.
  Iter<T> take_iter(Guard& guard) {
    Node<T>* first = head_.exchange(nullptr, std::memory_order_acquire);
    if (first == nullptr) return Iter<T>(nullptr, nullptr);
    if (!guard.is_protected()) return Iter<T>(first, first);
    guard.defer([first] { destroy_chain(first); });
    return Iter<T>(first, nullptr);
  }

 private:
  std::atomic<Node<T>*> head_{nullptr};
};

}  // namespace kardo::stack
