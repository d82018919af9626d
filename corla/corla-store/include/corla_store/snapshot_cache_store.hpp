#pragma once
// The snapshot cache (tree "snapshot_cache"): per file path, the modification time, size,
// kind byte and content hash last seen, so that building a tree from a directory can
// skip files that did not change. Key = the path's UTF-8 bytes as the caller forms it;
// value = `EntradaCache` in the compact encoding.
// Threads: a cheap handle; safe from any thread as its tree is.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "corla_store/arbol_bytes.hpp"
#include "corla_store/error.hpp"
#include "format/cable.hpp"
#include "format/codec.hpp"

namespace corla_store::snapshot_cache_store {

struct EntradaCache {
  std::uint64_t modificado_ns = 0;  // nanoseconds since the Unix epoch
  std::uint64_t tamano = 0;         // bytes
  std::uint8_t modo = 0;            // the tree builder writes 0 and reuses only 0
  format::cable::Hash hash{};       // the object holding the file's content
  // The file's device and inode (both 0: unknown): a file of another folder with the same
  // relative path, size and time is another file, never this entry.
  std::uint64_t dispositivo = 0;
  std::uint64_t inodo = 0;
  // The file's status-change time in nanoseconds (0: unknown). Unlike the modification
  // time, no caller can set it: a file rewritten in place with its old size and time
  // restored still shows a new one.
  std::uint64_t cambiado_ns = 0;

  bool operator==(const EntradaCache&) const = default;
};

// varint, varint, one raw byte, 32 raw bytes; then, when any of the three is not 0, the
// device and the inode as two varints, and when the status-change time is not 0, that
// time as a third. Bytes after the hash that do not read as the first two leave all
// three 0, and bytes after them that do not read as the third leave it 0 (values written
// before they were kept read as unknown).
void encode(codec::Writer& w, const EntradaCache& e);
codec::Status decode(codec::Reader& r, EntradaCache& e);

class KardoSnapshotCacheStore {
 public:
  // `arbol` is the store's named tree; shared with whoever else holds it.
  explicit KardoSnapshotCacheStore(std::shared_ptr<arbol_bytes::ArbolBytes> arbol) : arbol_(std::move(arbol)) {}

  // None when the path is not cached; a value that does not decode (bytes after the hash
  // are not looked at): StoreError::Objeto "caché de snapshot corrupta".
  error::Resultado<std::optional<EntradaCache>> get(std::string_view ruta) const;
  // Replaces the path's entry.
  error::Resultado<void> put(std::string_view ruta, const EntradaCache& e);

 private:
  std::shared_ptr<arbol_bytes::ArbolBytes> arbol_;
};

}  // namespace corla_store::snapshot_cache_store
