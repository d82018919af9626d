#pragma once
// Embedding vectors bound to one model: the model id, the vector, cosine similarity.
// Threads: plain values and pure functions.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "format/codec.hpp"

namespace parlo_verbo_core {

struct ModelId {
  std::string nombre;
  std::uint64_t dimension = 0;
  std::optional<std::array<std::uint8_t, 32>> huella;  // fingerprint of the model

  bool operator==(const ModelId&) const = default;
  // "m(384d)", or "m(384d·b3:0a1b)" with the fingerprint's first two bytes.
  std::string to_string() const;
};

// Name, dimension (varint), fingerprint (0x00, or 0x01 then 32 bytes).
void encode(codec::Writer& w, const ModelId& m);
codec::Status decode(codec::Reader& r, ModelId& m);

struct EmbedError {
  enum class Tipo : std::uint8_t { ModelosIncompatibles, DimensionInvalida, Backend };
  Tipo tipo = Tipo::Backend;
  ModelId a, b;                 // ModelosIncompatibles: the first operand's, the second's
  std::uint64_t esperaba = 0;   // DimensionInvalida: the model's dimension
  std::uint64_t vino = 0;       // DimensionInvalida: the length received
  std::string backend;          // Backend: the back end's text

  std::string texto() const;
};

// An embedding model as the index sees it: something that names its model id.
class ModeloEmbeddings {
 public:
  virtual ~ModeloEmbeddings() = default;
  virtual ModelId model_id() const = 0;
};

struct EmbeddingVector {
  ModelId modelo;
  std::vector<float> valores;

  // Fails with DimensionInvalida when the count differs from the model's dimension.
  static std::expected<EmbeddingVector, EmbedError> nuevo(ModelId modelo, std::vector<float> valores);
  float norm() const;
  // In [-1, 1]; 0 when either norm is 0; ModelosIncompatibles for different models.
  static std::expected<float, EmbedError> cosine(const EmbeddingVector& a, const EmbeddingVector& b);
};

}  // namespace parlo_verbo_core
