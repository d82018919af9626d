#pragma once
// Commit records: the commit (version 1, root tree, sorted parents, author key, message,
// Unix time), its id (BLAKE3 of its encoding; the seal is not part of it) and the signed
// commit (the commit followed by the author seal).
// Threads: plain values.

#include <array>
#include <cstdint>
#include <expected>
#include <vector>

#include "corla_commit/error.hpp"
#include "corla_core/identity.hpp"
#include "format/cable.hpp"
#include "format/codec.hpp"
#include "format/firma.hpp"
#include "format/texto.hpp"

namespace corla_commit::commit {

using Id = format::cable::Hash;
using format::firma::SelloAutor;

// Fields in declaration order, which is the encoding order.
struct Commit {
  std::uint32_t version = 1;
  Id arbol{};                 // root directory tree object
  std::vector<Id> padres;     // ascending, no repeats when built by `nuevo`; decoded as stored
  format::firma::Clave autor{};  // the author's Ed25519 public key
  format::Texto mensaje;
  std::uint64_t marca_tiempo = 0;  // Unix seconds

  bool operator==(const Commit&) const = default;

  // Version 1; parents sorted ascending by bytes with repeats removed.
  static Commit nuevo(const Id& arbol, std::vector<Id> padres, const format::firma::Clave& autor,
                      format::Texto mensaje, std::uint64_t marca_tiempo);
  codec::Bytes bytes_canonicos() const;
  Id id() const;
};

struct CommitFirmado {
  Commit commit;
  SelloAutor sello;

  bool operator==(const CommitFirmado&) const = default;

  // Seals with the author's key: SelloAutor Simple holding the signature of the 32-byte
  // commit id. Tests nothing of the commit.
  static CommitFirmado sellar(Commit c, const corla_core::identity::Keypair& kp);
  // Whether the seal vouches for the commit: a Simple seal must be the author key's
  // Ed25519 signature of the commit id; a Garvel seal needs a threshold of at least one,
  // a valid co-signature of the id by the author key, and at least `umbral` distinct keys
  // with valid co-signatures. Checked where commits arrive from another replica; local
  // loading does not call it.
  bool verificar_sello() const;
  codec::Bytes serializar() const;
  // Any decoding failure is Deserializacion; neither version nor seal is checked here.
  // Trailing bytes are ignored.
  static std::expected<CommitFirmado, ErrorCommit> deserializar(codec::ByteView bytes);
  Id id() const { return commit.id(); }
};

void encode(codec::Writer& w, const Commit& c);
codec::Status decode(codec::Reader& r, Commit& c);
void encode(codec::Writer& w, const CommitFirmado& c);
codec::Status decode(codec::Reader& r, CommitFirmado& c);

}  // namespace corla_commit::commit
