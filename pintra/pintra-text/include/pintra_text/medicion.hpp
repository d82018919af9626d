// Text measurement for the layout engine's measure callback, on plain values so that the view
// tree and the layout engine can wire it in: the caller copies a text view's style into a
// `TextMeasure`, passes the known dimensions and the available space the engine offers, and
// gets the content size back. Runs on the caller's thread with the caller's typesetter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pintra_text/typesetter.hpp"

namespace pintra_text {

// The measuring copy of a text view's style (no colour, no coloured runs).
struct TextMeasure {
    std::optional<std::uint64_t> max_lines;
    bool ellipsis = false;
    std::string content;
    std::string features, variations;
    std::optional<std::string> family;
    std::optional<std::vector<TextSpan>> spans;
    float size = 16.0F, line_height = 1.2F, weight = 400.0F;
    float letter_spacing = 0.0F, word_spacing = 0.0F, width = 100.0F;
    bool italic = false, underline = false, strikethrough = false, no_wrap = false, break_anywhere = false;
    std::uint8_t align = 1;
};

// Space offered along one axis.
struct AvailableSpace {
    enum class Kind : std::uint8_t { Definite, MinContent, MaxContent };
    Kind kind = Kind::MaxContent;
    float value = 0.0F;  // for Definite
    static AvailableSpace definite(float v) { return {Kind::Definite, v}; }
    static AvailableSpace min_content() { return {Kind::MinContent, 0.0F}; }
    static AvailableSpace max_content() { return {Kind::MaxContent, 0.0F}; }
};

struct KnownDimensions {
    std::optional<float> width, height;
};

struct MeasuredSize {
    float width = 0.0F, height = 0.0F;
    // The first line's baseline below the layout's top (its ascent, with the line's
    // leading above it); absent for a layout without lines.
    std::optional<float> first_baseline;
};

// Content size of a text node:
// - no_wrap: no maximum width, reports the full width (trailing spaces included);
// - else a known width w: maximum width w + 1, reports the width;
// - else by the available width: definite w -> maximum w; min-content -> maximum 0 (widest
//   word); max-content -> no maximum and the full width.
// Texts with spans are laid out as rich text (ignoring max_lines and ellipsis), others with
// `layout_clamped`. The height is the layout's; the known height is not used (the engine
// applies known dimensions itself). An empty text is one empty line: (0, line height), with
// that line's baseline.
// Never fails.
MeasuredSize measure_text_node(Typesetter& ts, const TextMeasure& m, KnownDimensions known,
                               AvailableSpace available_width, AvailableSpace available_height);

}  // namespace pintra_text
