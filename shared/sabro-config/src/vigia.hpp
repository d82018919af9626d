#pragma once
// One directory watcher per watched layer file, on inotify: watches the file's parent
// directory (its own entries only) and signals the channel for every creation,
// modification, rename or removal of an entry whose name equals the file's name byte
// for byte. When the directory itself is removed or renamed away (as dotfile tools
// replace it), it warns, signals once, watches the directory's parent until an entry
// of the directory's name appears again, then watches the directory again and signals
// once more. Runs its own reader thread; dropping the watcher stops and joins it and
// releases the handler's sender.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "canal.hpp"
#include "sabro_config/error.hpp"

namespace sabro_config::detail {

// Kinds of change the handler distinguishes.
enum class Cambio { Creacion, Modificacion, Eliminacion, Otro };

// Turns notifications into signals; runs on the watcher's reader thread.
class Manejador {
 public:
  Manejador(Canal::Emisor emisor, std::string filtro)
      : emisor_(std::move(emisor)), filtro_(std::move(filtro)) {}
  // An event about the directory entry `nombre` (empty: the directory itself).
  void evento(Cambio cambio, std::string_view nombre);
  // An error of the notification service: one warning; watching continues.
  void error(std::string_view texto, bool cambios_perdidos);
  // The watched directory went away: one warning and one signal.
  void directorio_perdido(const std::filesystem::path& dir);
  // It is there again and watched: one signal (its files may have changed meanwhile).
  void directorio_vuelto(const std::filesystem::path& dir);

 private:
  Canal::Emisor emisor_;
  std::string filtro_;  // empty: no name filter
};

class VigiaDirectorio {
 public:
  ~VigiaDirectorio();
  VigiaDirectorio(const VigiaDirectorio&) = delete;
  VigiaDirectorio& operator=(const VigiaDirectorio&) = delete;


 private:
  friend std::expected<std::unique_ptr<VigiaDirectorio>, ConfigError> spawn_layer_watcher(
      const std::filesystem::path&, bool, Canal::Emisor);
  VigiaDirectorio() = default;
  int inotify_ = -1;
  int parada_ = -1;  // eventfd that wakes the reader to stop
  std::unique_ptr<Manejador> manejador_;
  std::thread hilo_;
};

// Starts watching the parent directory of `ruta`, creating it (with its ancestors)
// first when `crear` is set. The sender moves into the handler; on any error it is
// dropped. Errors: Io (no parent, directory cannot be created or, without `crear`, is
// missing), Watch (inotify or the reader thread failed).
std::expected<std::unique_ptr<VigiaDirectorio>, ConfigError> spawn_layer_watcher(
    const std::filesystem::path& ruta, bool crear, Canal::Emisor emisor);

}  // namespace sabro_config::detail
