#pragma once
// pintra_ui::Mensaje — one application message with its type erased, as the runtime's core
// carries it from the view tree (or a pending gesture) to `update`. Move-only. A message of
// up to kEnLinea bytes whose move cannot throw lives inside the holder, so boxing and
// unboxing the messages of input events allocates nothing; a larger one is moved to the heap.
//
// Only the application's own adapter (runtime.hpp) boxes and unboxes: `tomar<T>` on a
// holder of another type, or on an empty one, stops the program with "mensaje".
// Threads: a value; the UI thread in practice.

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

namespace pintra_ui {

class Mensaje {
 public:
  static constexpr std::size_t kEnLinea = 64;

  Mensaje() = default;
  template <class T, class = std::enable_if_t<!std::is_same_v<std::decay_t<T>, Mensaje>>>
  explicit Mensaje(T&& v) {
    using U = std::decay_t<T>;
    if constexpr (en_linea<U>) ::new (static_cast<void*>(buf_)) U(std::forward<T>(v));
    else *reinterpret_cast<U**>(buf_) = new U(std::forward<T>(v));
    ops_ = &kOps<U>;
  }
  Mensaje(Mensaje&& o) noexcept { tomar_de(o); }
  Mensaje& operator=(Mensaje&& o) noexcept {
    if (this != &o) {
      vaciar();
      tomar_de(o);
    }
    return *this;
  }
  Mensaje(const Mensaje&) = delete;
  Mensaje& operator=(const Mensaje&) = delete;
  ~Mensaje() { vaciar(); }

  bool vacio() const { return ops_ == nullptr; }
  // Whether the holder carries a T.
  template <class T>
  bool es() const {
    return ops_ == &kOps<T>;
  }
  // Moves the T out; the holder is left empty.
  template <class T>
  T tomar() && {
    if (!es<T>()) {
      std::fputs("mensaje\n", stderr);
      std::abort();
    }
    T* p = en_linea<T> ? std::launder(reinterpret_cast<T*>(buf_)) : *reinterpret_cast<T**>(buf_);
    T out(std::move(*p));
    vaciar();
    return out;
  }

 private:
  struct Ops {
    void (*mover)(unsigned char* dst, unsigned char* src) noexcept;  // src is left destroyed
    void (*destruir)(unsigned char* buf) noexcept;
  };
  template <class T>
  static constexpr bool en_linea = sizeof(T) <= kEnLinea && alignof(T) <= alignof(std::max_align_t) &&
                                   std::is_nothrow_move_constructible_v<T>;
  template <class T>
  static void mover_de(unsigned char* dst, unsigned char* src) noexcept {
    if constexpr (en_linea<T>) {
      T* s = std::launder(reinterpret_cast<T*>(src));
      ::new (static_cast<void*>(dst)) T(std::move(*s));
      s->~T();
    } else {
      *reinterpret_cast<T**>(dst) = *reinterpret_cast<T**>(src);
    }
  }
  template <class T>
  static void destruir_de(unsigned char* buf) noexcept {
    if constexpr (en_linea<T>) std::launder(reinterpret_cast<T*>(buf))->~T();
    else delete *reinterpret_cast<T**>(buf);
  }
  template <class T>
  static constexpr Ops kOps{&mover_de<T>, &destruir_de<T>};

  void tomar_de(Mensaje& o) noexcept {
    if (!o.ops_) return;
    o.ops_->mover(buf_, o.buf_);
    ops_ = o.ops_;
    o.ops_ = nullptr;
  }
  void vaciar() noexcept {
    if (ops_) ops_->destruir(buf_);
    ops_ = nullptr;
  }

  alignas(std::max_align_t) unsigned char buf_[kEnLinea];
  const Ops* ops_ = nullptr;
};

}  // namespace pintra_ui
