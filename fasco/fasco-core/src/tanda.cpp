/*
 * Encodes, decodes and checks change batches, and derives the root that names each one. The
 * `encode` and `decode` pairs are the only definition of the byte form: `canonizar` and `raiz`
 * rest on the first, `parse` on the second followed by `validar`. Encoding does not validate, so a
 * writer has to call `validar` and `campo_no_utf8` itself before storing.
 */
#include "fasco_core/tanda.hpp"

#include "fasco_core/texto.hpp"

namespace fasco_core {

void encode(codec::Writer& w, const SimboloTocado& s) {
  codec::encode(w, s.ruta);
  codec::encode(w, s.simbolo);
  codec::encode(w, s.accion);
}

codec::Status decode(codec::Reader& r, SimboloTocado& s) {
  CODEC_TRY(codec::decode(r, s.ruta));
  CODEC_TRY(codec::decode(r, s.simbolo));
  return codec::decode(r, s.accion);
}

// Each field enters the root through this order. Adding, dropping or moving one changes the root
// of existing batches, so they would no longer match their anchors; `decode` must change in step.
void encode(codec::Writer& w, const Tanda& t) {
  codec::encode(w, t.etiqueta);
  codec::encode(w, t.autor);
  codec::encode(w, t.ts);
  codec::encode(w, t.mensaje);
  codec::encode(w, t.tocados);
  codec::encode(w, t.textos_a);
  codec::encode(w, t.textos_b);
}

codec::Status decode(codec::Reader& r, Tanda& t) {
  CODEC_TRY(codec::decode(r, t.etiqueta));
  CODEC_TRY(codec::decode(r, t.autor));
  CODEC_TRY(codec::decode(r, t.ts));
  CODEC_TRY(codec::decode(r, t.mensaje));
  CODEC_TRY(codec::decode(r, t.tocados));
  CODEC_TRY(codec::decode(r, t.textos_a));
  return codec::decode(r, t.textos_b);
}

std::string Tanda::linea_humana() const {
  std::string_view m = mensaje;
  auto lf = m.find('\n');
  if (lf != std::string_view::npos) m = m.substr(0, lf);
  // Only the first line counts: for "\n\nmas" it is empty, so the label is returned even though
  // text follows.
  std::string_view linea = recortar(m);  // a CR before the LF is white space and goes too
  if (linea.empty()) return etiqueta;
  return std::string(linea);
}

std::expected<void, std::string> Tanda::validar() const {
  if (en_blanco(autor)) return std::unexpected(std::string("tanda sin autor (IF-10/R11)"));
  return {};
}

codec::Bytes Tanda::canonizar() const { return codec::codificar(*this); }

format::blake3::Digest Tanda::raiz() const { return format::blake3::hash(canonizar()); }

// An undecodable batch is reported before a missing author, as there is no author to judge until
// decoding succeeds.
std::expected<Tanda, std::string> Tanda::parse(codec::ByteView bytes) {
  auto t = codec::decodificar<Tanda>(bytes);
  if (!t) return std::unexpected(std::string("tanda no parsea (bytes)"));
  if (auto v = t->validar(); !v) return std::unexpected(v.error());
  return std::move(*t);
}

// Checks fields in encoding order and stops at the first bad one, so a batch with several bad
// texts names only the earliest.
std::optional<std::string> Tanda::campo_no_utf8() const {
  using codec::utf8_valido;
  if (!utf8_valido(etiqueta)) return "etiqueta";
  if (!utf8_valido(autor)) return "autor";
  if (!utf8_valido(mensaje)) return "mensaje";
  for (std::size_t i = 0; i < tocados.size(); ++i) {
    const auto& s = tocados[i];
    const char* campo = !utf8_valido(s.ruta)      ? "ruta"
                        : !utf8_valido(s.simbolo) ? "simbolo"
                        : !utf8_valido(s.accion)  ? "accion"
                                                  : nullptr;
    if (campo) return "tocados[" + std::to_string(i) + "]." + campo;
  }
  for (std::size_t i = 0; i < textos_a.size(); ++i)
    if (!utf8_valido(textos_a[i])) return "textos_a[" + std::to_string(i) + "]";
  for (std::size_t i = 0; i < textos_b.size(); ++i)
    if (!utf8_valido(textos_b[i])) return "textos_b[" + std::to_string(i) + "]";
  return std::nullopt;
}

}  // namespace fasco_core
