#pragma once
// Reads the tab-separated history fixtures of the developer tool (format in
// fixtures/README.md) into the events the history model ingests.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "ovido_core/evento.hpp"

namespace ovido_historia {

// The events of the fixture text, in file order, or "line N: what is wrong".
std::expected<std::vector<ovido_core::evento::Evento>, std::string> leer_fixture(std::string_view texto);

}  // namespace ovido_historia
