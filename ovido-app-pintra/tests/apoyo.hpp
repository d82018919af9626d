#pragma once
// Helpers of the viewer's tests: events in memory, temporary folders, running tools.

#include <filesystem>
#include <string>
#include <vector>

#include "ovido_app_pintra/modelo.hpp"
#include "ovido_app_pintra/msg.hpp"
#include "ovido_app_pintra/visor.hpp"
#include "ovido_core/evento.hpp"

namespace prueba_visor {

using ovido_core::evento::Evento;

// One event touching the given paths ("path" or "path::symbol"), time 2024-01-01 + orden days.
Evento ev(std::uint64_t orden, std::vector<std::string> rutas, std::string desc = "cambio",
          std::uint64_t ts = 0);

// Applies messages in order with an empty handle.
ovido_app_pintra::Modelo aplicar(ovido_app_pintra::Modelo m, std::vector<ovido_app_pintra::Msg> msgs);

// A fresh empty directory under the test temporary directory, removed by the destructor.
struct DirTemp {
  std::filesystem::path ruta;
  DirTemp();
  ~DirTemp();
  DirTemp(const DirTemp&) = delete;
  DirTemp& operator=(const DirTemp&) = delete;
};

// Runs a shell-free command (argv) in `cwd` with extra environment; returns stdout and the exit code.
struct Salida {
  std::string out;
  int codigo = -1;
};
Salida correr(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
              const std::vector<std::string>& env = {}, bool con_error = false);

// Lines of a text.
std::vector<std::string> lineas(const std::string& s);

}  // namespace prueba_visor
