#pragma once
// Project folders for the viewer's tests: a ".git" directory and a batch history written
// through the history writer. Deterministic: a preset always gives the same bytes (apart
// from the history's own file layout). Runs on the caller's thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fasco_core/tanda.hpp"

namespace ovido_fixture {

// The batches of a preset: "demo", "second", "largos" (long and non-ASCII names), "big:N",
// "ancho:N" (the demo and then one batch adding N symbols); "empty" and "torn" are made by
// `escribir`. Error text for an unknown preset.
std::expected<std::vector<fasco_core::Tanda>, std::string> tandas_de(std::string_view preset);

// Writes the preset into `dir` (created when missing): "demo", "empty" (no batches),
// "torn" (a short history with a torn tail), "second", "largos", "big:N", "ancho:N".
std::expected<void, std::string> escribir(std::string_view preset, const std::filesystem::path& dir);

// Appends the batches to dir's history; ids "t0", "t1", ...
std::expected<void, std::string> escribir_tandas(const std::filesystem::path& dir,
                                                 const std::vector<fasco_core::Tanda>& tandas);

}  // namespace ovido_fixture
