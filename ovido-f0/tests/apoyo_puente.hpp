#pragma once
// Helpers for the bridge tests: a project folder with a batch history written through the
// history writer, and a repository side that answers what each test sets.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "apoyo.hpp"  // fasco_store's test helpers (DirTemporal, byte surgery)
#include "ovido_f0/fuente_corla.hpp"

namespace prueba_puente {

// Appends the batches to the project's default history file with the history writer,
// entry ids "t0", "t1", ...; returns the file size after each append.
std::vector<std::uint64_t> escribir_tandas(const std::filesystem::path& raiz,
                                           const std::vector<fasco_core::Tanda>& tandas);

std::uint64_t tamano(const std::filesystem::path& p);
// The copy the reader left beside the history file `p` when it cut a torn tail ("{p}.recorte-{s}");
// empty when there is none.
std::filesystem::path copia_de_recorte(const std::filesystem::path& p);

// A repository side whose answers the test sets; records how it was called.
class CorlaFalsa final : public ovido_f0::puente::FuenteCorla {
 public:
  ovido_f0::puente::Sondeo sondeo;
  std::expected<ovido_f0::puente::LecturaCorla, std::string> lectura{ovido_f0::puente::LecturaCorla{}};

  mutable std::vector<std::filesystem::path> sondeados;                           // hay_repo(raiz)
  mutable std::vector<std::pair<std::filesystem::path, std::uint64_t>> leidos;  // eventos(dir, limite)

  ovido_f0::puente::Sondeo hay_repo(const std::filesystem::path& raiz) const override;
  std::expected<ovido_f0::puente::LecturaCorla, std::string> eventos(const std::filesystem::path& corla,
                                                                     std::uint64_t limite) const override;
};

}  // namespace prueba_puente
