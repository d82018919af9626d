#include "corla_vista/commit.hpp"
#include "interno.hpp"

namespace corla_fixture::interno {


int versionar(Contexto& cx, std::string_view mensaje, std::uint64_t t) {
  auto v = corla_vista::commit::versionar(cx.repo, cx.kp, cx.trabajo, mensaje, [t] { return t; });
  if (!v) {
    cx.err << v.error().texto() << "\n";
    return v.error().tipo() == corla_vista::error::VistaError::Tipo::ConflictosSinResolver ? 1 : 3;
  }
  using corla_vista::base::hex32;
  for (const auto& r : v->repositorios_omitidos)
    cx.err << "aviso: " << campo(r) << " es otro repositorio (con su archivo de clave): no se versiona\n";
  cx.out << "commit " << hex32(v->id) << " " << campo(v->rama) << " " << hex32(v->arbol) << " " << v->padres << "\n";
  return 0;
}

}  // namespace corla_fixture::interno
