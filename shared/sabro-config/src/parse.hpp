#pragma once
// Strict parsing of one JSON text, with failures described without quoting the input
// (a credentials file must never reach a log through an error message).

#include <cstddef>
#include <expected>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sabro_config::detail {

// Deepest nesting of arrays and objects accepted; one level more is an error.
inline constexpr std::size_t kProfundidadMaxima = 127;

struct FalloParseo {
  std::string_view clase;  // fixed text: "byte-order mark", "nesting too deep", ...
  std::size_t byte;        // 1-based position of the offending byte (0: end of input)
};

// One JSON text (RFC 8259, UTF-8): only JSON white space around the value, no
// byte-order mark, no comments, at most 127 levels of nesting; a repeated key keeps
// its last value.
std::expected<nlohmann::json, FalloParseo> parse_estricto(std::string_view texto);

}  // namespace sabro_config::detail
