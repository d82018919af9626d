#pragma once
// kardo::expected<T, E>: std::expected, except under clang before 16, whose missing
// support for conditionally trivial destructors breaks the g++ 12 library's
// std::expected. There (the fuzz build) a small stand-in with the same surface is used:
// construction from T, in place or from std::unexpected<E>, has_value/bool, *, ->, value,
// error.

#if defined(__clang__) && __clang_major__ < 16

#include <cstdlib>
#include <exception>
#include <initializer_list>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

// Only std::unexpected is taken from <expected>; its header checks for C++20 concepts,
// which clang 14 implements except for the destructor rule, so the check is raised for
// this one include (everything it depends on is already included above).
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wmacro-redefined"
#pragma clang diagnostic ignored "-Wbuiltin-macro-redefined"
#pragma push_macro("__cpp_concepts")
#undef __cpp_concepts
#define __cpp_concepts 202002L
#include <expected>
#pragma pop_macro("__cpp_concepts")
#pragma clang diagnostic pop

namespace kardo {

template <class T>
inline constexpr bool is_unexpected_v = false;
template <class E>
inline constexpr bool is_unexpected_v<std::unexpected<E>> = true;

template <class T, class E>
class expected {
 public:
  using value_type = T;
  using error_type = E;

  expected() requires std::is_default_constructible_v<T> : v_(std::in_place_index<0>) {}
  template <class U = T>
    requires(!std::is_same_v<std::remove_cvref_t<U>, expected> && !is_unexpected_v<std::remove_cvref_t<U>> &&
             std::is_constructible_v<T, U &&>)  // the own type first: no recursion into T's traits
  expected(U&& u) : v_(std::in_place_index<0>, std::forward<U>(u)) {}  // NOLINT
  template <class... Args>
    requires std::is_constructible_v<T, Args&&...>
  explicit expected(std::in_place_t, Args&&... args) : v_(std::in_place_index<0>, std::forward<Args>(args)...) {}
  template <class G>
  expected(const std::unexpected<G>& u) : v_(std::in_place_index<1>, u.error()) {}  // NOLINT
  template <class G>
  expected(std::unexpected<G>&& u) : v_(std::in_place_index<1>, std::move(u.error())) {}  // NOLINT

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  T& operator*() & { return std::get<0>(v_); }
  const T& operator*() const& { return std::get<0>(v_); }
  T&& operator*() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  T& value() & { return check(), **this; }
  const T& value() const& { return check(), **this; }
  T&& value() && { return check(), std::move(**this); }
  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  void check() const {
    if (!has_value()) std::abort();
  }
  std::variant<T, E> v_;
};

template <class E>
class expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  expected() = default;
  template <class G>
  expected(const std::unexpected<G>& u) : e_(u.error()) {}  // NOLINT
  template <class G>
  expected(std::unexpected<G>&& u) : e_(std::move(u.error())) {}  // NOLINT

  bool has_value() const { return !e_.has_value(); }
  explicit operator bool() const { return has_value(); }
  void operator*() const {}
  void value() const {
    if (e_) std::abort();
  }
  E& error() & { return *e_; }
  const E& error() const& { return *e_; }
  E&& error() && { return std::move(*e_); }

 private:
  std::optional<E> e_;
};

}  // namespace kardo

#else

#include <expected>

namespace kardo {
template <class T, class E>
using expected = std::expected<T, E>;
}  // namespace kardo

#endif
