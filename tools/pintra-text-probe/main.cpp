// pintra-text-probe [--embedded-only] [--size S] [--max-width W] [--family F] [--align A] TEXT
// Lays TEXT out and prints its width, full width, line count and each line with its byte range.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "pintra_text/typesetter.hpp"

namespace {
int uso() {
    std::fputs("uso: pintra-text-probe [--embedded-only] [--size S] [--max-width W] [--family F] [--align A] TEXTO\n",
               stderr);
    return 2;
}
// The whole word must be a number: end == s means nothing was read (an empty word or "abc"), and a
// character left over, as in "12px", fails the second test. out is overwritten even on failure, so
// use it only after true.
bool numero(const char* s, float& out) {
    char* end = nullptr;
    out = std::strtof(s, &end);
    return end != s && *end == '\0';
}
}  // namespace

int main(int argc, char** argv) {
    bool embedded = false;
    pintra_text::LayoutParams p;
    p.size = 14.0F;
    std::optional<std::string> family;
    std::optional<std::string> text;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        float v = 0;
        if (a == "--embedded-only") {
            embedded = true;
        } else if (a == "--size" && i + 1 < argc) {
            // A size of 0 is refused, while --max-width below accepts 0.
            if (!numero(argv[++i], v) || v <= 0) return uso();
            p.size = v;
        } else if (a == "--max-width" && i + 1 < argc) {
            if (!numero(argv[++i], v) || v < 0) return uso();
            p.max_width = v;
        } else if (a == "--align" && i + 1 < argc) {
            if (!numero(argv[++i], v) || v < 0 || v > 3) return uso();
            // The cast drops any fraction: "2.7" passes the range test and becomes 2.
            p.align = static_cast<std::uint8_t>(v);
        } else if (a == "--family" && i + 1 < argc) {
            family = argv[++i];
        } else if (!text && !a.starts_with("--")) {
            text = std::string(a);
        } else {
            return uso();
        }
    }
    if (!text) return uso();
    // p receives a view of family's characters, so family lives in main's scope and is not changed
    // after this point.
    if (family) p.family = std::string_view(*family);
    pintra_text::Typesetter ts = embedded ? pintra_text::Typesetter::embedded_only() : pintra_text::Typesetter();
    pintra_text::Layout l = ts.layout_inner(*text, p);
    std::printf("width %.3f\nfull width %.3f\nheight %.3f\nlines %zu\n", l.width(), l.full_width(), l.height(),
                l.lines().size());
    for (std::size_t i = 0; i < l.lines().size(); ++i) {
        const auto& line = l.lines()[i];
        std::string_view s(l.text());
        // start and end are byte offsets into the laid-out text with end excluded: [6, 11) takes 5
        // bytes from offset 6.
        s = s.substr(line.start, line.end - line.start);
        std::string fonts;
        // One name is listed for each run, so a family can appear more than once in a line; a run
        // without a font shows as "?".
        for (const auto& r : line.runs) {
            if (!fonts.empty()) fonts += ", ";
            fonts += r.font ? r.font->family() : std::string("?");
        }
        // The slice is not null-terminated, so its length is passed as the precision of %.*s;
        // without it the print would run on into the following lines.
        std::printf("line %zu [%zu, %zu) x %.3f width %.3f full %.3f \"%.*s\" fonts: %s\n", i, line.start, line.end,
                    line.x, line.width, line.full_width, static_cast<int>(s.size()), s.data(), fonts.c_str());
    }
    return 0;
}
