#pragma once
// The definition cache's pure part: its key layout and the look-up-or-compute rule. The
// repository's store supplies the byte map (the "def_cache" tree) through AlmacenBytes.
// Threads: as safe as the AlmacenBytes given; the rest is pure.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "corla_core/cas.hpp"
#include "corla_core/parse.hpp"
#include "corla_index/definiciones.hpp"
#include "format/codec.hpp"

namespace corla_index {

// The extraction's generation, raised whenever `extraer` lists other definitions for the
// same text (the latest: C definitions read from a text with one branch of each
// conditional kept; before it, definitions rescued from dropped error regions). Repositories
// keep the lists older builds cached; keyed by generation, those are never read beside
// this build's, so a file compared with its parent sees both through one extraction.
// Generation 0 (the first builds) keyed a list by the dialect alone.
inline constexpr std::uint8_t kGeneracionExtraccion = 2;

// 32 blob-hash bytes, then the dialect's number plus one plus 16 times the generation.
using ClaveDefCache = std::array<std::uint8_t, 33>;
ClaveDefCache clave_def_cache(const corla_core::cas::ContentHash& blob, corla_core::parse::Dialect d);

// A byte map as the cache needs it.
class AlmacenBytes {
 public:
  virtual ~AlmacenBytes() = default;
  // The stored value; none when absent or when the read failed.
  virtual std::optional<codec::Bytes> leer(std::span<const std::uint8_t> clave) = 0;
  // Stores the value; false on failure (the cache ignores it).
  virtual bool escribir(std::span<const std::uint8_t> clave, codec::Bytes valor) = 0;
};

// A cached list as stored since generation 2: the encoded list of definitions, then one
// byte, 1 when the file's definitions could not all be read (Extraccion::incompleta), else
// 0. Lists of older generations, which had no such byte, are keyed apart and never read.
struct ListaCacheada {
  std::vector<DefIndexada> defs;
  bool incompleta = false;
  bool operator==(const ListaCacheada&) const = default;
};
codec::Bytes codificar_lista(const std::vector<DefIndexada>& defs, bool incompleta);
// None unless the bytes are a list followed by exactly that byte.
std::optional<ListaCacheada> decodificar_lista(codec::ByteView v);

// The cached list when present and decodable; otherwise extraer with an empty path,
// stored unless definitions were skipped for depth (a failed store is ignored) and
// returned. Never fails.
ListaCacheada lista_de_blob(AlmacenBytes& almacen, const corla_core::cas::ContentHash& blob,
                            corla_core::parse::Dialect d, std::string_view source);
// lista_de_blob's definitions alone.
std::vector<DefIndexada> defs_de_blob(AlmacenBytes& almacen, const corla_core::cas::ContentHash& blob,
                                      corla_core::parse::Dialect d, std::string_view source);

}  // namespace corla_index
