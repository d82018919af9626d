#pragma once
// Signed comments on a commit, proposal or issue, optionally answering another comment.
// Threads: plain values and pure functions.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "corla_core/identity.hpp"
#include "format/codec.hpp"
#include "format/texto.hpp"

namespace corla_review::comentario {

using Hash = std::array<std::uint8_t, 32>;

struct ContenidoComentario {
  std::uint32_t version = 1;
  std::array<std::uint8_t, 32> autor{};  // signer
  Hash objetivo{};                       // the commented commit, proposal or issue
  std::optional<Hash> padre;             // the comment answered
  format::Texto cuerpo;
  std::uint64_t marca_tiempo = 0;

  bool operator==(const ContenidoComentario&) const = default;
  // "corla-comentario", 0x00, ...: 98 + L bytes, 130 + L with a parent.
  std::vector<std::uint8_t> bytes_canonicos() const;
};

struct ComentarioFirmado {
  ContenidoComentario contenido;
  corla_core::identity::Signature firma{};

  bool operator==(const ComentarioFirmado&) const = default;
  // Signs the canonical bytes with `kp` (not compared with `autor`).
  static ComentarioFirmado sellar(ContenidoComentario c, const corla_core::identity::Keypair& kp);
  bool verificar() const;
  Hash id() const;  // BLAKE3 of the canonical bytes
  codec::Bytes serializar() const;
  static std::optional<ComentarioFirmado> deserializar(codec::ByteView bytes);
};

void encode(codec::Writer& w, const ComentarioFirmado& x);
codec::Status decode(codec::Reader& r, ComentarioFirmado& x);

}  // namespace corla_review::comentario
