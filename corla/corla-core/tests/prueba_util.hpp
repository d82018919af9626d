#pragma once
// Small helpers shared by this library's tests.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "prueba/comandos.hpp"  // hay_comando, salida_de
#include "prueba/hex.hpp"       // hex, a_hex

namespace prueba {

template <std::size_t N>
std::array<std::uint8_t, N> hexa(std::string_view h) {
  auto v = hex(h);
  std::array<std::uint8_t, N> a{};
  for (std::size_t i = 0; i < N && i < v.size(); ++i) a[i] = v[i];
  return a;
}

}  // namespace prueba
