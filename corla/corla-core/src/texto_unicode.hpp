#pragma once
// Small Unicode helpers shared by the parsing modules (internal header).

#include <cstdint>
#include <string_view>

namespace corla_core::detail {

// Unicode White_Space property.
bool es_espacio(char32_t c);
// Unicode Lowercase property.
bool es_minuscula(char32_t c);

// Decodes the scalar value starting at s[i] when it is well-formed UTF-8; sets `len` to
// its byte length. Returns false (len = 0) for an invalid sequence.
bool decodificar(std::string_view s, std::size_t i, char32_t& c, std::size_t& len);

// The last scalar value of `s` (which must be valid UTF-8 at its end); false when empty.
bool ultimo(std::string_view s, char32_t& c);

// Trims Unicode white space at the start / at both ends (invalid bytes stop the trim).
std::string_view recortar_inicio(std::string_view s);
std::string_view recortar(std::string_view s);

}  // namespace corla_core::detail
