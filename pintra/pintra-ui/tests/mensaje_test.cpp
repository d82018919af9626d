// Mensaje: a boxed message keeps its value through moves, is destroyed exactly once, stays
// inside the holder up to its inline size (no allocation) and refuses to be taken as
// another type.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <new>
#include <string>
#include <utility>

#include "pintra_ui/mensaje.hpp"

namespace {

using pintra_ui::Mensaje;

// Counts live objects and the heap allocations made for the type itself.
template <std::size_t N, bool NothrowMove = true>
struct Contado {
  static inline int vivos = 0;
  static inline int asignaciones = 0;
  std::array<unsigned char, N> bytes{};
  int valor = 0;
  explicit Contado(int v) : valor(v) { ++vivos; }
  Contado(const Contado& o) : bytes(o.bytes), valor(o.valor) { ++vivos; }
  Contado(Contado&& o) noexcept(NothrowMove) : bytes(o.bytes), valor(o.valor) {
    o.valor = -1;
    ++vivos;
  }
  ~Contado() { --vivos; }
  static void* operator new(std::size_t n) {
    ++asignaciones;
    return ::operator new(n);
  }
  static void operator delete(void* p) { ::operator delete(p); }
};

template <class T>
void ida_y_vuelta(int esperadas_asignaciones) {
  T::vivos = 0;
  T::asignaciones = 0;
  {
    Mensaje a(T(7));
    EXPECT_TRUE(a.es<T>());
    EXPECT_FALSE(a.es<int>());
    Mensaje b(std::move(a));
    EXPECT_TRUE(a.vacio());
    Mensaje c;
    c = std::move(b);
    EXPECT_TRUE(b.vacio());
    T t = std::move(c).tomar<T>();
    EXPECT_EQ(t.valor, 7);
    EXPECT_TRUE(c.vacio());
    Mensaje d(T(9));  // destroyed still boxed
    EXPECT_EQ(T::vivos, 2);
  }
  EXPECT_EQ(T::vivos, 0);
  EXPECT_EQ(T::asignaciones, esperadas_asignaciones);
}

TEST(Mensaje, SmallMessagesStayInsideTheHolderAndLargeOnesGoToTheHeapOnce) {
  ida_y_vuelta<Contado<8>>(0);
  ida_y_vuelta<Contado<Mensaje::kEnLinea - sizeof(int)>>(0);
  ida_y_vuelta<Contado<Mensaje::kEnLinea + 1>>(2);      // two boxes made, one heap block each
  ida_y_vuelta<Contado<8, /*NothrowMove=*/false>>(2);  // a throwing move cannot live inline
}

TEST(Mensaje, AssigningOverABoxedMessageDestroysTheOldOne) {
  using T = Contado<16>;
  using G = Contado<200>;
  T::vivos = 0;
  G::vivos = 0;
  {
    Mensaje a(T(1));
    Mensaje b(G(2));
    a = std::move(b);
    EXPECT_EQ(T::vivos, 0);
    EXPECT_EQ(G::vivos, 1);
    EXPECT_EQ(std::move(a).tomar<G>().valor, 2);
  }
  EXPECT_EQ(G::vivos, 0);
}

TEST(Mensaje, StringsAndStructsComeBackWhole) {
  struct Msg {
    int kind = 0;
    std::string texto;
  };
  Mensaje m(Msg{3, std::string(100, 'x')});
  Mensaje n(std::move(m));
  Msg out = std::move(n).tomar<Msg>();
  EXPECT_EQ(out.kind, 3);
  EXPECT_EQ(out.texto, std::string(100, 'x'));
  Mensaje s(std::string("hola"));
  EXPECT_EQ(std::move(s).tomar<std::string>(), "hola");
}

TEST(MensajeDeathTest, TakingAnotherTypeOrAnEmptyHolderStops) {
  EXPECT_DEATH(
      {
        Mensaje m(std::string("x"));
        (void)std::move(m).tomar<int>();
      },
      "mensaje");
  EXPECT_DEATH(
      {
        Mensaje m;
        (void)std::move(m).tomar<int>();
      },
      "mensaje");
}

}  // namespace
