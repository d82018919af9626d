// Compact encoding of canvas layers.
#include "bercal_core/capa.hpp"
#include "indice.hpp"

namespace bercal_core::capa {

namespace {

using detail::leer_indice;

// Writes and reads layers field by field in one fixed order, so each encode and its decode must
// change together. A Capa nests its origin and class; a derived origin nests a transformation,
// which may nest a local operation. Variants start with their index, which decoding checks against
// the last valid one before choosing a branch. CODEC_TRY passes the first failure up, and the
// nested decoders assign their variant only after the whole payload has been read.
void escribir_uuid(codec::Writer& w, const Uuid& u) { w.bytes(u); }

// Ids are stored as byte strings that carry their own length, unlike the hashes, which go through
// raw. The length must be checked before the copy, because a longer string would write past the 16
// bytes of u.
codec::Status leer_uuid(codec::Reader& r, Uuid& u) {
  auto b = r.bytes();
  if (!b) return std::unexpected(b.error());
  if (b->size() != u.size()) return std::unexpected(codec::Error::DeCustom);
  std::copy(b->begin(), b->end(), u.begin());
  return {};
}

codec::Status leer_frescura(codec::Reader& r, Frescura& f) {
  std::uint32_t i = 0;
  // The second argument is the highest index accepted, so the cast can only yield Fresca or Stale.
  CODEC_TRY(leer_indice(r, 1, i));
  f = static_cast<Frescura>(i);
  return {};
}

// Reads the listed float members in argument order, which must match the order encode writes them.
template <class T, class... F>
codec::Status leer_f32s(codec::Reader& r, T& destino, F T::*... campos) {
  // Starts as success; once a read fails, the fold carries that error along and reads no further
  // fields.
  codec::Status s;
  ((s = s ? codec::decode(r, destino.*campos) : s), ...);
  return s;
}

}  // namespace

void encode(codec::Writer& w, const OpLocal& v) {
  w.variant(static_cast<std::uint32_t>(v.op.index()));
  std::visit(
      [&](const auto& o) {
        using T = std::decay_t<decltype(o)>;
        // Invertir, EspejarH and EspejarV match no branch and are stored as the index alone. A new
        // alternative with a payload needs its own branch here, or its data would be silently
        // dropped.
        if constexpr (std::is_same_v<T, OpLocal::Brillo> || std::is_same_v<T, OpLocal::Opacidad>) {
          w.f32(o.valor);
        } else if constexpr (std::is_same_v<T, OpLocal::Contraste> ||
                             std::is_same_v<T, OpLocal::Saturacion>) {
          w.f32(o.factor);
        } else if constexpr (std::is_same_v<T, OpLocal::Niveles>) {
          w.f32(o.negro);
          w.f32(o.blanco);
          w.f32(o.gamma);
        } else if constexpr (std::is_same_v<T, OpLocal::Blur>) {
          w.f32(o.radio);
        } else if constexpr (std::is_same_v<T, OpLocal::Tonalidad>) {
          w.f32(o.grados);
        } else if constexpr (std::is_same_v<T, OpLocal::Curvas>) {
          // Count first, then x and y per point, the layout that decoding a vector of pairs
          // expects in case Curvas.
          w.varint(o.puntos.size());
          for (const auto& [x, y] : o.puntos) {
            w.f32(x);
            w.f32(y);
          }
        }
      },
      v.op);
}

codec::Status decode(codec::Reader& r, OpLocal& v) {
  std::uint32_t i = 0;
  // 10 is the index of Curvas, the last alternative; adding one means raising this limit and
  // giving Curvas its own case, since default handles it now.
  CODEC_TRY(leer_indice(r, 10, i));
  switch (i) {
    case 0: v.op = OpLocal::Invertir{}; return {};
    case 1: { OpLocal::Brillo o{}; CODEC_TRY(leer_f32s(r, o, &OpLocal::Brillo::valor)); v.op = o; return {}; }
    case 2: { OpLocal::Contraste o{}; CODEC_TRY(leer_f32s(r, o, &OpLocal::Contraste::factor)); v.op = o; return {}; }
    case 3: {
      OpLocal::Niveles o{};
      CODEC_TRY(leer_f32s(r, o, &OpLocal::Niveles::negro, &OpLocal::Niveles::blanco, &OpLocal::Niveles::gamma));
      v.op = o;
      return {};
    }
    case 4: { OpLocal::Blur o{}; CODEC_TRY(leer_f32s(r, o, &OpLocal::Blur::radio)); v.op = o; return {}; }
    case 5: { OpLocal::Opacidad o{}; CODEC_TRY(leer_f32s(r, o, &OpLocal::Opacidad::valor)); v.op = o; return {}; }
    case 6: { OpLocal::Saturacion o{}; CODEC_TRY(leer_f32s(r, o, &OpLocal::Saturacion::factor)); v.op = o; return {}; }
    case 7: { OpLocal::Tonalidad o{}; CODEC_TRY(leer_f32s(r, o, &OpLocal::Tonalidad::grados)); v.op = o; return {}; }
    case 8: v.op = OpLocal::EspejarH{}; return {};
    case 9: v.op = OpLocal::EspejarV{}; return {};
    default: {
      OpLocal::Curvas o;
      CODEC_TRY(codec::decode(r, o.puntos));
      v.op = std::move(o);
      return {};
    }
  }
}

void encode(codec::Writer& w, const TransformacionPixel& v) {
  w.variant(static_cast<std::uint32_t>(v.v.index()));
  if (auto* l = std::get_if<TransformacionPixel::Local>(&v.v)) {
    encode(w, l->op);
    return;
  }
  // Both Ia kinds share this prefix; an attested one differs by its index and the 32 attestation
  // bytes that follow.
  auto comun = [&](const auto& ia) {
    w.text(ia.descripcion);
    codec::encode(w, ia.detalle);
    w.bytes(ia.datos);
  };
  if (auto* ia = std::get_if<TransformacionPixel::Ia>(&v.v)) {
    comun(*ia);
  } else {
    const auto& at = std::get<TransformacionPixel::IaAtestada>(v.v);
    comun(at);
    w.raw(at.atestacion);
  }
}

codec::Status decode(codec::Reader& r, TransformacionPixel& v) {
  std::uint32_t i = 0;
  CODEC_TRY(leer_indice(r, 2, i));
  if (i == 0) {
    TransformacionPixel::Local l;
    CODEC_TRY(decode(r, l.op));
    v.v = std::move(l);
    return {};
  }
  auto comun = [&](auto& ia) -> codec::Status {
    CODEC_TRY(codec::decode(r, ia.descripcion));
    CODEC_TRY(codec::decode(r, ia.detalle));
    return codec::decode(r, ia.datos);
  };
  if (i == 1) {
    TransformacionPixel::Ia ia;
    CODEC_TRY(comun(ia));
    v.v = std::move(ia);
    return {};
  }
  TransformacionPixel::IaAtestada at;
  CODEC_TRY(comun(at));
  // The array's fixed size sets how many bytes are read, as no length was stored.
  CODEC_TRY(r.raw(at.atestacion));
  v.v = std::move(at);
  return {};
}

void encode(codec::Writer& w, const OrigenCapa& v) {
  w.variant(static_cast<std::uint32_t>(v.v.index()));
  if (auto* d = std::get_if<OrigenCapa::Derivada>(&v.v)) {
    escribir_uuid(w, d->madre);
    encode(w, d->transformacion);
    w.variant(static_cast<std::uint32_t>(d->frescura));
  } else if (auto* c = std::get_if<OrigenCapa::Compuesta>(&v.v)) {
    w.varint(c->madres.size());
    for (const Uuid& u : c->madres) escribir_uuid(w, u);
    // OpCompuesta has a single variant, so its index is the constant 0 ahead of the boolean
    // operation. A stale intersection therefore ends with the indices 0, 1, 1.
    w.variant(0);
    w.variant(static_cast<std::uint32_t>(c->op.booleano));
    w.variant(static_cast<std::uint32_t>(c->frescura));
  }
}

codec::Status decode(codec::Reader& r, OrigenCapa& v) {
  std::uint32_t i = 0;
  CODEC_TRY(leer_indice(r, 2, i));
  if (i == 0) {
    v.v = OrigenCapa::Propia{};
  } else if (i == 1) {
    OrigenCapa::Derivada d;
    CODEC_TRY(leer_uuid(r, d.madre));
    CODEC_TRY(decode(r, d.transformacion));
    CODEC_TRY(leer_frescura(r, d.frescura));
    v.v = std::move(d);
  } else {
    OrigenCapa::Compuesta c;
    auto n = r.u64();
    if (!n) return std::unexpected(n.error());
    // The count comes from the input, so it passes through reserve_hint instead of sizing the
    // allocation directly. The loop still expects all *n ids and stops at the first one that
    // cannot be read.
    c.madres.reserve(r.reserve_hint(*n, sizeof(Uuid)));
    for (std::uint64_t k = 0; k < *n; ++k) {
      Uuid u{};
      CODEC_TRY(leer_uuid(r, u));
      c.madres.push_back(u);
    }
    std::uint32_t op = 0, booleano = 0;
    // A limit of 0 accepts just the one existing variant; the value is checked and then discarded.
    CODEC_TRY(leer_indice(r, 0, op));
    CODEC_TRY(leer_indice(r, 2, booleano));
    c.op.booleano = static_cast<OpBooleano>(booleano);
    CODEC_TRY(leer_frescura(r, c.frescura));
    v.v = std::move(c);
  }
  return {};
}

void encode(codec::Writer& w, const ClaseCapa& v) {
  // Raster and Grupo have no payload, so the index is all they write.
  w.variant(static_cast<std::uint32_t>(v.v.index()));
  if (auto* a = std::get_if<ClaseCapa::Ajuste>(&v.v)) {
    encode(w, a->op);
  } else if (auto* t = std::get_if<ClaseCapa::Texto>(&v.v)) {
    vector::encode(w, t->params);
  } else if (auto* ve = std::get_if<ClaseCapa::Vector>(&v.v)) {
    vector::encode(w, ve->params);
  }
}

codec::Status decode(codec::Reader& r, ClaseCapa& v) {
  std::uint32_t i = 0;
  CODEC_TRY(leer_indice(r, 4, i));
  switch (i) {
    case 0: v.v = ClaseCapa::Raster{}; return {};
    case 1: v.v = ClaseCapa::Grupo{}; return {};
    case 2: {
      ClaseCapa::Ajuste a;
      CODEC_TRY(decode(r, a.op));
      v.v = std::move(a);
      return {};
    }
    case 3: {
      ClaseCapa::Texto t;
      CODEC_TRY(vector::decode(r, t.params));
      v.v = std::move(t);
      return {};
    }
    default: {
      ClaseCapa::Vector ve;
      CODEC_TRY(vector::decode(r, ve.params));
      v.v = std::move(ve);
      return {};
    }
  }
}

void encode(codec::Writer& w, const Capa& v) {
  escribir_uuid(w, v.id);
  w.text(v.nombre);
  w.raw(v.hash);
  // The mode is stored as its position in ModoFusion, so reordering the enumerators would change
  // the meaning of layers already encoded.
  w.variant(static_cast<std::uint32_t>(v.modo));
  w.f32(v.opacidad);
  codec::encode(w, v.hash_extra);
  w.boolean(v.bandera_a);
  encode(w, v.origen);
  encode(w, v.clase);
  w.option_tag(v.padre.has_value());
  if (v.padre) escribir_uuid(w, *v.padre);
  w.boolean(v.bandera_b);
}

// Unlike the nested decoders, this one fills v as it goes, so after a failure v holds a mix of new
// and earlier fields and should be discarded.
codec::Status decode(codec::Reader& r, Capa& v) {
  CODEC_TRY(leer_uuid(r, v.id));
  CODEC_TRY(codec::decode(r, v.nombre));
  CODEC_TRY(r.raw(v.hash));
  std::uint32_t modo = 0;
  // The limit is inclusive, hence 27 - 1 = 26, the index of ColorMasClaro. kModosFusion must grow
  // with the enumeration, or new modes would encode but fail to decode.
  CODEC_TRY(leer_indice(r, kModosFusion - 1, modo));
  v.modo = static_cast<ModoFusion>(modo);
  CODEC_TRY(codec::decode(r, v.opacidad));
  CODEC_TRY(codec::decode(r, v.hash_extra));
  CODEC_TRY(codec::decode(r, v.bandera_a));
  CODEC_TRY(decode(r, v.origen));
  CODEC_TRY(decode(r, v.clase));
  auto tag = r.option_tag();
  if (!tag) return std::unexpected(tag.error());
  if (*tag) {
    Uuid p{};
    CODEC_TRY(leer_uuid(r, p));
    v.padre = p;
  } else {
    // v may be reused and still hold a parent from before, so an absent one has to be cleared
    // explicitly.
    v.padre.reset();
  }
  return codec::decode(r, v.bandera_b);
}

}  // namespace bercal_core::capa
