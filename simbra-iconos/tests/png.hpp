/*
 * Loads a whole PNG into memory and returns its pixels as RGBA, or nothing when a check fails. The
 * chunk walk collects the header and the compressed data, zlib inflates that, the row filters are
 * undone, and RGB is widened to four channels.
 */
#pragma once
// A small PNG reader for the golden-image test: 8-bit RGBA or RGB, not interlaced (what
// the SVG renderer writes). Tests only; any other file gives none.

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace simbra_iconos::prueba {

struct Imagen {
  std::uint32_t ancho = 0, alto = 0;
  std::vector<std::uint8_t> rgba;  // ancho × alto × 4
};

inline std::optional<Imagen> leer_png(const std::string& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  std::vector<std::uint8_t> b;
  char c;
  while (f.get(c)) b.push_back(static_cast<std::uint8_t>(c));
  if (b.size() < 8 || std::string(b.begin(), b.begin() + 8) != "\x89PNG\r\n\x1a\n") return std::nullopt;
  // Big-endian read without a bounds check; p + 3 must lie inside the buffer.
  auto be32 = [&](std::size_t p) {
    return std::uint32_t(b[p]) << 24 | std::uint32_t(b[p + 1]) << 16 | std::uint32_t(b[p + 2]) << 8 | b[p + 3];
  };
  Imagen im;
  int tipo = -1;
  std::vector<std::uint8_t> idat;
  for (std::size_t p = 8; p + 12 <= b.size();) {
    std::uint32_t n = be32(p);
    // A chunk takes 12 bytes besides its data: length, type and a checksum, which is skipped
    // unverified.
    if (p + 12 + n > b.size()) return std::nullopt;
    std::string t(b.begin() + p + 4, b.begin() + p + 8);
    if (t == "IHDR") {
      im.ancho = be32(p + 8);
      im.alto = be32(p + 12);
      if (b[p + 16] != 8 || b[p + 20] != 0 || im.ancho > 4096 || im.alto > 4096) return std::nullopt;
      tipo = b[p + 17];
    } else if (t == "IDAT") {
      // The IDAT chunks are pieces of one zlib stream, so they are joined before inflating.
      idat.insert(idat.end(), b.begin() + p + 8, b.begin() + p + 8 + n);
    }
    p += 12 + n;
  }
  if (tipo != 6 && tipo != 2) return std::nullopt;
  const std::size_t canales = tipo == 6 ? 4 : 3;
  const std::size_t fila = im.ancho * canales;
  // Each row starts with a filter byte: 48 RGBA pixels take 193 bytes.
  std::vector<std::uint8_t> crudo((fila + 1) * im.alto);
  uLongf largo = crudo.size();
  if (uncompress(crudo.data(), &largo, idat.data(), idat.size()) != Z_OK || largo != crudo.size()) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> px(fila * im.alto);
  for (std::size_t y = 0; y < im.alto; ++y) {
    std::uint8_t filtro = crudo[y * (fila + 1)];
    const std::uint8_t* src = &crudo[y * (fila + 1) + 1];
    std::uint8_t* dst = &px[y * fila];
    const std::uint8_t* arriba = y ? &px[(y - 1) * fila] : nullptr;
    for (std::size_t x = 0; x < fila; ++x) {
      // Left, upper and upper-left bytes, already restored, or 0 outside the image; hence the
      // order of the loops.
      int a = x >= canales ? dst[x - canales] : 0;
      int u = arriba ? arriba[x] : 0;
      int ul = arriba && x >= canales ? arriba[x - canales] : 0;
      int pred = 0;
      switch (filtro) {
        case 0: pred = 0; break;
        case 1: pred = a; break;
        case 2: pred = u; break;
        case 3: pred = (a + u) / 2; break;
        case 4: {
          int pp = a + u - ul, pa = std::abs(pp - a), pb = std::abs(pp - u), pc = std::abs(pp - ul);
          // With a = 10, u = 20, ul = 12, pp is 18 and the nearest is u.
          pred = pa <= pb && pa <= pc ? a : (pb <= pc ? u : ul);
          break;
        }
        default: return std::nullopt;
      }
      // The sum wraps modulo 256: 250 + 10 gives 4.
      dst[x] = static_cast<std::uint8_t>(src[x] + pred);
    }
  }
  im.rgba.resize(std::size_t(im.ancho) * im.alto * 4);
  for (std::size_t i = 0; i < std::size_t(im.ancho) * im.alto; ++i) {
    for (std::size_t k = 0; k < 4; ++k) im.rgba[i * 4 + k] = k < canales ? px[i * canales + k] : 255;
  }
  return im;
}

}  // namespace simbra_iconos::prueba
