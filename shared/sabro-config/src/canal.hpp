#pragma once
// The signal channel between the directory watchers and the debounce thread:
// unbounded, many senders, one receiver, carrying empty messages (so a count is the
// whole queue). It is disconnected for the receiver once every sender is gone, and for
// senders once the receiver is gone.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

namespace sabro_config::detail {

class Canal {
 public:
  class Emisor;
  class Receptor;
  // A connected pair; further senders are copies of the first.
  static std::pair<Emisor, Receptor> crear();

 private:
  struct Estado {
    std::mutex mu;
    std::condition_variable cv;
    std::size_t pendientes = 0;
    std::size_t emisores = 0;
    bool receptor_vivo = true;
  };
};

// Copyable, movable; any thread may send.
class Canal::Emisor {
 public:
  Emisor(const Emisor& o);
  Emisor(Emisor&& o) noexcept = default;
  Emisor& operator=(const Emisor&) = delete;
  Emisor& operator=(Emisor&&) = delete;
  ~Emisor();
  // False when the receiver is gone (the message is dropped).
  bool enviar();

 private:
  friend class Canal;
  explicit Emisor(std::shared_ptr<Estado> e);
  std::shared_ptr<Estado> estado_;
};

// Movable; one thread receives.
class Canal::Receptor {
 public:
  Receptor(Receptor&&) noexcept = default;
  Receptor& operator=(Receptor&&) = delete;
  ~Receptor();

  enum class Resultado { Mensaje, Plazo, Desconectado };
  // Waits without a limit; Mensaje or Desconectado (queued messages come first).
  Resultado recibir();
  // Waits at most `espera`; Plazo when it passes without a message.
  Resultado recibir_por(std::chrono::milliseconds espera);

 private:
  friend class Canal;
  explicit Receptor(std::shared_ptr<Estado> e) : estado_(std::move(e)) {}
  std::shared_ptr<Estado> estado_;
};

}  // namespace sabro_config::detail
