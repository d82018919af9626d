/*
 * Builds events, derives their identifiers with BLAKE3, and converts them to and from two binary
 * layouts. `nuevo` and `con_causa` refuse ambiguous payloads, fill in the fields and hash last;
 * `checkpoint` goes through `nuevo`. The identifier is a stored field, so code that edits an event
 * afterwards must recompute it. The current layout is the older one followed by the cause and a
 * format byte, so both share `encode_v1` and `decode_v1`. Matching and origin parsing only read
 * the texts.
 */
#include "dostel_core/evento.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace dostel_core {
namespace {

// Order must follow the enumerators of Clase, since lookups in both directions use the position:
// "clip" is at 2, the value of Clase::Clip.
constexpr std::array<std::string_view, kClases> kSlugs = {
    "notificacion", "captura", "clip",      "checkpoint", "ventana", "disparo", "tiempo",
    "hueco",        "evaluacion", "resultado", "correo",  "unidad",  "energia",
};

void be64(format::blake3::Hasher& h, std::uint64_t v) {
  std::uint8_t b[8];
  // Most significant byte first on any host, so identifiers agree between machines: 300 gives six
  // zero bytes, then 0x01, 0x2C.
  for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * (7 - i)));
  h.update(std::span<const std::uint8_t>(b, 8));
}

// The length keeps neighbouring texts apart: without it "ab" then "c" would feed the same bytes as
// "a" then "bc".
void texto_con_longitud(format::blake3::Hasher& h, const Texto& t) {
  be64(h, t.size());
  h.update(t.view());
}

// Items 1 to 6 of the identifier: class, time, the three texts, the payload.
void contenido(format::blake3::Hasher& h, const Evento& e) {
  // Any change to the order or width of these items changes the identifier of every event.
  h.update_u8(static_cast<std::uint8_t>(static_cast<unsigned>(e.clase) + 1));
  be64(h, e.ts);
  texto_con_longitud(h, e.origen);
  texto_con_longitud(h, e.titulo);
  texto_con_longitud(h, e.tipo);
  hash_en(e.payload, h);
}

void encode_payload(codec::Writer& w, const Payload& p) {
  // For Vacio the index is the whole encoding; it has no branch below.
  w.variant(static_cast<std::uint32_t>(p.index()));
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, PTexto>) {
          format::encode(w, v.texto);
        } else if constexpr (std::is_same_v<T, Archivo>) {
          format::encode(w, v.ruta);
          format::encode(w, v.hash);
        } else if constexpr (std::is_same_v<T, Estado>) {
          format::encode(w, v.raiz);
          w.option_tag(v.previo.has_value());
          if (v.previo) format::encode(w, *v.previo);
        }
      },
      p);
}

// `p` is assigned only after an alternative has been read in full, so an error leaves the old
// payload in place.
codec::Status decode_payload(codec::Reader& r, Payload& p) {
  auto idx = r.variant();
  if (!idx) return std::unexpected(idx.error());
  switch (*idx) {
    case 0: p = Vacio{}; return {};
    case 1: {
      PTexto t;
      CODEC_TRY(format::decode(r, t.texto));
      p = std::move(t);
      return {};
    }
    case 2: {
      Archivo a;
      CODEC_TRY(format::decode(r, a.ruta));
      CODEC_TRY(format::decode(r, a.hash));
      p = std::move(a);
      return {};
    }
    case 3: {
      Estado s;
      CODEC_TRY(format::decode(r, s.raiz));
      auto tag = r.option_tag();
      if (!tag) return std::unexpected(tag.error());
      if (*tag) {
        Texto prev;
        CODEC_TRY(format::decode(r, prev));
        s.previo = std::move(prev);
      }
      p = std::move(s);
      return {};
    }
    default: return std::unexpected(codec::Error::DeCustom);
  }
}

void encode_v1(codec::Writer& w, const Evento& e) {
  // The stored identifier is written as it stands, not recomputed.
  codec::encode(w, e.id);
  w.variant(static_cast<std::uint32_t>(e.clase));
  codec::encode(w, e.ts);
  format::encode(w, e.origen);
  format::encode(w, e.titulo);
  format::encode(w, e.tipo);
  encode_payload(w, e.payload);
}

codec::Status decode_v1(codec::Reader& r, Evento& e) {
  CODEC_TRY(codec::decode(r, e.id));
  auto c = r.variant();
  if (!c) return std::unexpected(c.error());
  // Checked before the cast, so a decoded class is one of 0 to 12.
  if (*c >= kClases) return std::unexpected(codec::Error::DeCustom);
  e.clase = static_cast<Clase>(*c);
  CODEC_TRY(codec::decode(r, e.ts));
  CODEC_TRY(format::decode(r, e.origen));
  CODEC_TRY(format::decode(r, e.titulo));
  CODEC_TRY(format::decode(r, e.tipo));
  return decode_payload(r, e.payload);
}

}  // namespace

// ---- classes ----

std::optional<Clase> desde_slug(std::string_view s) {
  auto it = std::find(kSlugs.begin(), kSlugs.end(), s);
  if (it == kSlugs.end()) return std::nullopt;
  return static_cast<Clase>(it - kSlugs.begin());
}

// The modulo keeps the index inside the table even for a value that is no enumerator: 13 would
// give slot 0, "notificacion".
std::string_view slug(Clase c) { return kSlugs[static_cast<std::size_t>(c) % kClases]; }

// ---- payload ----

void hash_en(const Payload& p, format::blake3::Hasher& h) {
  // An absent previo ends in 0x00 while an empty one ends in 0x01, so the two states get different
  // identifiers.
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Vacio>) {
          h.update_u8(0x00);
        } else if constexpr (std::is_same_v<T, PTexto>) {
          h.update_u8(0x01).update(v.texto.view());
        } else if constexpr (std::is_same_v<T, Archivo>) {
          h.update_u8(0x02).update(v.ruta.view()).update_u8(0x00).update(v.hash.view());
        } else {
          h.update_u8(0x03).update(v.raiz.view()).update_u8(0x00);
          if (v.previo)
            h.update_u8(0x01).update(v.previo->view());
          else
            h.update_u8(0x00);
        }
      },
      p);
}

bool identificable(const Payload& p) {
  // The explicit '\0' search covers the whole view; a C string function would stop at the very
  // byte sought.
  const auto sin_nul = [](const Texto& t) { return t.view().find('\0') == std::string_view::npos; };
  if (const auto* a = std::get_if<Archivo>(&p)) return sin_nul(a->ruta) && sin_nul(a->hash);
  if (const auto* e = std::get_if<Estado>(&p)) return sin_nul(e->raiz) && (!e->previo || sin_nul(*e->previo));
  // Vacio has no text and PTexto has just one, so no separator inside the payload can be confused
  // with content.
  return true;
}

std::string_view texto(ErrorEvento e) {
  switch (e) {
    case ErrorEvento::NulEnCarga: return "un texto de la carga del evento tiene un byte 0x00";
  }
  return {};
}

// ---- event ----

Id Evento::id_sin_causa(const Evento& e) {
  format::blake3::Hasher h;
  contenido(h, e);
  return h.finalize();
}

Id Evento::id_causado(const Evento& e, const Id& causa) {
  format::blake3::Hasher h;
  // The caused digest wraps the same content: 0x02 in front, and behind it the number 32 in eight
  // bytes and the cause. The order is part of the identifier.
  h.update_u8(0x02);
  contenido(h, e);
  be64(h, 32);
  h.update(causa);
  return h.finalize();
}

std::expected<Evento, ErrorEvento> Evento::nuevo(Clase clase, std::uint64_t ts, Texto origen, Texto titulo,
                                                 Texto tipo, Payload payload) {
  if (!identificable(payload)) return std::unexpected(ErrorEvento::NulEnCarga);
  Evento e;
  e.clase = clase;
  e.ts = ts;
  e.origen = std::move(origen);
  e.titulo = std::move(titulo);
  e.tipo = std::move(tipo);
  e.payload = std::move(payload);
  e.formato = 1;
  // Must come after every assignment above, because the digest reads those fields.
  e.id = id_sin_causa(e);
  return e;
}

std::expected<Evento, ErrorEvento> Evento::checkpoint(Texto origen, Texto tipo, Texto titulo, Texto raiz,
                                                      std::optional<Texto> previo, std::uint64_t ts) {
  // `nuevo` takes titulo before tipo, while this function receives tipo first. All are Texto, so
  // swapping them would compile and silently give a different event and identifier.
  return nuevo(Clase::Checkpoint, ts, std::move(origen), std::move(titulo), std::move(tipo),
               Estado{std::move(raiz), std::move(previo)});
}

std::expected<Evento, ErrorEvento> Evento::con_causa(Evento e, const Id& causa) {
  // Checked again because a decoded event never went through `nuevo`.
  if (!identificable(e.payload)) return std::unexpected(ErrorEvento::NulEnCarga);
  e.causa = causa;
  e.formato = 2;
  e.id = id_causado(e, causa);
  return e;
}

codec::Bytes Evento::a_binario() const { return codec::codificar(*this); }

codec::Bytes Evento::a_binario_v1() const {
  codec::Writer w;
  encode_v1(w, *this);
  return w.take();
}

void encode(codec::Writer& w, const Evento& e) {
  // The older layout comes first and unchanged, which is why `desde_binario` can fall back to
  // reading only that part.
  encode_v1(w, e);
  codec::encode(w, e.causa);
  w.u8(e.formato);
}

codec::Status decode(codec::Reader& r, Evento& e) {
  CODEC_TRY(decode_v1(r, e));
  CODEC_TRY(codec::decode(r, e.causa));
  auto f = r.u8();
  if (!f) return std::unexpected(f.error());
  e.formato = *f;
  return {};
}

std::expected<Evento, codec::Error> Evento::desde_binario(codec::ByteView bytes) {
  auto actual = codec::decodificar<Evento>(bytes);
  if (actual) return actual;
  // A fresh reader, since the second attempt must start again at the first byte. Bytes in the
  // older layout end after the payload, where the current one still expects the cause's tag.
  codec::Reader r(bytes);
  Evento v1;
  if (!decode_v1(r, v1)) return std::unexpected(actual.error());
  v1.causa.reset();
  v1.formato = 1;
  return v1;
}

std::string Evento::id_hex() const { return format::blake3::hex(id); }

std::string minusculas(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
  // The root locale makes the result independent of the machine's language; under Turkish rules
  // "I" would become a dotless i.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool Evento::coincide(std::string_view consulta) const {
  // Beyond this case the search is by bytes and only the event's text is lowered: "error" finds
  // the title "Error 5", while "Error" does not.
  if (consulta.empty()) return true;
  for (const Texto* t : {&titulo, &tipo, &origen})
    if (minusculas(t->view()).find(consulta) != std::string::npos) return true;
  return false;
}

// The namespace is spelled out here and below because the bare name would find the member
// function, which takes no argument.
bool Evento::es_ajeno() const { return dostel_core::es_ajeno(origen.view()); }
std::optional<std::string_view> Evento::host_ajeno() const { return dostel_core::host_ajeno(origen.view()); }
std::string_view Evento::origen_limpio() const { return dostel_core::origen_limpio(origen.view()); }

// ---- origins ----

bool es_ajeno(std::string_view o) { return !o.empty() && o[0] == '@'; }

std::optional<std::string_view> host_ajeno(std::string_view o) {
  if (!es_ajeno(o)) return std::nullopt;
  auto barra = o.find('/', 1);
  if (barra == std::string_view::npos) return std::nullopt;
  // For "@host/rest" the slash is at 5, so four characters from index 1 give "host"; for "@/x" it
  // is at 1 and the host is empty.
  return o.substr(1, barra - 1);
}

std::string_view origen_limpio(std::string_view o) {
  if (!es_ajeno(o)) return o;
  auto barra = o.find('/', 1);
  if (barra == std::string_view::npos) return o.substr(1);
  // Only the first slash splits: "@a/b/c" gives "b/c". With "@host/" the start equals the length,
  // which `substr` allows, and the result is empty.
  return o.substr(barra + 1);
}

}  // namespace dostel_core
