// Compact encodings of paths, gradients, stroke styles and text layer contents.
#include "bercal_core/vector.hpp"
#include "indice.hpp"

namespace bercal_core::vector {

namespace {

using detail::leer_indice;

// Writes each type as its fields in a fixed order, so decode must read them in exactly the order
// encode wrote them. Alternatives and enumerations are stored as numbers, which ties the stored
// form to the order in which they are declared. When reading, leer_indice bounds such a number
// before it selects a branch or becomes an enum value. Composite types call the codecs of their
// parts, and the first failure is returned to the caller.
codec::Status leer(codec::Reader& r, float& v) { return codec::decode(r, v); }

}  // namespace

void encode(codec::Writer& w, const ComandoPath& v) {
  // A Cerrar consists of this index alone, with no coordinates after it.
  w.variant(static_cast<std::uint32_t>(v.index()));
  if (auto* m = std::get_if<MoverA>(&v)) {
    w.f32(m->x);
    w.f32(m->y);
  } else if (auto* l = std::get_if<LineaA>(&v)) {
    w.f32(l->x);
    w.f32(l->y);
  } else if (auto* c = std::get_if<CurvaA>(&v)) {
    for (float f : {c->c1x, c->c1y, c->c2x, c->c2y, c->x, c->y}) w.f32(f);
  }
}

codec::Status decode(codec::Reader& r, ComandoPath& v) {
  std::uint32_t i = 0;
  // The limit is the highest valid index, not the number of alternatives; a new command type has
  // to raise it.
  CODEC_TRY(leer_indice(r, 3, i));
  switch (i) {
    case 0: {
      MoverA m{};
      CODEC_TRY(leer(r, m.x));
      CODEC_TRY(leer(r, m.y));
      v = m;
      break;
    }
    case 1: {
      LineaA l{};
      CODEC_TRY(leer(r, l.x));
      CODEC_TRY(leer(r, l.y));
      v = l;
      break;
    }
    case 2: {
      CurvaA c{};
      // Lists the fields in the same order as encode. v is assigned only once the six values are
      // read, so a failure leaves it unchanged.
      for (float* f : {&c.c1x, &c.c1y, &c.c2x, &c.c2y, &c.x, &c.y}) CODEC_TRY(leer(r, *f));
      v = c;
      break;
    }
    // Reached only by 3, since leer_indice has already refused larger values.
    default:
      v = Cerrar{};
  }
  return {};
}

void encode(codec::Writer& w, const ParadaGradiente& v) {
  w.f32(v.posicion);
  codec::encode(w, v.color);
}

codec::Status decode(codec::Reader& r, ParadaGradiente& v) {
  CODEC_TRY(leer(r, v.posicion));
  return codec::decode(r, v.color);
}

void encode(codec::Writer& w, const Gradiente& v) {
  w.variant(static_cast<std::uint32_t>(v.forma.index()));
  if (auto* l = std::get_if<Gradiente::Lineal>(&v.forma)) {
    for (float f : {l->x0, l->y0, l->x1, l->y1}) w.f32(f);
    codec::encode(w, l->paradas);
  } else if (auto* r = std::get_if<Gradiente::Radial>(&v.forma)) {
    for (float f : {r->cx, r->cy, r->r}) w.f32(f);
    codec::encode(w, r->paradas);
  } else {
    const auto& a = std::get<Gradiente::RadialAfin>(v.forma);
    for (float f : {a.cx, a.cy, a.r}) w.f32(f);
    // Written without a count: decode reads back as many elements as matriz itself has.
    for (float f : a.matriz) w.f32(f);
    codec::encode(w, a.paradas);
  }
}

codec::Status decode(codec::Reader& r, Gradiente& v) {
  std::uint32_t i = 0;
  CODEC_TRY(leer_indice(r, 2, i));
  if (i == 0) {
    Gradiente::Lineal l{};
    for (float* f : {&l.x0, &l.y0, &l.x1, &l.y1}) CODEC_TRY(leer(r, *f));
    CODEC_TRY(codec::decode(r, l.paradas));
    // Decoded into a local and moved in at the end, so a truncated gradient leaves v.forma as it
    // was.
    v.forma = std::move(l);
  } else if (i == 1) {
    Gradiente::Radial g{};
    for (float* f : {&g.cx, &g.cy, &g.r}) CODEC_TRY(leer(r, *f));
    CODEC_TRY(codec::decode(r, g.paradas));
    v.forma = std::move(g);
  } else {
    Gradiente::RadialAfin a{};
    for (float* f : {&a.cx, &a.cy, &a.r}) CODEC_TRY(leer(r, *f));
    for (float& f : a.matriz) CODEC_TRY(leer(r, f));
    CODEC_TRY(codec::decode(r, a.paradas));
    v.forma = std::move(a);
  }
  return {};
}

void encode(codec::Writer& w, const EstiloTrazo& v) {
  w.variant(static_cast<std::uint32_t>(v.cap));
  w.variant(static_cast<std::uint32_t>(v.join));
  codec::encode(w, v.guiones);
}

codec::Status decode(codec::Reader& r, EstiloTrazo& v) {
  std::uint32_t cap = 0, join = 0;
  CODEC_TRY(leer_indice(r, 2, cap));
  CODEC_TRY(leer_indice(r, 2, join));
  // Both indices are checked before either is cast, so a bad join does not leave a half-updated
  // cap.
  v.cap = static_cast<CapTrazo>(cap);
  v.join = static_cast<JoinTrazo>(join);
  return codec::decode(r, v.guiones);
}

void encode(codec::Writer& w, const ParamsVector& v) {
  codec::encode(w, v.comandos);
  codec::encode(w, v.relleno);
  codec::encode(w, v.gradiente);
  // The fill rule sits between the gradient and the stroke fields, and decode expects it there.
  w.variant(static_cast<std::uint32_t>(v.regla));
  codec::encode(w, v.trazo);
  w.f32(v.ancho_trazo);
  codec::encode(w, v.estilo);
}

// Fills v field by field, so after an error the earlier fields are already overwritten and the
// object should be discarded.
codec::Status decode(codec::Reader& r, ParamsVector& v) {
  CODEC_TRY(codec::decode(r, v.comandos));
  CODEC_TRY(codec::decode(r, v.relleno));
  CODEC_TRY(codec::decode(r, v.gradiente));
  std::uint32_t regla = 0;
  // Two fill rules exist in the encoding, 0 and 1; 2 ends in DeCustom.
  CODEC_TRY(leer_indice(r, 1, regla));
  v.regla = static_cast<ReglaRelleno>(regla);
  CODEC_TRY(codec::decode(r, v.trazo));
  CODEC_TRY(leer(r, v.ancho_trazo));
  return codec::decode(r, v.estilo);
}

void encode(codec::Writer& w, const ParamsTexto& v) {
  w.text(v.texto);
  w.f32(v.tamano);
  codec::encode(w, v.color);
  w.varint(v.valor_a);
  w.varint(v.valor_b);
}

// Also decodes in place, so a failure at the colour leaves the new text and size in v.
codec::Status decode(codec::Reader& r, ParamsTexto& v) {
  CODEC_TRY(codec::decode(r, v.texto));
  CODEC_TRY(leer(r, v.tamano));
  CODEC_TRY(codec::decode(r, v.color));
  CODEC_TRY(codec::decode(r, v.valor_a));
  return codec::decode(r, v.valor_b);
}

}  // namespace bercal_core::vector
