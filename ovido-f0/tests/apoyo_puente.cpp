/*
 * Writes real batch histories to disk for the bridge tests and measures the resulting files, while
 * the fake repository side logs each call before giving back its preset answer. Failures here are
 * recorded as non-fatal expectations, so a caller runs on with an empty or zero result.
 */
#include "apoyo_puente.hpp"

#include <gtest/gtest.h>

#include "fasco_store/historial.hpp"
#include "fasco_store/rutas.hpp"

namespace prueba_puente {
namespace fs = std::filesystem;

std::vector<std::uint64_t> escribir_tandas(const fs::path& raiz, const std::vector<fasco_core::Tanda>& tandas) {
  const fs::path ruta = fasco_store::ruta_por_defecto(raiz);
  auto h = fasco_store::Historial::abrir(ruta);
  EXPECT_TRUE(h.has_value()) << (h ? "" : h.error());
  std::vector<std::uint64_t> tamanos;
  if (!h) return tamanos;
  for (const auto& t : tandas) {
    // The id counts the entries already held, so a second call on the same project continues the
    // numbering instead of starting again at "t0".
    auto r = h->agregar("t" + std::to_string(h->entradas.size()), t);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    tamanos.push_back(tamano(ruta));
  }
  return tamanos;
}

fs::path copia_de_recorte(const fs::path& p) {
  std::error_code ec;
  // With `ec`, a missing parent folder gives an end iterator: the loop is skipped and the result
  // is empty.
  for (const auto& e : fs::directory_iterator(p.parent_path(), ec))
    if (e.path().filename().string().starts_with(p.filename().string() + ".recorte-")) return e.path();
  return {};
}

std::uint64_t tamano(const fs::path& p) {
  std::error_code ec;
  auto n = fs::file_size(p, ec);
  EXPECT_FALSE(ec) << p << ": " << ec.message();
  return ec ? 0 : n;
}

ovido_f0::puente::Sondeo CorlaFalsa::hay_repo(const fs::path& raiz) const {
  sondeados.push_back(raiz);
  return sondeo;
}

std::expected<ovido_f0::puente::LecturaCorla, std::string> CorlaFalsa::eventos(const fs::path& corla,
                                                                               std::uint64_t limite) const {
  leidos.emplace_back(corla, limite);
  return lectura;
}

}  // namespace prueba_puente
