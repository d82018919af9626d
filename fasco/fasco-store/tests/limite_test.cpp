// The 64 MiB body limit, on both sides of the boundary.
#include <gtest/gtest.h>

#include <fstream>

#include "apoyo.hpp"
#include "fasco_store/historial.hpp"

namespace {

using fasco_store::Historial;
using fasco_store::TOPE_CUERPO;

// A batch whose entry (id "x", numero 0) encodes to exactly `n` bytes.
fasco_core::Tanda de_cuerpo(std::size_t n) {
  fasco_core::Tanda t;
  t.autor = "a";
  const std::size_t sin_mensaje = codec::codificar(fasco_store::Entrada{"x", 0, t}).size() - 1;
  std::size_t m = n - sin_mensaje - 4;  // 4-byte varint for lengths of 2^21 .. 2^28-1
  t.mensaje.assign(m, 'm');
  EXPECT_EQ(codec::codificar(fasco_store::Entrada{"x", 0, t}).size(), n);
  return t;
}

TEST(Limite, ExactlyTheLimitIsWrittenAndReadOneMoreIsRefused) {
  prueba::DirTemporal t;
  const auto ruta = t / "tandas.log";
  auto h = Historial::abrir(ruta);
  ASSERT_TRUE(h);

  auto r = h->agregar("x", de_cuerpo(TOPE_CUERPO + 1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "fasco-store: la tanda x pesa 67108865 bytes (tope 67108864)");
  EXPECT_FALSE(std::filesystem::exists(ruta));  // nothing written, nothing created
  EXPECT_TRUE(h->entradas.empty());

  const auto justa = de_cuerpo(TOPE_CUERPO);
  ASSERT_TRUE(h->agregar("x", justa));
  EXPECT_EQ(h->bytes_en_disco(), 4u + TOPE_CUERPO);
  codec::Bytes cabeza(4);
  std::ifstream(ruta, std::ios::binary).read(reinterpret_cast<char*>(cabeza.data()), 4);
  EXPECT_EQ(cabeza, prueba::le32(TOPE_CUERPO));

  auto l = Historial::abrir(ruta);
  ASSERT_TRUE(l);
  ASSERT_EQ(l->entradas.size(), 1u);
  EXPECT_EQ(l->entradas[0].tanda, justa);
  EXPECT_EQ(l->recortados, 0u);
}

TEST(Limite, ReaderBoundsOnTheLengthPrefix) {
  // A prefix of exactly the limit is a length like any other (here torn: cut); one above
  // it is damage when data follows.
  prueba::DirTemporal t;
  const codec::Bytes bueno = prueba::registro(prueba::entrada(0, 0));
  codec::Bytes f = bueno;
  prueba::anexar(f, prueba::le32(TOPE_CUERPO));
  prueba::anexar(f, {2, 'i'});
  prueba::escribir(t / "a", f);
  auto a = Historial::abrir(t / "a");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->recortados, 6u);
  EXPECT_FALSE(a->averia);

  f = bueno;
  prueba::anexar(f, prueba::le32(TOPE_CUERPO + 1));
  prueba::anexar(f, {2, 'i'});
  prueba::escribir(t / "b", f);
  auto b = Historial::abrir(t / "b");
  ASSERT_TRUE(b);
  ASSERT_TRUE(b->averia);
  EXPECT_EQ(b->averia->posicion, bueno.size());
  EXPECT_EQ(prueba::leer(t / "b"), f);
}

}  // namespace
