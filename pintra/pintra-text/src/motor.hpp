// The layout engine under the typesetter: itemisation (bidi, script, emoji, font with
// per-cluster fallback), shaping with HarfBuzz, ICU line breaking, line assembly and alignment.
// One `Motor` per typesetter: it keeps reusable ICU and HarfBuzz scratch objects, so it is used
// by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pintra_text/fonts.hpp"
#include "pintra_text/layout.hpp"

namespace pintra_text::detail {

struct Style {
    std::vector<std::string> families;  // empty = the sans-serif generic family
    float size = 16.0F;
    float line_height = 1.2F;  // factor of the size
    float weight = 400.0F;
    bool italic = false;
    bool underline = false;
    bool strikethrough = false;
    float letter_spacing = 0.0F;
    float word_spacing = 0.0F;
    float width = 100.0F;  // percent
    std::string features;   // normalised "tag=value,..." (see normalise_settings)
    std::string variations; // normalised "tag=value,..."
    RunBrush brush;
};

struct Request {
    std::string_view text;
    const std::vector<Style>* styles = nullptr;  // at least one; style 0 is the default
    // Style index per byte of `text`; null = style 0 everywhere.
    const std::vector<std::uint32_t>* style_of_byte = nullptr;
    std::optional<float> max_width;  // none = break only at explicit line breaks
    std::uint8_t align = 0;
    bool break_anywhere = false;
};

// Splits a family list at commas, trims blanks and quotes; empty names are dropped.
std::vector<std::string> parse_family_list(std::string_view list);
// Turns a CSS-like setting list ("\"liga\" 0, \"tnum\"" or "wght=600") into "tag=value,...".
std::string normalise_settings(std::string_view settings);

class Motor {
public:
    Motor();
    ~Motor();
    Motor(const Motor&) = delete;
    Motor& operator=(const Motor&) = delete;

    Layout layout(FontCollection& fonts, const Request& r);

    struct Scratch;

private:
    std::unique_ptr<Scratch> s_;
};

}  // namespace pintra_text::detail
