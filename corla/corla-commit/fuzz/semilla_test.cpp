// The fuzz target's body over seeded random bytes and mutated golden encodings, so that
// `make test` exercises every decoder on hostile input without clang.
#include <gtest/gtest.h>

#include <random>

#include "registros_fuzz.hpp"

namespace {

// Feeds the fuzz body with random buffers and with damaged copies of valid encodings. A failed
// round trip or broken invariant aborts the process, so these tests need no expectations on the
// calls to probar. Fixed generator seeds make the inputs repeat from run to run.
TEST(RegistrosFuzz, BytesAleatoriosSembrados) {
  std::mt19937_64 rng(0xC0FFEE);
  std::vector<std::uint8_t> buf;
  for (int i = 0; i < 60000; ++i) {
    buf.resize(1 + rng() % 200);
    for (auto& b : buf) b = static_cast<std::uint8_t>(rng() % 3 == 0 ? rng() % 4 : rng());
    // Overwrites the random selector so that decoders take turns: 60000 rounds give each of the 19
    // at least 3157 inputs.
    buf[0] = static_cast<std::uint8_t>(i % 19);
    registros_fuzz::probar(buf.data(), buf.size());
  }
}

TEST(RegistrosFuzz, CodificacionesValidasMutadas) {
  using corla_commit::commit::Commit;
  using corla_commit::commit::CommitFirmado;
  corla_commit::grafo::GrafoCommits g;
  std::array<std::uint8_t, 32> cero{};
  // Sealed, so the received-graph decoder (which checks seals) accepts the unmutated seed.
  auto kp = corla_core::identity::Keypair::from_seed({});
  auto a = CommitFirmado::sellar(Commit::nuevo(cero, {}, kp.did().bytes, format::Texto::de_confianza("a"), 1), kp);
  auto b = CommitFirmado::sellar(Commit::nuevo(cero, {a.id()}, kp.did().bytes, format::Texto::de_confianza("ñ"), 2), kp);
  // The parent goes in before its child.
  ASSERT_TRUE(g.agregar(a) && g.agregar(b));
  ASSERT_TRUE(corla_commit::grafo::GrafoCommits::deserializar(g.serializar()));
  auto seq = crdt::secuencia::Secuencia<std::string>::desde_texto("uno\ndos\n", 3);
  seq.aplicar_texto("cero\ndos\ntres\n", 4);
  corla_commit::sync::SobreCommit sobre{corla_commit::sync::SobreCommit::Commit{b}};
  // The numbers are the case labels in probar and must change together with them.
  std::vector<std::pair<std::uint8_t, codec::Bytes>> semillas{
      {4, b.serializar()}, {5, g.serializar()}, {16, sobre.serializar()}, {17, codec::codificar(seq)}};
  std::mt19937_64 rng(99);
  for (const auto& [sel, bytes] : semillas) {
    for (int i = 0; i < 5000; ++i) {
      std::vector<std::uint8_t> buf{sel};
      buf.insert(buf.end(), bytes.begin(), bytes.end());
      int cambios = 1 + static_cast<int>(rng() % 3);
      // The offset of 1 protects the selector byte.
      for (int k = 0; k < cambios; ++k) buf[1 + rng() % bytes.size()] = static_cast<std::uint8_t>(rng());
      // Cuts or keeps, never grows: a 100-byte seed leaves between 1 and 101 bytes, selector
      // included.
      buf.resize(1 + rng() % (bytes.size() + 1));
      registros_fuzz::probar(buf.data(), buf.size());
    }
  }
}

}  // namespace
