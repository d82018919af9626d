#pragma once
// Definitions extracted ahead of a reading by whoever holds file texts before the
// reading asks for them (an import, while it stores its versions): each text handed in
// is parsed on worker threads of its own, and a reading given the `Adelanto` takes the
// result instead of parsing that blob itself. A result is exactly
// `corla_index::extraer(dialecto, "", texto)`, so the reading writes the same definition
// lists either way; which lists it writes, and in what order, is still the reading's
// choice. A text never handed in is parsed by the reading as usual. Texts are known by
// their BLAKE3 digest and dropped once parsed; each result is given once, then dropped.
// Threads: `pedir` and `tomar` from any threads; the destructor drops the texts no worker
// started and joins the workers (after the parses under way).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "corla_core/parse.hpp"
#include "corla_index/definiciones.hpp"

namespace ovido_corla {

class Adelanto {
 public:
  // `hilos` workers (at least one).
  explicit Adelanto(unsigned hilos);
  ~Adelanto();
  Adelanto(const Adelanto&) = delete;
  Adelanto& operator=(const Adelanto&) = delete;

  // Queues `texto` to be parsed as `d`; a text already handed in as `d` is ignored.
  void pedir(corla_core::parse::Dialect d, std::string texto);

  // The extraction of `texto` as `d` when it was handed in: waits while a worker parses
  // it, and parses it on the caller's thread when no worker has started it yet; none
  // when it was never handed in, or was taken already.
  std::optional<corla_index::Extraccion> tomar(corla_core::parse::Dialect d, std::string_view texto) const;

  // How many `tomar` calls got a result.
  std::uint64_t tomadas() const;

 private:
  struct Estado;
  std::unique_ptr<Estado> e_;
};

}  // namespace ovido_corla
