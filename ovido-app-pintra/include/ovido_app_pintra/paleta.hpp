#pragma once
// Stable entity colours: from the file's language or from the path's hash. Pure; any thread.

#include <cstdint>
#include <string_view>

#include "ovido_app_pintra/tema.hpp"
#include "ovido_core/nivel.hpp"
#include "simbra_iconos/generativo.hpp"

namespace ovido_app_pintra::paleta {

// The path before its first "/", or the whole path.
std::string_view primer_segmento(std::string_view ruta);
// 32-bit FNV-1a of the bytes.
std::uint32_t fnv1a(std::string_view s);
// Hue in degrees, -26 to just under 360.
float hue_de(std::string_view ruta);
// The entity colour: the language of a file's name, else the hue of its path.
Color color_de(const simbra_iconos::Generativo& g, ovido_core::nivel::Nivel nivel, std::string_view ruta,
               std::string_view nombre);

}  // namespace ovido_app_pintra::paleta
