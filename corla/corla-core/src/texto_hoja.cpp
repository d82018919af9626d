// Leaf texts: inline up to 15 bytes, else one exact heap block.
#include "corla_core/texto_hoja.hpp"

#include <cstdio>
#include <cstdlib>

namespace corla_core::ast {

// Overwrites the buffer without freeing anything, so the object must not own a block on entry; the
// callers here use it on fresh objects.
void TextoHoja::poner(const char* p, std::size_t n) {
  if (n <= kEnLinea) {
    // An empty text may come with a null pointer, which memcpy must not receive even for zero
    // bytes.
    if (n) std::memcpy(b_, p, n);
    marcar(static_cast<std::uint8_t>(n));
    return;
  }
  if (n >> 56) {
    std::fputs("ast::TextoHoja: text longer than 2^56 bytes\n", stderr);
    std::abort();
  }
  char* bloque = new char[n];
  std::memcpy(bloque, p, n);
  std::memcpy(b_, &bloque, sizeof bloque);
  // The length takes the seven bytes after the pointer, lowest first: 300 is stored as 0x2C, 0x01
  // and five zeros. Hence the 2^56 limit above.
  for (int i = 0; i < 7; ++i) b_[8 + i] = static_cast<char>((n >> (8 * i)) & 0xFF);
  marcar(kMonton);
}

// Leaves the tag as it was, so the caller must mark or overwrite the buffer afterwards, or the
// block would be freed twice.
void TextoHoja::soltar() noexcept {
  if (etiqueta() != kMonton) return;
  char* bloque;
  std::memcpy(&bloque, b_, sizeof bloque);
  delete[] bloque;
}

TextoHoja::TextoHoja(const TextoHoja& o) {
  if (o.has_value()) {
    std::string_view v = o.vista();
    poner(v.data(), v.size());
  } else {
    marcar(kNinguno);
  }
}

TextoHoja::TextoHoja(TextoHoja&& o) noexcept {
  std::memcpy(b_, o.b_, sizeof b_);  // the block, if any, changes hands
  o.marcar(kNinguno);
}

TextoHoja& TextoHoja::operator=(const TextoHoja& o) {
  if (this != &o) {
    // Copying first means that a failed allocation leaves this text unchanged.
    TextoHoja copia(o);
    *this = std::move(copia);
  }
  return *this;
}

TextoHoja& TextoHoja::operator=(TextoHoja&& o) noexcept {
  if (this != &o) {
    soltar();
    std::memcpy(b_, o.b_, sizeof b_);
    o.marcar(kNinguno);
  }
  return *this;
}

void TextoHoja::emplace(const char* p, std::size_t n) {
  TextoHoja nuevo;  // built first: `p` may point into this text
  nuevo.poner(p, n);
  *this = std::move(nuevo);
}

void TextoHoja::reset() noexcept {
  soltar();
  marcar(kNinguno);
}

}  // namespace corla_core::ast
