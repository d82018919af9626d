#pragma once
// Object stores and the read operations over them: the object hash, the store interface
// with its in-memory implementation, reading a directory tree or a (possibly chunked)
// file, and the set of objects reachable from some roots.
// Threads: stores are not synchronised; one caller at a time.

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>

#include "format/cable.hpp"
#include "format/grafo.hpp"
#include "format/tipos.hpp"

namespace corla_object {

using Hash = format::cable::Hash;
using format::tipos::Objeto;

// Files of at most this many bytes are one object; longer ones are chunked.
inline constexpr std::size_t kTamTrozo = 1'048'576;

// BLAKE3 of the object's encoding.
Hash hash_objeto(const Objeto& o);

class ObjetoStore {
 public:
  virtual ~ObjetoStore() = default;
  // Stores `o` under a hash the caller computed (not re-checked); insert-if-absent.
  virtual void put_con_hash(const Hash& h, Objeto o) = 0;
  // A copy of the stored object, or none (also when a persistent store fails to read).
  virtual std::optional<Objeto> get(const Hash& h) const = 0;
  // Hashes and stores `o`; returns its hash.
  virtual Hash put(Objeto o) = 0;
  // Calls `visita` with every stored object, ascending by hash for the in-memory store.
  virtual void iter(const std::function<void(const Hash&, const Objeto&)>& visita) const = 0;
  virtual bool contains(const Hash& h) const = 0;
};

class MemObjetoStore final : public ObjetoStore {
 public:
  void put_con_hash(const Hash& h, Objeto o) override;
  std::optional<Objeto> get(const Hash& h) const override;
  Hash put(Objeto o) override;
  void iter(const std::function<void(const Hash&, const Objeto&)>& visita) const override;
  bool contains(const Hash& h) const override;
  std::size_t size() const { return objetos_.size(); }

 private:
  std::map<Hash, Objeto> objetos_;
};

// None when the object is absent; otherwise its bytes decoded as a tree (or the tree
// decoder's error). The object's links are not consulted.
std::optional<std::expected<format::grafo::Arbol, format::ErrorRegistro>> leer_arbol(const ObjetoStore& s,
                                                                                   const Hash& h);

// Largest file leer_archivo assembles by default (1 GiB).
inline constexpr std::size_t kTamMaximoArchivo = std::size_t{1} << 30;

// A file's content: the object's bytes when it has no links, else its linked chunks'
// bytes concatenated (one level). Any missing object makes the whole result none, and so
// does a chunked file whose chunk sizes add up to more than `tope` bytes: the sizes are
// summed first (each distinct chunk read once), so a file object naming one chunk a
// million times costs no allocation; then the chunks are read straight into the output.
std::optional<codec::Bytes> leer_archivo(const ObjetoStore& s, const Hash& h, std::size_t tope = kTamMaximoArchivo);

// Every hash reached from `raices` (depth first, links pushed in order); an absent object
// contributes its own hash only. Ascending by hash.
std::set<Hash> alcanzables(const ObjetoStore& s, std::span<const Hash> raices);

}  // namespace corla_object
