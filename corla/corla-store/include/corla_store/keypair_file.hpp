#pragma once
// The encrypted key file: exactly the sealed image of `corla_core::identity::Keypair`
// (magic "CORLAKEY", version 1, salt, nonce, AES-256-GCM ciphertext and tag of the seed,
// Argon2id-derived key; 85 bytes). The passphrase is given by the caller for each call
// and never stored; it must reach the program through a file, a descriptor or a no-echo
// prompt, never through a command line.
// Threads: no state; each call reads or writes one file on the caller's thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <variant>

#include "corla_core/identity.hpp"
#include "kardo/io_error.hpp"

namespace corla_store::keypair_file {

class KeypairFileError {
 public:
  enum class Tipo : std::uint8_t { Io, Crypto };

  static KeypairFileError io(kardo::io::IoError e) { return KeypairFileError(std::move(e)); }
  static KeypairFileError crypto(corla_core::identity::KeypairCryptoError e) { return KeypairFileError(std::move(e)); }

  Tipo tipo() const { return static_cast<Tipo>(v_.index()); }
  // Payload accessors; calling one for the other variant aborts with a fixed message.
  const kardo::io::IoError& io_error() const;
  const corla_core::identity::KeypairCryptoError& crypto_error() const;

  // "io: " or "crypto: " followed by the cause's own text.
  std::string texto() const;

 private:
  explicit KeypairFileError(std::variant<kardo::io::IoError, corla_core::identity::KeypairCryptoError> v)
      : v_(std::move(v)) {}
  std::variant<kardo::io::IoError, corla_core::identity::KeypairCryptoError> v_;
};

// Reads the whole file at `ruta` (a regular file; anything else is an I/O error) and
// opens it with `passphrase`. A wrong passphrase and an altered file give the same
// Crypto error.
std::expected<corla_core::identity::Keypair, KeypairFileError> load(std::filesystem::path ruta,
                                                                   std::span<const std::uint8_t> passphrase);

// Seals `kp` under `passphrase` (fresh salt and nonce from the OS random source every
// time) and replaces the file at `ruta` atomically: the image goes to a temporary file
// created exclusively beside it with mode 0600 (never through a symbolic link), is
// synced, renamed over `ruta`, and the directory is synced. On failure the old file, if
// any, is left as it was and the temporary file is removed.
std::expected<void, KeypairFileError> save(const corla_core::identity::Keypair& kp, std::filesystem::path ruta,
                                           std::span<const std::uint8_t> passphrase);

// As `save`, but only where no file of that name exists: the image is put in place by a
// new link to it, so of several processes creating the same file at once exactly one
// succeeds, and each other fails with an I/O error of the AlreadyExists kind, the file
// there untouched and its own temporary file removed.
std::expected<void, KeypairFileError> crear(const corla_core::identity::Keypair& kp, std::filesystem::path ruta,
                                            std::span<const std::uint8_t> passphrase);

}  // namespace corla_store::keypair_file
