// Canvas layers: identifiers, labels and the layer's origins.
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "bercal_core/capa.hpp"

namespace bercal_core {

// Draws layer ids from the system's random source and answers questions about a layer by testing
// which variant alternative is active. Capa::grupo takes its id from uuid_v4, which keeps asking
// until all 16 bytes are filled, since getrandom may return fewer than requested. The labels,
// frescura and madres only read the stored alternative.
Uuid uuid_v4() {
  Uuid u{};
  std::size_t hecho = 0;
  while (hecho < u.size()) {
    ssize_t n = ::getrandom(u.data() + hecho, u.size() - hecho, 0);
    if (n < 0) {
      // An interrupted call wrote nothing, so hecho stays as it is and the same range is requested
      // again.
      if (errno == EINTR) continue;
      std::fputs("uuid_v4: the system random source failed\n", stderr);
      std::abort();
    }
    hecho += static_cast<std::size_t>(n);
  }
  // The masks keep the random low bits: 0xAB becomes 0x4B here, and 0xFF becomes 0xBF in byte 8.
  u[6] = static_cast<std::uint8_t>((u[6] & 0x0F) | 0x40);  // version 4
  u[8] = static_cast<std::uint8_t>((u[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return u;
}

}  // namespace bercal_core

namespace bercal_core::capa {

std::vector<vector::Punto> OpLocal::curvas_identidad() { return {{0.0f, 0.0f}, {1.0f, 1.0f}}; }

std::string_view OpLocal::etiqueta() const {
  static constexpr std::string_view kEtiquetas[] = {
      "invertir",   "brillo",    "contraste",           "niveles",             "blur",  "opacidad",
      "saturación", "tonalidad", "espejar \u2194", "espejar \u2195", "curvas",
  };
  // The table is indexed by variant position, so its order must follow the declaration of op.
  return kEtiquetas[op.index()];
}

std::string TransformacionPixel::etiqueta() const {
  if (auto* l = std::get_if<Local>(&v)) return std::string(l->op.etiqueta());
  if (auto* ia = std::get_if<Ia>(&v)) return "ia:" + ia->descripcion;
  return "ia:" + std::get<IaAtestada>(v).descripcion;
}

std::string OpCompuesta::etiqueta() const {
  switch (booleano) {
    case OpBooleano::Union: return "booleano \u222A";
    case OpBooleano::Interseccion: return "booleano \u2229";
    case OpBooleano::Diferencia: return "booleano \u2212";
  }
  // Reached only when booleano holds a value outside the enumerators.
  return "booleano ";
}

Frescura* OrigenCapa::frescura() {
  // The pointer refers into the variant, so assigning another origin to v invalidates it.
  if (auto* d = std::get_if<Derivada>(&v)) return &d->frescura;
  if (auto* c = std::get_if<Compuesta>(&v)) return &c->frescura;
  return nullptr;
}

const Frescura* OrigenCapa::frescura() const { return const_cast<OrigenCapa*>(this)->frescura(); }

Capa Capa::grupo(std::string nombre) {
  Capa c;
  c.id = uuid_v4();
  c.nombre = std::move(nombre);
  // Needed because a default ClaseCapa holds Raster, its first alternative.
  c.clase.v = ClaseCapa::Grupo{};
  return c;
}

std::vector<Uuid> Capa::madres() const {
  if (auto* d = std::get_if<OrigenCapa::Derivada>(&origen.v)) return {d->madre};
  if (auto* c = std::get_if<OrigenCapa::Compuesta>(&origen.v)) return c->madres;
  return {};
}

}  // namespace bercal_core::capa
