/*
 * Builds, compares and serializes embedding vectors tied to a model identity. Construction through
 * nuevo rejects a value count that differs from the model's dimension, and cosine refuses operands
 * whose models differ before doing any arithmetic. Both report failure as an EmbedError value,
 * which texto turns into a message using the models' text form.
 */
#include "parlo_verbo_core/embedding.hpp"

#include <algorithm>
#include <cmath>

#include "format/blake3.hpp"

namespace parlo_verbo_core {

std::string ModelId::to_string() const {
  std::string s = nombre + "(" + std::to_string(dimension) + "d";
  if (huella) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Split after \xB7 because a hex escape takes in following hex digits, and the b would join
    // it.
    s += "\xC2\xB7" "b3:";
    for (int i = 0; i < 2; ++i) {
      s += kHex[(*huella)[i] >> 4];
      s += kHex[(*huella)[i] & 0xF];
    }
  }
  return s + ")";
}

void encode(codec::Writer& w, const ModelId& m) {
  w.text(m.nombre);
  w.varint(m.dimension);
  codec::encode(w, m.huella);
}

// Fields are read in the order encode writes them.
codec::Status decode(codec::Reader& r, ModelId& m) {
  CODEC_TRY(codec::decode(r, m.nombre));
  CODEC_TRY(codec::decode(r, m.dimension));
  return codec::decode(r, m.huella);
}

std::string EmbedError::texto() const {
  switch (tipo) {
    case Tipo::ModelosIncompatibles: return "modelos incompatibles: " + a.to_string() + " vs " + b.to_string();
    case Tipo::DimensionInvalida:
      return "dimensión inválida: esperaba " + std::to_string(esperaba) + ", vino " + std::to_string(vino);
    case Tipo::Backend: return "backend de embeddings: " + backend;
  }
  return {};
}

std::expected<EmbeddingVector, EmbedError> EmbeddingVector::nuevo(ModelId modelo, std::vector<float> valores) {
  if (valores.size() != modelo.dimension) {
    EmbedError e;
    e.tipo = EmbedError::Tipo::DimensionInvalida;
    e.esperaba = modelo.dimension;
    e.vino = valores.size();
    return std::unexpected(std::move(e));
  }
  return EmbeddingVector{std::move(modelo), std::move(valores)};
}

float EmbeddingVector::norm() const {
  float s = 0.0f;
  for (float v : valores) s += v * v;
  return std::sqrt(s);
}

std::expected<float, EmbedError> EmbeddingVector::cosine(const EmbeddingVector& a, const EmbeddingVector& b) {
  if (!(a.modelo == b.modelo)) {
    EmbedError e;
    e.tipo = EmbedError::Tipo::ModelosIncompatibles;
    e.a = a.modelo;
    e.b = b.modelo;
    return std::unexpected(std::move(e));
  }
  float na = a.norm(), nb = b.norm();
  // A zero norm would make the division below 0/0.
  if (na == 0.0f || nb == 0.0f) return 0.0f;
  float dot = 0.0f;
  // The fields are public, so lengths can differ despite equal models; the shorter one bounds the
  // loop.
  std::size_t n = std::min(a.valores.size(), b.valores.size());
  for (std::size_t i = 0; i < n; ++i) dot += a.valores[i] * b.valores[i];
  float r = dot / (na * nb);
  // Overflowed sums can give inf/inf; that NaN goes to the caller instead of into clamp.
  if (std::isnan(r)) return r;
  return std::clamp(r, -1.0f, 1.0f);
}

}  // namespace parlo_verbo_core
