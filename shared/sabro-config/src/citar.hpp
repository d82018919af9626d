#pragma once
// Quoting of texts for one-line diagnostics and debug forms.

#include <string>
#include <string_view>

namespace sabro_config::detalle {

// Appends `s` in double quotes, with quotes, backslashes and control bytes escaped, so
// the result always stays on one line.
void citar(std::string& out, std::string_view s);

}  // namespace sabro_config::detalle
