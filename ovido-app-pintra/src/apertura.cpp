// Opening a project off the UI thread.
#include "ovido_app_pintra/apertura.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "ovido_app_pintra/proyecto.hpp"
#include "ovido_app_pintra/textos.hpp"
#include "ovido_f0/fuente_corla.hpp"

namespace ovido_app_pintra::apertura {

// The names are isolated: a folder name holding a bidirectional override would otherwise
// reverse the seconds and words after it.
std::string texto_abriendo(std::string_view nombre) {
  return fmt::format("abriendo el historial de {}…", textos::aislar(nombre));
}

// The wait is shown in whole seconds, cut down: 1999 ms reads as 1 s.
std::string texto_esperando(const std::filesystem::path& donde, std::chrono::milliseconds esperado) {
  return fmt::format("el repo corla de {} está abierto por otro proceso; espero a que lo cierre ({} s)",
                     textos::aislar(donde.string()), esperado.count() / 1000);
}

std::string texto_leyendo(std::string_view nombre, std::chrono::seconds llevado) {
  return fmt::format("leyendo el historial de {}… ({} s)", textos::aislar(nombre), llevado.count());
}

namespace {
std::int64_t ahora_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

// hilo_ starts running correr from the initializer list, so the members correr uses must be
// declared before it in the class.
Reloj::Reloj(std::uint64_t id, std::string nombre, std::function<void(Msg)> avisar)
    : id_(id), nombre_(std::move(nombre)), avisar_(std::move(avisar)), hilo_([this] { correr(); }) {}

Reloj::~Reloj() {
  {
    // fin_ changes under the mutex, so correr cannot check it, miss the change and sleep through
    // the notify. correr also holds the mutex while it calls avisar_, so this line waits for such
    // a call to end.
    std::lock_guard lock(mutex_);
    fin_ = true;
  }
  cambio_.notify_all();
  hilo_.join();
}

void Reloj::espero() { ultimo_espero_.store(ahora_ns()); }

void Reloj::correr() {
  std::unique_lock lock(mutex_);
  const auto inicio = std::chrono::steady_clock::now();
  for (std::int64_t s = 1;; ++s) {
    // Deadlines count from inicio, not from the last tick, so a slow avisar_ adds no drift. An
    // open that ends within the first second reports nothing.
    if (cambio_.wait_until(lock, inicio + std::chrono::seconds(s), [&] { return fin_; })) return;
    // The wait's own line speaks about once a second; a little over that is still it.
    const std::int64_t espero = ultimo_espero_.load();
    // After a wait line at 2.2 s, the tick at 3 s stays silent (0.8 s old) and the one at 4 s
    // speaks (1.8 s old).
    if (espero != kNunca && ahora_ns() - espero < std::chrono::nanoseconds(std::chrono::milliseconds(1500)).count())
      continue;
    avisar_(msg::Avance{id_, texto_leyendo(nombre_, std::chrono::seconds(s))});
  }
}

Msg trabajo(std::uint64_t id, std::filesystem::path ruta, std::function<void(Msg)> avisar, std::stop_token parar,
            std::chrono::milliseconds tope) {
  // Declared before espera and corla, so it outlives the callback that refers to it. Its
  // destructor joins the thread before the caller gets the Leido, so no Avance of the clock
  // follows the result.
  std::optional<Reloj> reloj;
  if (avisar) reloj.emplace(id, proyecto::nombre_de(ruta), avisar);
  ovido_f0::puente::EsperaCorla espera;
  espera.tope = tope;
  espera.parar = std::move(parar);
  if (avisar) {
    espera.aviso = [id, avisar, &reloj](const std::filesystem::path& donde, std::chrono::milliseconds esperado) {
      reloj->espero();
      avisar(msg::Avance{id, texto_esperando(donde, esperado)});
    };
  }
  const auto corla = ovido_f0::puente::corla_con_espera(std::move(espera));
  auto p = std::make_shared<const proyecto::Proyecto>(
      proyecto::Proyecto::desde_lectura(proyecto::Proyecto::leer(ruta, *corla)));
  return msg::Leido{id, std::move(p)};
}

}  // namespace ovido_app_pintra::apertura
