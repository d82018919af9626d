// Helpers shared by the text tests: a typesetter on the built-in fonts alone and short params.
#pragma once

#include <string>
#include <string_view>

#include "pintra_text/typesetter.hpp"

namespace pintra_text::prueba {

inline LayoutParams params(float size, std::optional<float> max_width = std::nullopt, std::uint8_t align = 0) {
    LayoutParams p;
    p.size = size;
    p.max_width = max_width;
    p.align = align;
    return p;
}

inline std::string line_text(const Layout& l, std::size_t i) {
    const Line& line = l.lines().at(i);
    return l.text().substr(line.start, line.end - line.start);
}

// Families of the runs of every line, in visual order.
inline std::vector<std::string> run_families(const Layout& l) {
    std::vector<std::string> out;
    for (const Line& line : l.lines())
        for (const GlyphRun& r : line.runs) out.push_back(r.font ? r.font->family() : "?");
    return out;
}

}  // namespace pintra_text::prueba
