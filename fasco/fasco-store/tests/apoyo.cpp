/*
 * Gives the history tests a scratch directory, raw file access and records assembled by hand.
 * registro puts the little-endian body size before the encoded body, so a test can compare a file
 * byte for byte without relying on the append code. tanda and entrada derive their fields from the
 * index, so calling them again with the same arguments gives an equal expected value.
 */
#include "apoyo.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace prueba {

DirTemporal::DirTemporal() {
  const char* base = std::getenv("TMPDIR");
  // mkdtemp overwrites the X's in place, so it needs a mutable string; an empty TMPDIR counts as
  // unset.
  std::string plantilla = std::string(base && *base ? base : "/tmp") + "/fasco-prueba-XXXXXX";
  if (::mkdtemp(plantilla.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  ruta_ = plantilla;
}

DirTemporal::~DirTemporal() {
  std::error_code ec;
  // Owner permissions are added back first, because remove_all cannot empty a directory it may not
  // read or write. Errors go to ec, as a destructor must not throw.
  std::filesystem::permissions(ruta_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(ruta_, ec);
}

codec::Bytes leer(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  EXPECT_TRUE(f.good()) << p;
  return codec::Bytes(std::istreambuf_iterator<char>(f), {});
}

void escribir(const std::filesystem::path& p, const codec::Bytes& datos) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(datos.data()), static_cast<std::streamsize>(datos.size()));
  ASSERT_TRUE(f.good()) << p;
}

void anexar(codec::Bytes& a, const codec::Bytes& b) { a.insert(a.end(), b.begin(), b.end()); }

codec::Bytes le32(std::uint32_t n) {
  return {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n >> 16),
          static_cast<std::uint8_t>(n >> 24)};
}

codec::Bytes registro(const fasco_store::Entrada& e) {
  codec::Bytes cuerpo = codec::codificar(e);
  codec::Bytes out = le32(static_cast<std::uint32_t>(cuerpo.size()));
  anexar(out, cuerpo);
  return out;
}

fasco_core::Tanda tanda(int i) {
  fasco_core::Tanda t;
  t.etiqueta = "etq-" + std::to_string(i);
  t.autor = "autor" + std::to_string(i % 3);
  t.ts = 1700000000u + static_cast<std::uint64_t>(i) * 3600u;
  t.mensaje = "cambio número " + std::to_string(i) + "\ncon cuerpo";
  t.tocados = {{"src/a" + std::to_string(i % 4) + ".rs", "f" + std::to_string(i), i % 2 ? "dentro" : "nace"}};
  t.textos_a = {"a" + std::to_string(i)};
  return t;
}

fasco_store::Entrada entrada(int i, std::uint64_t numero) {
  return {"id-" + std::to_string(i), numero, tanda(i)};
}

}  // namespace prueba
