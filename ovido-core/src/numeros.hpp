#pragma once
// Strict decimal readers shared by the date and month parsers: an optional sign, at
// least one digit, nothing else, no overflow.
#include <cstdint>
#include <optional>
#include <string_view>

namespace ovido_core::detalle {

// Optional leading '+' or '-'.
std::optional<std::int64_t> leer_i64(std::string_view s);
// Optional leading '+'.
std::optional<std::uint32_t> leer_u32(std::string_view s);

}  // namespace ovido_core::detalle
