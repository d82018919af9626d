#pragma once
// ASCII lower-casing of names and extensions (other bytes unchanged).

#include <string>
#include <string_view>

namespace simbra_iconos::detail {

inline std::string minusculas(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace simbra_iconos::detail
