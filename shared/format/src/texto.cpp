/*
 * Keeps each Texto built here valid UTF-8: de returns nullopt for bad input, de_confianza ends the
 * process, and decode depends on the check inside the reader's text().
 */
#include "format/texto.hpp"

#include <cstdio>
#include <cstdlib>

namespace format {

std::optional<Texto> Texto::de(std::string s) {
  if (!codec::utf8_valido(s)) return std::nullopt;
  return Texto(std::move(s));
}

Texto Texto::de_confianza(std::string s) {
  if (!codec::utf8_valido(s)) {
    std::fputs("format::Texto::de_confianza: texto que no es UTF-8\n", stderr);
    std::abort();
  }
  return Texto(std::move(s));
}

void encode(codec::Writer& w, const Texto& t) { w.text(t.view()); }

codec::Status decode(codec::Reader& r, Texto& t) {
  auto s = r.text();  // checks UTF-8
  if (!s) return std::unexpected(s.error());
  t = Texto(std::move(*s));
  return {};
}

}  // namespace format
