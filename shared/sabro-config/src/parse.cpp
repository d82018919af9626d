#include "parse.hpp"

namespace sabro_config::detail {

namespace {

// Position (1-based) of the first '[' or '{' that opens level kProfundidadMaxima + 1,
// outside strings, or 0. Scanning first keeps the parser from ever building a value
// deeper than the limit.
std::size_t demasiado_profundo(std::string_view t) {
  std::size_t nivel = 0;
  bool en_cadena = false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (en_cadena) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        en_cadena = false;
      }
    } else if (c == '"') {
      en_cadena = true;
    } else if (c == '[' || c == '{') {
      if (++nivel > kProfundidadMaxima) return i + 1;
    } else if ((c == ']' || c == '}') && nivel > 0) {
      --nivel;
    }
  }
  return 0;
}

}  // namespace

std::expected<nlohmann::json, FalloParseo> parse_estricto(std::string_view texto) {
  if (texto.starts_with("\xEF\xBB\xBF")) {
    return std::unexpected(FalloParseo{"byte-order mark", 1});
  }
  // The parser would take a NUL byte for the end of input and ignore what follows; no
  // JSON text holds one anywhere (control bytes must be escaped inside strings).
  if (std::size_t nul = texto.find('\0'); nul != std::string_view::npos) {
    return std::unexpected(FalloParseo{"syntax error", nul + 1});
  }
  if (std::size_t p = demasiado_profundo(texto); p != 0) {
    return std::unexpected(FalloParseo{"nesting too deep", p});
  }
  try {
    return nlohmann::json::parse(texto.begin(), texto.end(), nullptr,
                                 /*allow_exceptions=*/true, /*ignore_comments=*/false);
  } catch (const nlohmann::json::parse_error& e) {
    // e.what() quotes the input: only the position is kept.
    std::size_t byte = e.byte > texto.size() ? 0 : e.byte;
    return std::unexpected(FalloParseo{texto.empty() ? "empty input" : "syntax error", byte});
  } catch (const nlohmann::json::out_of_range&) {
    return std::unexpected(FalloParseo{"number out of range", 0});
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(FalloParseo{"invalid JSON", 0});
  }
}

}  // namespace sabro_config::detail
