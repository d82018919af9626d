// Reading the GPU layer's word-valued environment variables.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pintra_hal::entorno {

// The variable's value trimmed of leading and trailing Unicode white space and lower-cased in
// ASCII; empty when unset or not valid UTF-8. Read afresh at every call.
std::optional<std::string> palabra(const char* variable);
// The same normalisation applied to a given text (empty when not valid UTF-8).
std::optional<std::string> normalizar(std::string_view valor);

}  // namespace pintra_hal::entorno
