// The fuzz target's body over seeded random bytes and mutated valid encodings, so that
// `make test` exercises every decoder on hostile input without clang.
#include <gtest/gtest.h>

#include <random>

#include "integridad_fuzz.hpp"

namespace {

using format::Texto;

// The generator has a fixed seed and its sequence is set by the C++ standard, so each run feeds
// the same 40000 inputs, about 2105 per decoder.
TEST(IntegridadFuzz, BytesAleatoriosSembrados) {
  std::mt19937_64 rng(0x5EED);
  std::vector<std::uint8_t> buf;
  for (int i = 0; i < 40000; ++i) {
    buf.resize(1 + rng() % 200);
    // About a third of the bytes are forced into 0 to 3, so small counts, tags and option bytes
    // turn up far more often than in uniform noise.
    for (auto& b : buf) b = static_cast<std::uint8_t>(rng() % 3 == 0 ? rng() % 4 : rng());
    // The selector is written after the fill, which would otherwise overwrite it.
    buf[0] = static_cast<std::uint8_t>(i % 19);
    integridad_fuzz::probar(buf.data(), buf.size());
  }
}

TEST(IntegridadFuzz, CodificacionesValidasMutadas) {
  auto ev = dostel_core::Evento::checkpoint(Texto::de_confianza("fasco"), Texto::de_confianza("tanda"),
                                            Texto::de_confianza("l"), Texto::de_confianza(std::string(64, 'a')),
                                            Texto::de_confianza(std::string(64, 'b')), 7).value();
  dostel_checkpoint::Propuesta p;
  p.veredicto = dostel_checkpoint::Veredicto{1, {2, 3}};
  format::recado::Recado rec;
  rec.cuerpo.nombre = Texto::de_confianza("a.b");
  rec.cuerpo.numero = 1;
  format::firma::OverlayRevocacion ov;
  ov.revocaciones.resize(2);
  ov.revocaciones[1].hasta = 5;
  ov.revocaciones[1].firmas.resize(1);
  auto marcos = *format::cable::trocear_puente(1, 2, codec::Bytes(2000, 7));
  codec::Bytes armado;
  for (const auto& m : marcos) {
    // Each frame gets the two-byte big-endian length that armar reads back. A frame must stay
    // under 1500 bytes, or the modulo there would split it in the wrong place.
    armado.push_back(static_cast<std::uint8_t>(m.size() >> 8));
    armado.push_back(static_cast<std::uint8_t>(m.size()));
    armado.insert(armado.end(), m.begin(), m.end());
  }
  // The first number is the selector for probar and must follow its switch: the same bytes under
  // another number would go to a different decoder.
  std::vector<std::pair<std::uint8_t, codec::Bytes>> semillas{
      {17, ev.a_binario()}, {17, ev.a_binario_v1()}, {18, dostel_checkpoint::canonizar(p)},
      {16, *rec.serializar()}, {7, *ov.serializar()}, {9, armado}};
  std::mt19937_64 rng(7);
  for (const auto& [sel, bytes] : semillas) {
    for (int i = 0; i < 3000; ++i) {
      std::vector<std::uint8_t> buf{sel};
      buf.insert(buf.end(), bytes.begin(), bytes.end());
      int cambios = 1 + static_cast<int>(rng() % 3);
      // Indexes start at 1 to leave the selector alone, and the modulo needs a seed that is not
      // empty.
      for (int k = 0; k < cambios; ++k) buf[1 + rng() % bytes.size()] = static_cast<std::uint8_t>(rng());
      // The length kept runs from the selector alone up to the full encoding, so most inputs are
      // also truncated and a change may fall in the part cut off.
      buf.resize(1 + rng() % (bytes.size() + 1));
      integridad_fuzz::probar(buf.data(), buf.size());
    }
  }
}

}  // namespace
