/*
 * Opens the key pair on another thread while the command goes on, and blocks only when the key is
 * first needed; asegurar_clave then keeps the pointer in the context.
 */
#include <cstdio>
#include <cstdlib>

#include "interno.hpp"

namespace corla_fixture::interno {

ClaveEnCamino::ClaveEnCamino(Abrir abrir) : en_curso_(std::async(std::launch::async, std::move(abrir))) {}

std::expected<const corla_core::identity::Keypair*, std::string> ClaveEnCamino::esperar() {
  // A future's get works once, so the result, key or error, is kept for later calls.
  if (!hecha_) hecha_.emplace(en_curso_.get());
  if (!*hecha_) return std::unexpected(hecha_->error());
  return &**hecha_;
}

std::expected<void, std::string> asegurar_clave(Contexto& cx) {
  if (cx.kp) return {};
  if (!cx.en_camino) {
    std::fprintf(stderr, "corla-fixture: asegurar_clave: ni par de claves ni uno en camino\n");
    std::abort();
  }
  auto k = cx.en_camino->esperar();
  if (!k) return std::unexpected(k.error());
  cx.kp = *k;
  return {};
}

void informar(Contexto& cx, const std::string& texto) {
  // Waits for the key first: if it failed, its error replaces the message.
  if (auto k = asegurar_clave(cx); !k) cx.err << k.error() << "\n";
  else cx.err << texto_claro(texto) << "\n";
}

}  // namespace corla_fixture::interno
