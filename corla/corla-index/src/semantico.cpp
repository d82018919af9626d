/*
 * Keeps an embedding index as two parts side by side: a vector store, and a sorted map from
 * 32-byte keys to pairs of strings. Opening reads both from one directory, and saving writes them
 * back there, vectors first. An index made in memory has no directory, so saving it succeeds
 * without writing.
 */
#include "corla_index/semantico.hpp"

#include <cerrno>
#include <iterator>
#include <vector>

namespace corla_index {
namespace {

using Entrada = std::pair<std::array<std::uint8_t, 32>, std::pair<std::string, std::string>>;

const char* const kVectores = "vectors.idx";
const char* const kMeta = "meta.velonado";

}  // namespace

IndiceSemantico IndiceSemantico::abrir(const std::filesystem::path& dir,
                                       const parlo_verbo_core::ModeloEmbeddings& modelo) {
  IndiceSemantico ix{parlo_verbo_index::store::SemanticStore::open(dir / kVectores, modelo.model_id()), dir, {}};
  auto bytes = parlo_verbo_index::leer_archivo(dir / kMeta);
  // An unreadable or undecodable metadata file is not an error: the index comes back with an empty
  // map beside the vectors already opened.
  if (!bytes) return ix;
  auto lista = codec::decodificar<std::vector<Entrada>>(*bytes);
  if (!lista) return ix;
  for (auto& [k, v] : *lista) ix.meta.insert_or_assign(k, std::move(v));  // last occurrence wins
  return ix;
}

IndiceSemantico IndiceSemantico::nuevo(const parlo_verbo_core::ModeloEmbeddings& modelo) {
  return IndiceSemantico{parlo_verbo_index::store::SemanticStore::en_memoria(modelo.model_id()), std::nullopt, {}};
}

std::expected<void, parlo_verbo_index::IndexError> IndiceSemantico::guardar() {
  using parlo_verbo_index::IndexError;
  if (!directorio) return {};
  std::error_code ec;
  std::filesystem::create_directories(*directorio, ec);
  if (ec) return std::unexpected(IndexError::de_io(ec));
  if (vectores.ruta && vectores.sucio) {
    auto r = vectores.index.save(*vectores.ruta);
    if (!r) return r;
    vectores.sucio = false;
  }
  // The map is already in ascending key order.
  codec::Writer w;
  // Must stay in step with the std::vector<Entrada> that abrir decodes: a count, then for each
  // entry the raw key and its two strings.
  w.varint(meta.size());
  for (const auto& [k, v] : meta) {
    w.raw(k);
    w.text(v.first);
    w.text(v.second);
  }
  if (auto r = parlo_verbo_index::escribir_atomico(*directorio / kMeta, w.buffer()); !r)
    return std::unexpected(IndexError::de_io(r.error()));
  return {};
}

}  // namespace corla_index
