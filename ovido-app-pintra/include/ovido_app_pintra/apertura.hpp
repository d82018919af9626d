#pragma once
// Opening a project off the UI thread: the job that reads it, and the status lines the
// window shows while it runs. The window comes first; a history that takes long (a
// repository another process holds open, a long walk) is read behind it and says so.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "ovido_app_pintra/msg.hpp"

namespace ovido_app_pintra::apertura {

// The lines below hold the name or folder as textos::aislar gives it back.
// "abriendo el historial de {nombre}…": the line shown from the start of an open.
std::string texto_abriendo(std::string_view nombre);

// "el repo corla de {donde} está abierto por otro proceso; espero a que lo cierre ({s} s)":
// the line while the repository is waited for.
std::string texto_esperando(const std::filesystem::path& donde, std::chrono::milliseconds esperado);

// "leyendo el historial de {nombre}… ({s} s)": the line while a reading goes on.
std::string texto_leyendo(std::string_view nombre, std::chrono::seconds llevado);

// While it lives, a thread of its own sends msg::Avance{id, texto_leyendo(nombre, s)} to
// `avisar` at each whole second s since it was made, except in a second in which `espero`
// was called (the wait for a held repository has its own line then). The destructor stops
// and joins that thread at once. `avisar` must be callable from that thread.
class Reloj {
 public:
  Reloj(std::uint64_t id, std::string nombre, std::function<void(Msg)> avisar);
  ~Reloj();
  Reloj(const Reloj&) = delete;
  Reloj& operator=(const Reloj&) = delete;
  // Any thread.
  void espero();

 private:
  void correr();
  std::uint64_t id_;
  std::string nombre_;
  std::function<void(Msg)> avisar_;
  static constexpr std::int64_t kNunca = std::numeric_limits<std::int64_t>::min();
  std::atomic<std::int64_t> ultimo_espero_{kNunca};  // steady clock, ns
  std::mutex mutex_;
  std::condition_variable cambio_;
  bool fin_ = false;  // under mutex_
  std::thread hilo_;  // last: started once the rest is made
};

// Reads the project at `ruta` on the calling thread (Proyecto::leer, then desde_lectura)
// and returns msg::Leido{id, project}; never fails (errors are the project's). While a
// repository another process holds is waited for (at most `tope`), `avisar` (when set)
// gets msg::Avance{id, texto_esperando(...)} about once a second, on this thread, and any
// other second of the reading msg::Avance{id, texto_leyendo(...)} (see Reloj). A stop
// requested on `parar` ends that wait within a tenth of a second, with the project's
// error as after a wait that ran out; a walk already running is not cut short.
Msg trabajo(std::uint64_t id, std::filesystem::path ruta, std::function<void(Msg)> avisar, std::stop_token parar,
            std::chrono::milliseconds tope = std::chrono::seconds(30));

}  // namespace ovido_app_pintra::apertura
