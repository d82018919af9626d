#pragma once
// The per-definition results of extraction kept by content hash across files: the next
// version of a file repeats most of its definitions, and an extraction given the memo
// takes their alpha hash, text and public flag from it instead of walking them again.
// The content hash covers the definition's whole subtree (kinds, fields, leaf bytes), of
// which those three are functions, so a result taken equals one computed. Memory is
// bounded by `tope_bytes` of kept text: past it the memo starts empty again.
// Threads: any threads (one lock); meant to live as long as a batch of extractions.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "corla_core/cas.hpp"
#include "corla_core/parse.hpp"

namespace corla_index {

class MemoDefiniciones {
 public:
  struct Resultado {
    corla_core::cas::ContentHash hash_alpha;
    bool publica = false;
    std::string texto;
  };

  static constexpr std::size_t kTopeBytes = std::size_t{64} << 20;

  explicit MemoDefiniciones(std::size_t tope_bytes = kTopeBytes);
  ~MemoDefiniciones();
  MemoDefiniciones(const MemoDefiniciones&) = delete;
  MemoDefiniciones& operator=(const MemoDefiniciones&) = delete;

  // A copy of what was kept for the definition of `d` whose content hash is `hash`.
  std::optional<Resultado> buscar(corla_core::parse::Dialect d, const corla_core::cas::ContentHash& hash) const;
  // Keeps `r` for it (a hash kept already keeps its first result).
  void guardar(corla_core::parse::Dialect d, const corla_core::cas::ContentHash& hash, Resultado r);

  // Look-ups answered, and results kept now.
  std::uint64_t aciertos() const;
  std::size_t tamano() const;

 private:
  struct Estado;
  std::unique_ptr<Estado> e_;
};

}  // namespace corla_index
