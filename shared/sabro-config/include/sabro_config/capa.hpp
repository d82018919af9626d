#pragma once
// The layer identifier of the settings files (kept apart so the record's header can
// name it without pulling in the JSON library).

#include <cstdint>

namespace sabro_config {

// Sistema: built-in, no file. Usuario: "config.json". Contexto: "context.json".
// Credenciales: "credenciales.json", read between the user and the context file; it is
// no layer of its own for saving (the user-layer save writes it).
enum class Capa : std::uint8_t { Sistema = 0, Usuario = 1, Contexto = 2, Credenciales = 3 };

// The saving side's name for the same identifier.
using CapaConfig = Capa;

}  // namespace sabro_config
