// Batches appended to the history file and anchored one by one, then read back: what the
// reader returns proves against the thread, and damage the record format cannot see (a
// flipped bit that still decodes) or a record the reader had to leave out is caught.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "apoyo.hpp"
#include "fasco_core/ancla.hpp"
#include "fasco_store/historial.hpp"

namespace fasco_core {
namespace {

using Tipo = ErrorAnclas::Tipo;

Tanda tanda(int i) {
  Tanda t;
  t.etiqueta = "t" + std::to_string(i);
  t.autor = "ana";
  t.ts = 1700000000 + static_cast<std::uint64_t>(i % 2) * 1000;  // equal and out-of-order times
  t.mensaje = "lote " + std::to_string(i);
  t.tocados = {{"src/a.rs", "f", i == 0 ? "nace" : "dentro"}};
  if (i == 3) {
    t.textos_a = {"alfa"};  // a pair set aside, carried along unread
    t.textos_b = {"beta"};
  }
  return t;
}

// The offset of `texto` in the file's bytes.
std::size_t en(const codec::Bytes& b, std::string_view texto) {
  auto it = std::search(b.begin(), b.end(), texto.begin(), texto.end());
  if (it == b.end()) std::abort();
  return static_cast<std::size_t>(it - b.begin());
}

TEST(HistorialAnclado, LoLeidoSePruebaContraElHiloYElDanoInvisibleSeDescubre) {
  prueba::DirTemporal d;
  const auto ruta = d / "tandas.log";
  fork_proof::Semilla s{};
  s.fill(9);
  auto e = fork_proof::Escritor::desde_semilla(s);
  {
    auto h = fasco_store::Historial::abrir(ruta);
    ASSERT_TRUE(h.has_value());
    for (int i = 0; i < 5; ++i) {
      ASSERT_TRUE(h->agregar("t" + std::to_string(i), tanda(i)).has_value());
      anclar_tanda(e, tanda(i), dostel_checkpoint::Humano{});
    }
  }
  const codec::Bytes intacto = prueba::leer(ruta);

  struct Caso {
    const char* nombre;
    std::function<void(codec::Bytes&)> danar;
    std::size_t leidas;
    std::optional<ErrorAnclas> esperado;
  };
  const std::vector<Caso> casos = {
      {"intacto", [](codec::Bytes&) {}, 5, std::nullopt},
      {"un bit del mensaje", [](codec::Bytes& b) { b[en(b, "lote 2") + 5] ^= 1; }, 5,
       ErrorAnclas{Tipo::RaizDistinta, std::nullopt, 2}},
      // The byte before the message's length is the last of the time's varint.
      {"un bit de la hora", [](codec::Bytes& b) { b[en(b, "lote 4") - 2] ^= 1; }, 5,
       ErrorAnclas{Tipo::RaizDistinta, std::nullopt, 4}},
      {"un bit de un texto llevado sin leer", [](codec::Bytes& b) { b[en(b, "beta")] ^= 2; }, 5,
       ErrorAnclas{Tipo::RaizDistinta, std::nullopt, 3}},
      {"cola cortada", [](codec::Bytes& b) { b.resize(b.size() - 5); }, 4, ErrorAnclas{Tipo::Cuenta, std::nullopt, 4}},
      {"longitud cero en medio",
       [](codec::Bytes& b) {
         const std::size_t r = en(b, "t2") - 4 - 1;  // the record's length, before the id's length
         for (std::size_t k = 0; k < 4; ++k) b[r + k] = 0;
       },
       2, ErrorAnclas{Tipo::Cuenta, std::nullopt, 2}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    codec::Bytes b = intacto;
    c.danar(b);
    prueba::escribir(ruta, b);
    auto h = fasco_store::Historial::abrir(ruta);
    ASSERT_TRUE(h.has_value()) << h.error();
    std::vector<Tanda> leidas;
    for (const auto& entrada : h->entradas) leidas.push_back(entrada.tanda);
    EXPECT_EQ(leidas.size(), c.leidas);
    auto r = comprobar_anclas(e.log, e.clave(), leidas);
    if (c.esperado) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), *c.esperado);
    } else {
      EXPECT_TRUE(r.has_value()) << static_cast<int>(r.error().tipo) << " " << r.error().tanda;
      EXPECT_EQ(leidas[3].textos_b, std::vector<std::string>{"beta"});
    }
  }
}

}  // namespace
}  // namespace fasco_core
