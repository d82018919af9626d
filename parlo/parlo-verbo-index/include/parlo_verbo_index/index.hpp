#pragma once
// A map from 32-byte keys to the vectors of one model, kept in one file that a save
// replaces atomically (create a fresh sibling ".tmp" of its own, then rename), and the lenient
// holder that opens such a file and saves it only when changed.
// Threads: plain values, one thread at a time; I/O only in load, save and open.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "parlo_verbo_core/embedding.hpp"

namespace parlo_verbo_index {

using Clave = std::array<std::uint8_t, 32>;

struct ClaveHash {
  std::size_t operator()(const Clave& k) const noexcept;
};

struct IndexError {
  enum class Tipo : std::uint8_t { Embeddings, Io, Codec, ModeloDistinto };
  Tipo tipo = Tipo::Io;
  parlo_verbo_core::EmbedError embed;           // Embeddings
  std::error_code io;                           // Io: the operating system's error
  std::string mensaje;                          // Codec: the encoder's message; Io: extra text
  parlo_verbo_core::ModelId indice, vector;     // ModeloDistinto

  static IndexError de_io(std::error_code ec, std::string mensaje = {});
  std::string texto() const;
};

// Single-precision sums in index order.
float norm(std::span<const float> valores);
// Cosine of a (norm given) and b over the shorter length, clamped to [-1, 1]; 0 when b is
// empty or either norm is 0.
float cosine_raw(std::span<const float> a, float norm_a, std::span<const float> b);

struct VectorIndex {
  parlo_verbo_core::ModelId modelo;
  std::unordered_map<Clave, std::vector<float>, ClaveHash> vectores;

  static VectorIndex nuevo(parlo_verbo_core::ModelId modelo);
  // A missing file (or missing directory on its path) or a file of another model gives an empty index of
  // `modelo`; other read failures are Io, undecodable content Codec. Trailing bytes are
  // ignored; a repeated key keeps its last vector.
  static std::expected<VectorIndex, IndexError> load(const std::filesystem::path& ruta,
                                                     const parlo_verbo_core::ModelId& modelo);
  // Creates missing parent directories, then escribir_atomico.
  std::expected<void, IndexError> save(const std::filesystem::path& ruta) const;
};

void encode(codec::Writer& w, const VectorIndex& v);
codec::Status decode(codec::Reader& r, VectorIndex& v);

// The largest index file load reads; a larger one is Io (EFBIG) before any byte is read.
inline constexpr std::uint64_t kTopeArchivo = std::uint64_t{1} << 30;

// Reads a whole index file (never throws): a regular file of at most kTopeArchivo bytes,
// not a symbolic link. Io with the operating system's error on failure (ENOENT when it is
// missing; EINVAL with the text "not a regular file" for a FIFO, device or socket). Never
// blocks.
std::expected<std::vector<std::uint8_t>, IndexError> leer_archivo(const std::filesystem::path& ruta);

// The temporary name a save tries first: the path with its extension replaced by "tmp",
// or with ".tmp" appended when that would be the path itself (a target named "x.tmp").
std::filesystem::path ruta_temporal(const std::filesystem::path& ruta);

// Replaces the file at `ruta` with `bytes` so that a crash leaves the old or the new
// content, never a mix: creates ruta_temporal(ruta) exclusively (never through a link),
// or, when anything already stands under that name (someone else's file, a link, a
// crashed save's leftover), the first free "<that name>.<pid>-<n>" beside it, leaving
// what stands there untouched; writes and syncs it, renames it over `ruta`, syncs the
// directory. The operating system's error on failure (only its own temporary removed).
std::expected<void, std::error_code> escribir_atomico(const std::filesystem::path& ruta,
                                                      std::span<const std::uint8_t> bytes);

namespace store {

struct SemanticStore {
  VectorIndex index;
  std::optional<std::filesystem::path> ruta;
  bool sucio = false;  // unsaved changes

  // Never fails: any load error gives an empty index of the model. The vectors are
  // derived data (embeddings of definitions, made again by whoever fills the index), so
  // the next save replacing an unreadable file loses nothing that cannot be rebuilt.
  static SemanticStore open(const std::filesystem::path& ruta, const parlo_verbo_core::ModelId& modelo);
  // An empty store in memory: no path, nothing to save.
  static SemanticStore en_memoria(const parlo_verbo_core::ModelId& modelo);
  // Saves only with a path and unsaved changes; clears `sucio` on success.
  std::expected<void, IndexError> save();
};

}  // namespace store

}  // namespace parlo_verbo_index
