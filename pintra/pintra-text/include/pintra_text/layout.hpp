// A laid-out text: lines with byte ranges, positioned glyph runs for painting, measures,
// grapheme clusters and bidi-aware selection geometry.
//
// `Layout` is an immutable value; copies share one body (copying is a reference-count bump),
// so a cached layout can be handed out cheaply and kept by any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pintra_text/fonts.hpp"

namespace pintra_text {

// The toolkit's colour: red, green, blue, alpha, each 0 to 1.
struct Color {
    float r = 0, g = 0, b = 0, a = 1;
    friend bool operator==(const Color&, const Color&) = default;
};

// The brush attached to each run of a coloured layout.
struct RunBrush {
    Color color;
    friend bool operator==(const RunBrush&, const RunBrush&) = default;
};

struct Glyph {
    std::uint32_t id = 0;
    float x = 0;        // pen position relative to the run's offset, offsets included
    float y = 0;        // offset from the baseline, positive = down
    float advance = 0;  // spacing included
    std::uint32_t cluster = 0;  // byte offset in the text of the cluster it belongs to
};

// A run of glyphs of one face, size, style and bidi level, in visual order.
struct GlyphRun {
    FaceRef font;
    float font_size = 0;
    std::string variations;        // applied to `font` ("wght=600"); empty = default instance
    std::vector<int> coords;       // normalised variation coordinates (2.14), for rasterisers
    float offset = 0;              // x of the run's left edge in layout coordinates
    float baseline = 0;            // y of the baseline in layout coordinates
    float advance = 0;
    std::size_t start = 0, end = 0;  // byte range of the text it shows
    std::uint8_t level = 0;        // bidi embedding level; odd = right-to-left
    RunBrush brush;
    bool underline = false, strikethrough = false;
    // The face lacks the asked weight or slant: a rasteriser should embolden the outlines or
    // skew them (by about 14 degrees); advances are the face's own either way.
    bool synthetic_bold = false, synthetic_italic = false;
    // Decoration metrics from the face in pixels at `font_size`: a decoration fills y from
    // baseline - offset to baseline - offset + size (offsets are y-up, as in the font tables).
    float underline_offset = 0, underline_size = 0;
    float strikethrough_offset = 0, strikethrough_size = 0;
    std::vector<Glyph> glyphs;
};

struct Line {
    std::size_t start = 0, end = 0;  // byte range, trailing white space and line break included
    float x = 0;                     // left edge of the line's content after alignment
    float top = 0, height = 0, baseline = 0;
    float width = 0;                 // without trailing white space
    float full_width = 0;            // with it
    bool rtl = false;                // paragraph direction
    std::vector<GlyphRun> runs;      // visual order, left to right
};

enum class EmojiPresentation : std::uint8_t { None, Default, Text, Color };

struct Grapheme {
    std::size_t start = 0, end = 0;
    EmojiPresentation emoji = EmojiPresentation::None;
};

// A caret position: a byte offset and which side of it the caret sticks to (upstream = the
// character before it; matters at line ends and direction changes).
struct Cursor {
    std::size_t index = 0;
    bool upstream = false;
    friend bool operator==(const Cursor&, const Cursor&) = default;
};

struct Rect {
    float x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// One cluster's box on its line, for hit testing and selection (logical order).
struct ClusterBox {
    std::size_t start = 0, end = 0;
    std::uint32_t line = 0;
    float x0 = 0, x1 = 0;  // left and right edges in layout coordinates
    bool rtl = false;
};

class Layout {
public:
    struct Data {
        std::string text;
        std::vector<Line> lines;
        std::vector<ClusterBox> clusters;  // logical order
        float width = 0, full_width = 0, height = 0;
        float align_width = 0;
    };

    // No text and no lines, all measures 0. (A laid-out empty text has one empty line.)
    Layout();
    explicit Layout(std::shared_ptr<const Data> data) : d_(std::move(data)) {}

    const std::string& text() const { return d_->text; }
    // Widest line without its trailing white space.
    float width() const { return d_->width; }
    // Widest line with its trailing white space.
    float full_width() const { return d_->full_width; }
    // Sum of the line heights.
    float height() const { return d_->height; }
    const std::vector<Line>& lines() const { return d_->lines; }
    const std::vector<ClusterBox>& clusters() const { return d_->clusters; }
    bool same_body(const Layout& o) const { return d_ == o.d_; }

    // Grapheme clusters of the text with their emoji presentation.
    std::vector<Grapheme> graphemes() const;

    // Caret for a point in layout coordinates (clamped to the nearest line and edge).
    Cursor hit(float x, float y) const;
    // The caret's x and its line for a cursor.
    struct Caret { float x = 0; std::uint32_t line = 0; };
    Caret caret(Cursor c) const;
    // Rectangles covering the byte range [start, end), one per visual stretch per line.
    std::vector<Rect> selection_rects(std::size_t start, std::size_t end) const;

private:
    std::shared_ptr<const Data> d_;
};

// Anchor and focus of a selection in one layout.
class Selection {
public:
    Selection() = default;
    Selection(Cursor anchor, Cursor focus) : anchor_(anchor), focus_(focus) {}
    // Collapsed selection at the caret under the point.
    static Selection from_point(const Layout& l, float x, float y);
    // Same anchor, focus moved to the caret under the point.
    Selection extend_to_point(const Layout& l, float x, float y) const;

    Cursor anchor() const { return anchor_; }
    Cursor focus() const { return focus_; }
    bool collapsed() const { return anchor_.index == focus_.index; }
    // Selected bytes [first, second), first <= second.
    std::pair<std::size_t, std::size_t> text_range() const;
    std::vector<Rect> geometry(const Layout& l) const;

private:
    Cursor anchor_, focus_;
};

}  // namespace pintra_text
