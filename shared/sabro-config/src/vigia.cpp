// inotify directory watchers. Sections: handler, reader loop, spawn_layer_watcher.
#include "vigia.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>

#include <registro/registro.hpp>

#include "archivo.hpp"

namespace sabro_config::detail {

namespace {
constexpr std::string_view kTarget = "sabro_config";

// Events that are a creation, modification (data, attributes, renames) or removal of a
// directory entry. Closing and opening are accesses and are not asked for.
constexpr std::uint32_t kMascara = IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_DELETE |
                                   IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR | IN_DELETE_SELF |
                                   IN_MOVE_SELF;
// On the parent while the directory is gone: its reappearance under its name.
constexpr std::uint32_t kMascaraPadre = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR;

void cerrar(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}
}  // namespace

// ---- handler ------------------------------------------------------------------------

void Manejador::evento(Cambio cambio, std::string_view nombre) {
  if (!filtro_.empty() && nombre != filtro_) return;
  if (cambio == Cambio::Otro) return;
  emisor_.enviar();  // a gone receiver is not an error here
}

void Manejador::directorio_perdido(const std::filesystem::path& dir) {
  registro::warn(kTarget, "sabro-config: watched directory removed path=\"{}\"; waiting for it to reappear",
                 dir.string());
  emisor_.enviar();
}

void Manejador::directorio_vuelto(const std::filesystem::path& dir) {
  registro::info(kTarget, "sabro-config: watched directory is back path=\"{}\"", dir.string());
  emisor_.enviar();
}

void Manejador::error(std::string_view texto, bool cambios_perdidos) {
  registro::warn(kTarget, "sabro-config: watcher error error=\"{}\"", texto);
  // An overflowed queue may have swallowed a change of the watched file: reload rather
  // than keep settings that may be stale.
  if (cambios_perdidos) emisor_.enviar();
}

// ---- reader loop --------------------------------------------------------------------

namespace {

Cambio cambio_de(std::uint32_t mascara) {
  if (mascara & IN_CREATE) return Cambio::Creacion;
  if (mascara & (IN_DELETE | IN_MOVED_FROM)) return Cambio::Eliminacion;
  if (mascara & (IN_MODIFY | IN_ATTRIB | IN_MOVED_TO)) return Cambio::Modificacion;
  return Cambio::Otro;
}

// Which inotify watch is live: the directory's, or its parent's while it is gone.
struct Vigilado {
  int ifd;
  std::filesystem::path dir;
  int wd_dir = -1;
  int wd_padre = -1;
  Manejador* manejador;

  // The directory is watched again if it exists; true when it is.
  bool rearmar() {
    int wd = ::inotify_add_watch(ifd, dir.c_str(), kMascara);
    if (wd < 0) return false;
    wd_dir = wd;
    if (wd_padre >= 0) ::inotify_rm_watch(ifd, wd_padre);
    wd_padre = -1;
    manejador->directorio_vuelto(dir);
    return true;
  }

  void perdido() {
    if (wd_dir < 0) return;
    ::inotify_rm_watch(ifd, wd_dir);  // a renamed directory would still be followed
    wd_dir = -1;
    manejador->directorio_perdido(dir);
    wd_padre = ::inotify_add_watch(ifd, dir.parent_path().c_str(), kMascaraPadre);
    if (wd_padre < 0) {
      manejador->error("cannot watch the parent directory: " + std::generic_category().message(errno), false);
      return;
    }
    rearmar();  // it may be back already
  }

  void evento(const inotify_event& ev) {
    std::string_view nombre = ev.len > 0 ? std::string_view(ev.name) : std::string_view();
    if (ev.wd == wd_dir) {
      if (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
        perdido();
        return;
      }
      manejador->evento(cambio_de(ev.mask), nombre);
    } else if (ev.wd == wd_padre && wd_padre >= 0) {
      if (nombre == dir.filename().native()) rearmar();
    }
  }
};

void bucle_lector(int ifd, int parada, Manejador* manejador, std::filesystem::path dir, int wd) {
  pthread_setname_np(pthread_self(), "sabro-config-in");
  Vigilado v{ifd, std::move(dir), wd, -1, manejador};
  alignas(inotify_event) char buf[64 * (sizeof(inotify_event) + NAME_MAX + 1)];
  pollfd fds[2] = {{parada, POLLIN, 0}, {ifd, POLLIN, 0}};
  for (;;) {
    fds[0].revents = fds[1].revents = 0;
    int r = ::poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      manejador->error(std::generic_category().message(errno), false);
      return;
    }
    if (fds[0].revents != 0) return;  // asked to stop
    if (fds[1].revents == 0) continue;
    for (;;) {  // drain everything queued, so one burst is read at once
      ssize_t n = ::read(ifd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) break;
        manejador->error(std::generic_category().message(errno), false);
        return;
      }
      for (ssize_t off = 0; off < n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
        off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        if (ev->mask & IN_Q_OVERFLOW) {
          manejador->error("event queue overflow", true);
          continue;
        }
        if (ev->mask & IN_IGNORED) continue;  // a watch ended (removed by us or with its directory)
        v.evento(*ev);
      }
    }
  }
}

}  // namespace

VigiaDirectorio::~VigiaDirectorio() {
  if (hilo_.joinable()) {
    std::uint64_t uno = 1;
    ssize_t w;
    do {
      w = ::write(parada_, &uno, sizeof uno);
    } while (w < 0 && errno == EINTR);
    hilo_.join();
  }
  cerrar(inotify_);
  cerrar(parada_);
  manejador_.reset();  // releases this watcher's sender
}

// ---- spawn_layer_watcher ------------------------------------------------------------

std::expected<std::unique_ptr<VigiaDirectorio>, ConfigError> spawn_layer_watcher(
    const std::filesystem::path& ruta, bool crear, Canal::Emisor emisor) {
  std::filesystem::path dir = ruta.parent_path();
  if (dir.empty()) {
    registro::debug(kTarget, "sabro-config: config path sin parent");
    return std::unexpected(ConfigError(ConfigError::Io, 0, ruta));
  }
  std::error_code ec;
  if (crear) {
    // Private like the folders a save creates: a save never changes an existing folder's
    // mode, so whichever creates the folder first decides it for good.
    if (auto r = crear_directorios(dir); !r) {
      registro::debug(kTarget, "sabro-config: cannot create directory: {}",
                      std::generic_category().message(r.error()));
      return std::unexpected(ConfigError(ConfigError::Io, r.error(), dir));
    }
  } else {
    if (!std::filesystem::is_directory(dir, ec)) {
      registro::debug(kTarget, "sabro-config: directorio de capa de sistema ausente");
      return std::unexpected(ConfigError(ConfigError::Io, ec ? ec.value() : ENOENT, dir));
    }
  }
  std::string filtro = ruta.filename().native();

  std::unique_ptr<VigiaDirectorio> v(new VigiaDirectorio());
  v->inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (v->inotify_ < 0) return std::unexpected(ConfigError(ConfigError::Watch, errno));
  v->parada_ = ::eventfd(0, EFD_CLOEXEC);
  if (v->parada_ < 0) return std::unexpected(ConfigError(ConfigError::Watch, errno));
  int wd = ::inotify_add_watch(v->inotify_, dir.c_str(), kMascara);
  if (wd < 0) {
    const int err = errno;
    registro::debug(kTarget, "sabro-config: inotify_add_watch: {}", std::generic_category().message(err));
    return std::unexpected(ConfigError(ConfigError::Watch, err, dir));
  }
  v->manejador_ = std::make_unique<Manejador>(std::move(emisor), std::move(filtro));
  try {
    v->hilo_ = std::thread(bucle_lector, v->inotify_, v->parada_, v->manejador_.get(), dir, wd);
  } catch (const std::system_error& e) {
    return std::unexpected(ConfigError(ConfigError::Watch, e.code().value()));
  }
  return v;
}

}  // namespace sabro_config::detail
