// File primitives: bounded whole-file reads, atomic durable replacement, removal.
//
// Sections: helpers, reading, atomic replacement, removal.
#include "format/archivo.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

namespace format::archivo {

void (*antes_de_renombrar)(const std::filesystem::path&) = nullptr;

// ---- helpers --------------------------------------------------------------------------

namespace {

int cerrar(int fd) {
  // Linux releases the descriptor even when close reports EINTR; never retry.
  return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
}

std::filesystem::path directorio_de(const std::filesystem::path& ruta) {
  std::filesystem::path dir = ruta.parent_path();
  return dir.empty() ? std::filesystem::path(".") : dir;
}

int sincronizar(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

std::expected<void, int> sincronizar_directorio(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  int err = sincronizar(fd);
  ::close(fd);
  if (err != 0) return std::unexpected(err);
  return {};
}

}  // namespace

// ---- reading ------------------------------------------------------------------------

Lectura leer_todo(const std::filesystem::path& ruta, std::string& out, int& err, Limites lim) {
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (lim.sin_enlace ? O_NOFOLLOW : 0);
  int fd = ::open(ruta.c_str(), flags);
  if (fd < 0) {
    err = errno;
    return err == ENOENT ? Lectura::NoExiste : Lectura::Error;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    err = st.st_mode == 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : kNoRegular;
    ::close(fd);
    return Lectura::Error;
  }
  if (static_cast<std::uint64_t>(st.st_size) > lim.tope) {
    err = EFBIG;
    ::close(fd);
    return Lectura::Error;
  }
  out.clear();
  const auto tope = static_cast<std::size_t>(st.st_size);
  out.reserve(tope);
  char buf[16384];
  while (out.size() < tope) {
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, tope - out.size()));
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      err = errno;
      ::close(fd);
      return Lectura::Error;
    }
  }
  ::close(fd);
  return Lectura::Ok;
}

std::string texto_de_lectura(int err) {
  return err == kNoRegular ? std::string("not a regular file") : std::generic_category().message(err);
}

// ---- atomic replacement ---------------------------------------------------------------

namespace {

// Writes all of `bytes` to `fd` and syncs it; errno on failure (fd left open).
int escribir_y_sincronizar(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t hecho = 0;
  while (hecho < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + hecho, bytes.size() - hecho);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    hecho += static_cast<std::size_t>(n);
  }
  return sincronizar(fd);
}

// Writes, syncs and closes `fd` (the freshly created `temporal`), then renames it over
// `destino` and syncs the directory. On failure `temporal` is removed: it is the
// caller's own file.
std::expected<void, int> completar(int fd, const std::filesystem::path& temporal,
                                   const std::filesystem::path& destino,
                                   std::span<const std::uint8_t> bytes) {
  auto fallar = [&](int err) -> std::expected<void, int> {
    ::unlink(temporal.c_str());
    return std::unexpected(err);
  };
  if (int err = escribir_y_sincronizar(fd, bytes); err != 0) {
    ::close(fd);
    return fallar(err);
  }
  if (int err = cerrar(fd); err != 0) return fallar(err);
  if (antes_de_renombrar != nullptr) antes_de_renombrar(temporal);
  if (::rename(temporal.c_str(), destino.c_str()) != 0) return fallar(errno);
  return sincronizar_directorio(directorio_de(destino));
}

constexpr int kCrear = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

std::expected<void, int> reemplazar_atomico(const std::filesystem::path& destino,
                                            const std::filesystem::path& temporal,
                                            std::span<const std::uint8_t> bytes, mode_t modo) {
  // A leftover of an interrupted save (or anything planted under that name, a link
  // included) is removed first, so the exclusive create below can succeed; a link
  // planted again in between makes the create fail instead of being followed.
  if (::unlink(temporal.c_str()) != 0 && errno != ENOENT) return std::unexpected(errno);
  int fd = ::open(temporal.c_str(), kCrear, modo);
  if (fd < 0) return std::unexpected(errno);
  return completar(fd, temporal, destino, bytes);
}

namespace {

// The candidate temporary names: `preferido`, then "<preferido>.<pid>-<n>".
std::filesystem::path candidato(const std::filesystem::path& preferido, int intento) {
  static std::atomic<std::uint32_t> siguiente{0};
  std::filesystem::path temporal = preferido;
  if (intento > 0)
    temporal += "." + std::to_string(::getpid()) + "-" +
                std::to_string(siguiente.fetch_add(1, std::memory_order_relaxed));
  return temporal;
}

// The bytes written and synced into a file without a name in the destination's
// directory, which gets a temporary name only once complete: a crash while writing (the
// long part of a save) leaves nothing in the folder. None when the file system or the
// system cannot do it (no unnamed files, no /proc to name one by): the caller then writes
// through a named temporary.
std::optional<std::expected<void, int>> reemplazar_sin_nombre(const std::filesystem::path& destino,
                                                              const std::filesystem::path& preferido,
                                                              std::span<const std::uint8_t> bytes, mode_t modo) {
  int fd = ::open(directorio_de(destino).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, modo);
  if (fd < 0) {
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return std::nullopt;
    return std::unexpected(errno);
  }
  if (int err = escribir_y_sincronizar(fd, bytes); err != 0) {
    ::close(fd);
    return std::unexpected(err);
  }
  const std::string propio = "/proc/self/fd/" + std::to_string(fd);
  for (int intento = 0; intento < kIntentosTemporal; ++intento) {
    const std::filesystem::path temporal = candidato(preferido, intento);
    // Never replaces what stands under the name, a link included (EEXIST).
    if (::linkat(AT_FDCWD, propio.c_str(), AT_FDCWD, temporal.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      auto fallar = [&](int err) -> std::expected<void, int> {
        ::unlink(temporal.c_str());
        return std::unexpected(err);
      };
      if (int err = cerrar(fd); err != 0) return fallar(err);
      if (antes_de_renombrar != nullptr) antes_de_renombrar(temporal);
      if (::rename(temporal.c_str(), destino.c_str()) != 0) return fallar(errno);
      return sincronizar_directorio(directorio_de(destino));
    }
    const int err = errno;
    if (err == EEXIST) continue;
    ::close(fd);
    if (intento == 0 && err == ENOENT && ::access("/proc/self/fd", F_OK) != 0) return std::nullopt;
    return std::unexpected(err);
  }
  ::close(fd);
  return std::unexpected(EEXIST);
}

}  // namespace

std::expected<void, int> reemplazar_atomico_propio(const std::filesystem::path& destino,
                                                   const std::filesystem::path& preferido,
                                                   std::span<const std::uint8_t> bytes, mode_t modo) {
  if (auto r = reemplazar_sin_nombre(destino, preferido, bytes, modo)) return *r;
  // Whatever already stands under a candidate name is someone else's (or a crashed
  // save's, which cannot be told apart): it is never removed, the next name is tried.
  for (int intento = 0; intento < kIntentosTemporal; ++intento) {
    const std::filesystem::path temporal = candidato(preferido, intento);
    int fd = ::open(temporal.c_str(), kCrear, modo);
    if (fd >= 0) return completar(fd, temporal, destino, bytes);
    // A link under the name makes O_NOFOLLOW|O_EXCL fail with EEXIST too.
    if (errno != EEXIST) return std::unexpected(errno);
  }
  return std::unexpected(EEXIST);
}

// ---- removal --------------------------------------------------------------------------

std::expected<void, int> borrar_si_existe(const std::filesystem::path& ruta) {
  if (::unlink(ruta.c_str()) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(errno);
  }
  return sincronizar_directorio(directorio_de(ruta));
}

}  // namespace format::archivo
