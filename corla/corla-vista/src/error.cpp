/*
 * Gives the library's failures one type, a variant with one alternative for each cause, and turns
 * it into the text shown to the user.
 */
#include "corla_vista/error.hpp"

namespace corla_vista::error {

// A missing item is an Io error of kind NotFound, so callers can tell it by kind and its text
// starts with "io: ".
VistaError VistaError::no_existe(std::string mensaje) {
  return io(kardo::io::IoError::custom(kardo::io::ErrorKind::NotFound, std::move(mensaje)));
}

// Other causes give a shared empty list, so the returned reference is valid for every error; for
// conflicts it lives as long as the error does.
const std::vector<std::string>& VistaError::rutas_en_conflicto() const {
  static const std::vector<std::string> kNinguna;
  const auto* c = std::get_if<Conflictos>(&v_);
  return c ? c->rutas : kNinguna;
}

std::string VistaError::texto() const {
  // std::visit needs an overload for each alternative, so a new cause without its text does not
  // compile.
  struct V {
    std::string operator()(const Io& x) const { return "io: " + x.e.display(); }
    std::string operator()(const Store& x) const { return "store: " + x.e.texto(); }
    std::string operator()(const Keypair& x) const { return "keypair file: " + x.e.texto(); }
    std::string operator()(const SinCommits& x) const {
      return "la rama actual «" + x.rama + "» no tiene commits todavía — haz `corla commit` primero";
    }
    std::string operator()(const NadaQueEnmendar&) const {
      return "nada que enmendar: el working tree y el mensaje son idénticos al commit actual";
    }
    std::string operator()(const RepoYaExiste& x) const { return "el directorio del repo ya existe: " + x.p.string(); }
    std::string operator()(const Conflictos& x) const {
      std::string lista;
      // The separator goes before every path but the first: two paths a and b read "2: a, b".
      for (std::size_t i = 0; i < x.rutas.size(); ++i) lista += (i ? ", " : "") + x.rutas[i];
      return "quedan conflictos sin resolver en " + std::to_string(x.rutas.size()) + ": " + lista +
             " — borrá el bloque que no va y volvé a intentar";
    }
  };
  return std::visit(V{}, v_);
}

}  // namespace corla_vista::error
