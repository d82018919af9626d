/*
 * Both ends share one Estado, whose mutex guards the pending count, the sender count and the
 * receiver flag. A send raises the pending count and wakes the receiver, and a successful receive
 * takes one back. Creating, copying and destroying senders keeps the sender count; reaching zero
 * also wakes the receiver, so an unlimited wait ends with the last sender.
 */
#include "canal.hpp"

namespace sabro_config::detail {

std::pair<Canal::Emisor, Canal::Receptor> Canal::crear() {
  auto e = std::make_shared<Estado>();
  return {Emisor(e), Receptor(e)};
}

Canal::Emisor::Emisor(std::shared_ptr<Estado> e) : estado_(std::move(e)) {
  std::lock_guard l(estado_->mu);
  ++estado_->emisores;
}

Canal::Emisor::Emisor(const Emisor& o) : estado_(o.estado_) {
  std::lock_guard l(estado_->mu);
  ++estado_->emisores;
}

Canal::Emisor::~Emisor() {
  if (!estado_) return;  // moved from
  std::lock_guard l(estado_->mu);
  if (--estado_->emisores == 0) estado_->cv.notify_all();
}

bool Canal::Emisor::enviar() {
  std::lock_guard l(estado_->mu);
  if (!estado_->receptor_vivo) return false;
  ++estado_->pendientes;
  estado_->cv.notify_all();
  return true;
}

Canal::Receptor::~Receptor() {
  if (!estado_) return;  // moved from
  std::lock_guard l(estado_->mu);
  estado_->receptor_vivo = false;
  estado_->pendientes = 0;
}

Canal::Receptor::Resultado Canal::Receptor::recibir() {
  std::unique_lock l(estado_->mu);
  estado_->cv.wait(l, [&] { return estado_->pendientes > 0 || estado_->emisores == 0; });
  // Pending messages are tested before disconnection: with 2 queued and no senders left, two calls
  // return Mensaje and the third Desconectado.
  if (estado_->pendientes == 0) return Resultado::Desconectado;
  --estado_->pendientes;
  return Resultado::Mensaje;
}

Canal::Receptor::Resultado Canal::Receptor::recibir_por(std::chrono::milliseconds espera) {
  std::unique_lock l(estado_->mu);
  bool listo = estado_->cv.wait_for(
      l, espera, [&] { return estado_->pendientes > 0 || estado_->emisores == 0; });
  if (!listo) return Resultado::Plazo;
  if (estado_->pendientes == 0) return Resultado::Desconectado;
  --estado_->pendientes;
  return Resultado::Mensaje;
}

}  // namespace sabro_config::detail
