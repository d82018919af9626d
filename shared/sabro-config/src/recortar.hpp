#pragma once
// Trimming used by the names and flags of the record.

#include <string_view>

namespace sabro_config::detail {

// `s` without leading and trailing code points of the Unicode White_Space property
// (UTF-8; malformed bytes are never white space). A view into `s`.
std::string_view recortar(std::string_view s);

}  // namespace sabro_config::detail
