// The signal channel: counts, disconnection, timeouts, many senders.
#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "canal.hpp"

namespace sabro_config::detail {
namespace {

using R = Canal::Receptor::Resultado;
using namespace std::chrono_literals;

// Checks a channel whose signals carry no data, so the receiver learns only of a message, a
// timeout or a disconnection. Queued messages are delivered before the disconnection is reported,
// and that takes the end of every sender. Sending returns false once the receiver is gone.
TEST(Canal, QueuedMessagesComeBeforeDisconnection) {
  auto [emisor, receptor] = Canal::crear();
  {
    // The move must leave no live sender behind in emisor, or the third receive would block for
    // good.
    Canal::Emisor otro(std::move(emisor));
    EXPECT_TRUE(otro.enviar());
    EXPECT_TRUE(otro.enviar());
  }
  EXPECT_EQ(receptor.recibir(), R::Mensaje);
  EXPECT_EQ(receptor.recibir_por(0ms), R::Mensaje);
  EXPECT_EQ(receptor.recibir(), R::Desconectado);
  EXPECT_EQ(receptor.recibir_por(10ms), R::Desconectado);
}

TEST(Canal, TimeoutWhileSendersLive) {
  auto [emisor, receptor] = Canal::crear();
  EXPECT_EQ(receptor.recibir_por(20ms), R::Plazo);
  emisor.enviar();
  EXPECT_EQ(receptor.recibir_por(20ms), R::Mensaje);
  EXPECT_EQ(receptor.recibir_por(1ms), R::Plazo);
}

TEST(Canal, SendingToAGoneReceiverFails) {
  auto par = Canal::crear();
  std::optional<Canal::Receptor> receptor(std::move(par.second));
  EXPECT_TRUE(par.first.enviar());
  receptor.reset();
  EXPECT_FALSE(par.first.enviar());
}

TEST(Canal, ManySendersAllArriveThenDisconnect) {
  constexpr int kHilos = 4, kPorHilo = 5000;
  auto [emisor, receptor] = Canal::crear();
  std::vector<std::thread> hilos;
  for (int i = 0; i < kHilos; ++i) {
    // Each thread owns a sender copy that ends with it, so the receive loop below stops only after
    // all 4 * 5000 = 20000 messages.
    hilos.emplace_back([e = Canal::Emisor(emisor)]() mutable {
      for (int k = 0; k < kPorHilo; ++k) e.enviar();
    });
  }
  { Canal::Emisor fuera(std::move(emisor)); }  // drop the original sender
  int recibidos = 0;
  while (receptor.recibir() == R::Mensaje) ++recibidos;
  for (auto& h : hilos) h.join();
  EXPECT_EQ(recibidos, kHilos * kPorHilo);
}

}  // namespace
}  // namespace sabro_config::detail
