/*
 * Escapes tab, newline, carriage return and backslash as two-character sequences, so the result
 * holds no raw tab or line break.
 */
#include "format/linea.hpp"

namespace format {

std::string escapar_campo(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace format
