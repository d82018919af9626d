/*
 * Reads and writes a passphrase-encrypted keypair file. `load` accepts regular files only and
 * decrypts what it read. `save` and `crear` share `escribir`, which encrypts first, writes and
 * syncs a temporary file in the target's directory, and then gives it the final name, so a
 * half-written key never appears under that name. System failures and decryption failures travel
 * as the two variants of `KeypairFileError`.
 */
#include "corla_store/keypair_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fd.hpp"

namespace corla_store::keypair_file {

using corla_core::identity::Keypair;
using kardo::io::IoError;

namespace {
[[noreturn]] void fatal(const char* op) {
  std::fprintf(stderr, "corla_store: %s: variante equivocada de KeypairFileError\n", op);
  std::abort();
}
}  // namespace

// Asking for the variant that is not held aborts; callers test `tipo()` first, as `texto` does.
const kardo::io::IoError& KeypairFileError::io_error() const {
  if (auto* p = std::get_if<kardo::io::IoError>(&v_)) return *p;
  fatal("KeypairFileError::io_error");
}

const corla_core::identity::KeypairCryptoError& KeypairFileError::crypto_error() const {
  if (auto* p = std::get_if<corla_core::identity::KeypairCryptoError>(&v_)) return *p;
  fatal("KeypairFileError::crypto_error");
}

std::string KeypairFileError::texto() const {
  if (tipo() == Tipo::Io) return "io: " + io_error().display();
  return "crypto: " + crypto_error().texto();
}

namespace {

std::unexpected<KeypairFileError> io_errno(int e) { return std::unexpected(KeypairFileError::io(IoError::from_errno(e))); }

// "." + name + ".tmp-" + 16 random hex digits: hidden, beside the target, unguessable.
std::string nombre_temporal(const std::string& nombre) {
  std::array<std::uint8_t, 8> r{};
  corla_core::identity::bytes_aleatorios(r);
  static constexpr char d[] = "0123456789abcdef";
  std::string s = "." + nombre + ".tmp-";
  for (auto b : r) {
    // High half first, so the byte 0xa3 becomes "a3".
    s.push_back(d[b >> 4]);
    s.push_back(d[b & 15]);
  }
  return s;
}

}  // namespace

std::expected<Keypair, KeypairFileError> load(std::filesystem::path ruta, std::span<const std::uint8_t> passphrase) {
  // `O_NONBLOCK` keeps the open from hanging on a FIFO with no writer; the type check below then
  // refuses it.
  fd::Fd f(::open(ruta.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!f) return io_errno(errno);
  struct stat st {};
  // Asks about the open descriptor, not the path, so the file checked is the file read even if the
  // name is changed meanwhile.
  if (::fstat(f.get(), &st) != 0) return io_errno(errno);
  if (!S_ISREG(st.st_mode)) return io_errno(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  auto bytes = fd::leer_todo(f.get(), static_cast<std::size_t>(st.st_size));
  if (!bytes) return io_errno(bytes.error());
  auto kp = Keypair::decrypt(*bytes, passphrase);
  if (!kp) return std::unexpected(KeypairFileError::crypto(kp.error()));
  return std::move(*kp);
}

namespace {

// `save` and `crear`: the image written and synced beside `ruta`, then put in its place
// by a rename over it (`reemplazar`) or a new link that fails when the name exists.
std::expected<void, KeypairFileError> escribir(const Keypair& kp, const std::filesystem::path& ruta,
                                               std::span<const std::uint8_t> passphrase, bool reemplazar) {
  // Encrypting comes before any file is made, so a failure here leaves nothing to clean up.
  auto imagen = kp.encrypt(passphrase);
  if (!imagen) return std::unexpected(KeypairFileError::crypto(imagen.error()));

  std::filesystem::path dir = ruta.parent_path();
  // A bare file name has no parent path; "." makes it relative to the working directory.
  if (dir.empty()) dir = ".";
  std::string nombre = ruta.filename().string();
  // A path such as "keys/" has an empty file name and names a directory, hence `EISDIR`.
  if (nombre.empty() || nombre == "." || nombre == "..") return io_errno(EISDIR);

  fd::Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!d) return io_errno(errno);

  std::string tmp = nombre_temporal(nombre);
  // `O_EXCL` fails rather than reuse an existing name. Being in the same directory keeps the later
  // rename or link within one file system.
  fd::Fd f(::openat(d.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!f) return io_errno(errno);
  // From here on a failure removes the temporary file.
  auto fallo = [&](int e) {
    f.reset();
    ::unlinkat(d.get(), tmp.c_str(), 0);
    // The error comes in as `e` because the close and unlink above may overwrite `errno`.
    return io_errno(e);
  };
  // Exactly 0600 whatever the umask.
  if (::fchmod(f.get(), 0600) != 0) return fallo(errno);
  if (int e = fd::escribir_todo(f.get(), *imagen); e != 0) return fallo(e);
  // Synced before the name is given, so after a crash the final name does not point at data that
  // never reached the disk.
  if (::fsync(f.get()) != 0) return fallo(errno);
  if (int e = f.cerrar(); e != 0) return fallo(e);
  if (reemplazar) {
    // The rename swaps the file in one step: a reader finds either the old key or the new one.
    if (::renameat(d.get(), tmp.c_str(), d.get(), nombre.c_str()) != 0) return fallo(errno);
  } else {
    // A link fails with `EEXIST` instead of overwriting. It leaves the temporary name in place
    // too, so that one is removed afterwards.
    if (::linkat(d.get(), tmp.c_str(), d.get(), nombre.c_str(), 0) != 0) return fallo(errno);
    ::unlinkat(d.get(), tmp.c_str(), 0);
  }
  // Makes the new name itself durable. The temporary name is already gone, so this error skips
  // `fallo`, and the file may be in place even though an error is returned.
  if (::fsync(d.get()) != 0) return io_errno(errno);
  return {};
}

}  // namespace

std::expected<void, KeypairFileError> save(const Keypair& kp, std::filesystem::path ruta,
                                           std::span<const std::uint8_t> passphrase) {
  return escribir(kp, ruta, passphrase, true);
}

std::expected<void, KeypairFileError> crear(const Keypair& kp, std::filesystem::path ruta,
                                            std::span<const std::uint8_t> passphrase) {
  return escribir(kp, ruta, passphrase, false);
}

}  // namespace corla_store::keypair_file
