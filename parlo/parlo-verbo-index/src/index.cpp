/*
 * Turns an index of float vectors, keyed by fixed-size keys and tied to one model, into bytes and
 * back, and scores vectors by cosine. Loading reads the whole file under a size cap, decodes it
 * and compares the stored model with the requested one; saving encodes everything in memory before
 * the target is replaced. The store on top holds an index, an optional path and a dirty mark that
 * decides whether a save touches the disk.
 */
#include "parlo_verbo_index/index.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <iterator>

#include "format/archivo.hpp"

namespace parlo_verbo_index {

// Packs the first eight key bytes, lowest first: a key starting 1, 2, 0, 0, 0, 0, 0, 0 hashes to
// 513. Keys that differ only later share a hash and are told apart by equality. The cast comes
// before the shift because shifts reach 56 bits, too far for an int.
std::size_t ClaveHash::operator()(const Clave& k) const noexcept {
  std::size_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<std::size_t>(k[i]) << (8 * i);
  return v;
}

IndexError IndexError::de_io(std::error_code ec, std::string mensaje) {
  IndexError e;
  e.tipo = Tipo::Io;
  e.io = ec;
  e.mensaje = std::move(mensaje);
  return e;
}

std::string IndexError::texto() const {
  switch (tipo) {
    case Tipo::Embeddings: return "embeddings: " + embed.texto();
    case Tipo::Io: return "io: " + (mensaje.empty() ? io.message() : mensaje);
    case Tipo::Codec: return "codificación compacta: " + mensaje;
    case Tipo::ModeloDistinto:
      return "modelo del índice (" + indice.to_string() + ") \xE2\x89\xA0 modelo del vector (" +
             vector.to_string() + ")";
  }
  return {};
}

float norm(std::span<const float> v) {
  float s = 0.0f;
  for (float x : v) s += x * x;
  return std::sqrt(s);
}

// `na` must be norm(a), computed beforehand by the caller. With a = {1, 2, 3} and b = {4, -5, 6,
// 100}, the dot product covers three components (12) but b's norm covers all four (the root of
// 10077), giving about 0.032.
float cosine_raw(std::span<const float> a, float na, std::span<const float> b) {
  if (b.empty()) return 0.0f;
  float s = 0.0f;
  for (float x : b) s += x * x;
  if (na == 0.0f || s == 0.0f) return 0.0f;
  float dot = 0.0f;
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) dot += a[i] * b[i];
  float r = dot / (na * std::sqrt(s));
  // NaN has no order, so it leaves before the clamp, which only trims rounding just past 1 or -1.
  if (std::isnan(r)) return r;
  return std::clamp(r, -1.0f, 1.0f);
}

// Field order is the file format and must match decode: model, entry count, then key, length and
// floats per entry.
void encode(codec::Writer& w, const VectorIndex& v) {
  encode(w, v.modelo);
  w.varint(v.vectores.size());
  for (const auto& [k, vals] : v.vectores) {
    w.raw(k);
    w.varint(vals.size());
    for (float x : vals) w.f32(x);
  }
}

codec::Status decode(codec::Reader& r, VectorIndex& v) {
  CODEC_TRY(parlo_verbo_core::decode(r, v.modelo));
  auto n = r.u64();
  if (!n) return std::unexpected(n.error());
  v.vectores.clear();
  for (std::uint64_t i = 0; i < *n; ++i) {
    Clave k;
    CODEC_TRY(r.raw(k));
    auto m = r.u64();
    if (!m) return std::unexpected(m.error());
    std::vector<float> vals;
    // The length comes from the file, so it passes through the reader's hint, at 4 bytes per
    // float, instead of sizing the allocation directly.
    vals.reserve(r.reserve_hint(*m, 4));
    for (std::uint64_t j = 0; j < *m; ++j) {
      auto x = r.f32();
      if (!x) return std::unexpected(x.error());
      vals.push_back(*x);
    }
    // A repeated key keeps its last vector, so the map may end up smaller than the stored count.
    v.vectores.insert_or_assign(k, std::move(vals));
  }
  return {};
}

VectorIndex VectorIndex::nuevo(parlo_verbo_core::ModelId modelo) { return VectorIndex{std::move(modelo), {}}; }

std::expected<std::vector<std::uint8_t>, IndexError> leer_archivo(const std::filesystem::path& ruta) {
  std::string bytes;
  int err = 0;
  // Never blocks on a FIFO, never reads a device, never follows a link planted in the
  // index's place, and never takes more than kTopeArchivo bytes into memory.
  format::archivo::Limites lim{.tope = kTopeArchivo, .sin_enlace = true};
  switch (format::archivo::leer_todo(ruta, bytes, err, lim)) {
    case format::archivo::Lectura::Ok: break;
    case format::archivo::Lectura::NoExiste:
      // load recognises this exact code as a missing index; other errors reach its caller.
      return std::unexpected(IndexError::de_io(std::error_code(ENOENT, std::generic_category())));
    case format::archivo::Lectura::Error:
      if (err == format::archivo::kNoRegular) {
        return std::unexpected(IndexError::de_io(std::error_code(EINVAL, std::generic_category()),
                                                 format::archivo::texto_de_lectura(err)));
      }
      return std::unexpected(IndexError::de_io(std::error_code(err, std::generic_category())));
  }
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

std::expected<VectorIndex, IndexError> VectorIndex::load(const std::filesystem::path& ruta,
                                                         const parlo_verbo_core::ModelId& modelo) {
  auto bytes = leer_archivo(ruta);
  if (!bytes) {
    // The file or a directory on its path is missing: an empty index.
    if (bytes.error().io == std::errc::no_such_file_or_directory) return nuevo(modelo);
    return std::unexpected(std::move(bytes.error()));
  }
  auto v = codec::decodificar<VectorIndex>(*bytes);
  if (!v) {
    IndexError e;
    e.tipo = IndexError::Tipo::Codec;
    e.mensaje = std::string(codec::texto(v.error()));
    return std::unexpected(std::move(e));
  }
  // An index of another model counts as empty, not as an error.
  if (!(v->modelo == modelo)) return nuevo(modelo);
  return std::move(*v);
}

// idx.bin and idx both give idx.tmp; idx.tmp gives idx.tmp.tmp, so the result never equals the
// target.
std::filesystem::path ruta_temporal(const std::filesystem::path& ruta) {
  std::filesystem::path t = ruta;
  t.replace_extension("tmp");
  if (t == ruta) t += ".tmp";
  return t;
}

std::expected<void, std::error_code> escribir_atomico(const std::filesystem::path& ruta,
                                                      std::span<const std::uint8_t> bytes) {
  if (auto r = format::archivo::reemplazar_atomico_propio(ruta, ruta_temporal(ruta), bytes, 0644); !r) {
    return std::unexpected(std::error_code(r.error(), std::generic_category()));
  }
  return {};
}

std::expected<void, IndexError> VectorIndex::save(const std::filesystem::path& ruta) const {
  std::error_code ec;
  // A bare file name has no parent to create.
  if (ruta.has_parent_path()) {
    std::filesystem::create_directories(ruta.parent_path(), ec);
    if (ec) return std::unexpected(IndexError::de_io(ec));
  }
  codec::Bytes bytes = codec::codificar(*this);
  if (auto r = escribir_atomico(ruta, bytes); !r) return std::unexpected(IndexError::de_io(r.error()));
  return {};
}

namespace store {

SemanticStore SemanticStore::open(const std::filesystem::path& ruta, const parlo_verbo_core::ModelId& modelo) {
  auto v = VectorIndex::load(ruta, modelo);
  // A load error is dropped here, and the clean mark keeps opening alone from causing a write.
  return SemanticStore{v ? std::move(*v) : VectorIndex::nuevo(modelo), ruta, false};
}

SemanticStore SemanticStore::en_memoria(const parlo_verbo_core::ModelId& modelo) {
  return SemanticStore{VectorIndex::nuevo(modelo), std::nullopt, false};
}

std::expected<void, IndexError> SemanticStore::save() {
  if (!ruta || !sucio) return {};
  auto r = index.save(*ruta);
  if (!r) return r;
  // Cleared only after success, so a failed save can be retried.
  sucio = false;
  return {};
}

}  // namespace store

}  // namespace parlo_verbo_index
