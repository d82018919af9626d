/*
 * Anchors a batch by searching the writer's thread from its end for the latest "fasco"/"tanda"
 * checkpoint, whose raiz becomes previo of the new one. An unreadable thread only leaves previo
 * empty and is noted in the result; registration follows either way. The digest comes from the
 * batch itself, so repairing the human line does not affect it.
 */
#include "fasco_core/ancla.hpp"

#include <limits>

#include "format/codec.hpp"

namespace fasco_core {
namespace {

// `s` with every byte that does not begin a well-formed character replaced by U+FFFD.
format::Texto utf8_o_sustituto(const std::string& s) {
  if (auto t = format::Texto::de(s)) return *t;
  std::string out;
  std::string_view v = s;
  std::size_t i = 0;
  while (i < v.size()) {
    std::size_t len = 0;  // length of the well-formed character at i, if any
    // Trying the shortest length first takes one character at a time. For a cut-off E2 82 no
    // length fits, so each byte is replaced separately.
    for (std::size_t n = 1; n <= 4 && i + n <= v.size(); ++n)
      if (codec::utf8_valido(v.substr(i, n))) {
        len = n;
        break;
      }
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      len = 1;
    } else {
      out.append(v.substr(i, len));
    }
    i += len;
  }
  return format::Texto::de_confianza(std::move(out));
}

}  // namespace

Anclaje anclar_tanda_informando(fork_proof::Escritor& escritor, const Tanda& tanda, dostel_checkpoint::Autor autor) {
  using dostel_checkpoint::Checkpoint;
  Anclaje a;
  a.raiz = tanda.raiz();
  std::optional<dostel_checkpoint::Hash> previo;
  auto hilo = dostel_checkpoint::leer_hilo(escritor.log);
  if (hilo) {
    for (auto it = hilo->rbegin(); it != hilo->rend(); ++it) {
      const auto* cp = std::get_if<Checkpoint>(&*it);
      if (cp && cp->app.view() == "fasco" && cp->tipo.view() == "tanda") {
        previo = cp->raiz;
        break;
      }
    }
  } else {
    a.hilo_ilegible = hilo.error();
  }
  std::uint64_t ts = 0;
  // On overflow the product would wrap to a much earlier time, so the limit is stored instead.
  if (__builtin_mul_overflow(tanda.ts, std::uint64_t{1'000'000}, &ts)) ts = std::numeric_limits<std::uint64_t>::max();
  Checkpoint cp{format::Texto::de_confianza("fasco"), format::Texto::de_confianza("tanda"),
                utf8_o_sustituto(tanda.linea_humana()), a.raiz, previo, ts, std::move(autor)};
  dostel_checkpoint::registrar(escritor, cp);
  return a;
}

format::blake3::Digest anclar_tanda(fork_proof::Escritor& escritor, const Tanda& tanda,
                                    dostel_checkpoint::Autor autor) {
  return anclar_tanda_informando(escritor, tanda, std::move(autor)).raiz;
}

}  // namespace fasco_core
