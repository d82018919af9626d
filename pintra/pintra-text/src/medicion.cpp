/*
 * Measures a text node: it turns the width constraints into a wrapping limit, has the Typesetter
 * lay the text out, and returns width, height and first baseline. Without wrapping, or for max
 * content, there is no limit and the full width is reported; otherwise it is the width of the
 * wrapped layout. The available height plays no part.
 */
#include "pintra_text/medicion.hpp"

namespace pintra_text {

MeasuredSize measure_text_node(Typesetter& ts, const TextMeasure& m, KnownDimensions known,
                               AvailableSpace available_width, AvailableSpace /*available_height*/) {
    std::optional<float> max_width;
    bool full = false;
    if (m.no_wrap) {
        full = true;
    } else if (known.width) {
        // A known width of 100 wraps at 101, so a line slightly wider than the box stays whole.
        max_width = *known.width + 1.0F;
    } else {
        switch (available_width.kind) {
            case AvailableSpace::Kind::Definite: max_width = available_width.value; break;
            case AvailableSpace::Kind::MinContent: max_width = 0.0F; break;
            case AvailableSpace::Kind::MaxContent: full = true; break;
        }
    }
    std::optional<std::string_view> family;
    if (m.family) family = std::string_view(*m.family);
    Layout l;
    if (m.spans && !m.spans->empty()) {
        // The colour has no effect on the result, since only sizes leave this function.
        l = ts.layout_spans(m.content, m.size, Color{0, 0, 0, 1}, m.weight, m.line_height, m.italic, family,
                            m.underline, m.strikethrough, *m.spans, max_width, m.align);
    } else {
        LayoutParams p;
        p.size = m.size;
        p.max_width = max_width;
        p.align = m.align;
        p.line_height = m.line_height;
        p.italic = m.italic;
        p.family = family;
        p.weight = m.weight;
        p.underline = m.underline;
        p.strikethrough = m.strikethrough;
        p.letter_spacing = m.letter_spacing;
        p.word_spacing = m.word_spacing;
        p.break_anywhere = m.break_anywhere;
        p.features = m.features;
        p.variations = m.variations;
        p.width = m.width;
        l = ts.layout_clamped(m.content, p, m.max_lines, m.ellipsis);
    }
    std::optional<float> baseline;
    // A layout without lines has no first baseline, so the value stays empty.
    if (!l.lines().empty()) baseline = l.lines().front().baseline;
    return {full ? l.full_width() : l.width(), l.height(), baseline};
}

}  // namespace pintra_text
