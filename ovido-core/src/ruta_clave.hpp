#pragma once
// One link's key without building the whole chain, for the hot loops that need only one
// level (co-change). Same rules as `ruta::cadena`.
#include <optional>
#include <string>
#include <string_view>

#include "ovido_core/nivel.hpp"

namespace ovido_core::ruta {

// The key of the link at level `n` of cadena(ruta, simbolo); none when that chain has
// no such link (empty path, or the symbol level with an empty symbol).
std::optional<std::string> clave_en(std::string_view ruta, std::string_view simbolo, nivel::Nivel n);

}  // namespace ovido_core::ruta

namespace ovido_core::ruta {

// The keys and names of every link of cadena(ruta, simbolo), quadrant first, written into
// reused buffers so that looking up known nodes allocates nothing. A call with the same
// path as the previous call on this object analyses nothing again (the touches of one
// file's symbols come one after another).
struct Claves {
  std::string k[5];
  // Views into this object, the symbol passed in or constant texts: valid until the next
  // call with this object and while the symbol's text lives.
  std::string_view nombre[5];
  std::size_t n = 0;  // 0, 4 or 5

 private:
  friend void claves_de(std::string_view ruta, std::string_view simbolo, Claves& out);
  std::string ruta_;            // the path of the previous call
  std::string nombre_archivo_;  // the file link's name when it is not a slice of ruta_
  bool analizada_ = false;      // ruta_ and the first four links belong together
  std::size_t n_ruta_ = 0;      // 0 or 4: the links of ruta_ alone
};
void claves_de(std::string_view ruta, std::string_view simbolo, Claves& out);

}  // namespace ovido_core::ruta
