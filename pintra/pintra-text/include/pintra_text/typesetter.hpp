// The typesetter: a font collection with the built-in fonts, plain and rich text layout, and a
// two-generation cache of laid-out plain texts. Plus the per-thread label width.
//
// A `Typesetter` is used by one thread at a time; a re-entrant use (from a callback running
// inside one of its calls) stops the program. Layouts it returns are independent values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pintra_text/fonts.hpp"
#include "pintra_text/layout.hpp"

namespace pintra_text {

// Every input of a plain layout. Strings are borrowed for the call only.
struct LayoutParams {
    float size = 16.0F;
    std::optional<float> max_width;       // none: lines break only at explicit line breaks
    std::uint8_t align = 0;               // 0 start, 1 centre, 2 end, 3 justified
    float line_height = 1.2F;             // factor of the size
    bool italic = false;
    std::optional<std::string_view> family;  // comma-separated family list
    float weight = 400.0F;
    bool underline = false;
    bool strikethrough = false;
    float letter_spacing = 0.0F;
    float word_spacing = 0.0F;
    bool break_anywhere = false;          // a word too long for the line may break anywhere
    std::string_view features;            // font-feature settings, e.g. "\"tnum\", \"liga\" 0"
    std::string_view variations;          // font-variation settings, e.g. "\"wght\" 600"
    float width = 100.0F;                 // font width in percent
};

// One styled byte range of a rich text; absent fields inherit the text's defaults.
struct TextSpan {
    struct Range {
        std::uint64_t start = 0, end = 0;
    } range;
    enum class Slant : std::uint8_t { Upright, Italic };
    std::optional<std::string> family;
    std::optional<float> size;
    std::optional<float> weight;
    std::optional<Slant> italic;
    std::optional<Color> color;
    std::optional<bool> underline;
    std::optional<bool> strikethrough;
};

// A coloured byte range of `layout_runs`.
struct ColorRange {
    std::size_t start = 0, end = 0;
    Color color;
};

// The key of the shape cache: every input of `layout_inner`, owned. Floats compare by bit
// pattern (0.0 and -0.0 are different keys).
struct ShapeKey {
    std::string text, features, variations;
    std::optional<std::string> family;
    std::optional<float> max_width;
    float size = 0, line_height = 0, weight = 0, letter_spacing = 0, word_spacing = 0, width = 0;
    bool italic = false, underline = false, strikethrough = false, break_anywhere = false;
    std::uint8_t align = 0;

    static ShapeKey from(std::string_view text, const LayoutParams& p);
};

// The borrowed form of a key, for lookups that allocate nothing.
struct ShapeKeyView {
    std::string_view text;
    const LayoutParams* p;
};

struct ShapeKeyHash {
    using is_transparent = void;
    std::size_t operator()(const ShapeKey& k) const;
    std::size_t operator()(const ShapeKeyView& k) const;
};
struct ShapeKeyEq {
    using is_transparent = void;
    bool operator()(const ShapeKey& a, const ShapeKey& b) const;
    bool operator()(const ShapeKeyView& a, const ShapeKey& b) const;
    bool operator()(const ShapeKey& a, const ShapeKeyView& b) const { return (*this)(b, a); }
};

// Two generations of laid-out plain texts. `actual` turns into `anterior` (dropping the old
// `anterior`) when a new entry arrives and `actual` holds `limite` or more entries; an entry
// found in `anterior` moves back into `actual` without that check.
class ShapeCache {
public:
    explicit ShapeCache(std::uint64_t limite = 512) : limite_(limite) {}

    // Looks the key up in `actual`, then in `anterior` (moving a found entry up); null on miss.
    // The pointer is valid until the next non-const call.
    const Layout* find(const ShapeKeyView& k);
    // Inserts a new entry, rotating first when `actual` is full.
    void insert(ShapeKey k, Layout l);
    // Inserts a new entry into `actual` without the rotation check (trial layouts of a clamp).
    void insert_without_rotation(ShapeKey k, Layout l);
    void clear();

    std::size_t actual_len() const { return actual_.size(); }
    std::size_t anterior_len() const { return anterior_.size(); }
    bool in_actual(const ShapeKeyView& k) const { return actual_.find(k) != actual_.end(); }
    bool in_anterior(const ShapeKeyView& k) const { return anterior_.find(k) != anterior_.end(); }
    std::uint64_t limite() const { return limite_; }
    // Counters since creation: lookups answered from either generation, and misses.
    std::uint64_t hits() const { return hits_; }
    std::uint64_t misses() const { return misses_; }

private:
    using Map = std::unordered_map<ShapeKey, Layout, ShapeKeyHash, ShapeKeyEq>;
    Map actual_, anterior_;
    std::uint64_t limite_;
    std::uint64_t hits_ = 0, misses_ = 0;
};

class Typesetter {
public:
    // The system's fonts (fontconfig) plus the three built-in fonts: Inter first in the
    // sans-serif list, DejaVu Sans as fallback of the common script "Zyyy", Liberation Mono by
    // name. Scans the system's fonts: costly, once per window or measuring thread.
    Typesetter();
    // For tests and golden images: the built-in fonts alone, set up the same way, so results do
    // not depend on the machine's fonts.
    static Typesetter embedded_only();
    ~Typesetter();
    Typesetter(Typesetter&&) noexcept;
    Typesetter& operator=(Typesetter&&) noexcept;

    // Plain layout, cached by its full input.
    Layout layout_inner(std::string_view text, const LayoutParams& p);
    // The same without font features, variations and width (empty, empty, 100).
    Layout layout(std::string_view text, const LayoutParams& p);
    // At most `max_lines` lines (none or 0 = no limit): the longest prefix that fits, cut at the
    // end of the last line, or, when `ellipsis`, on a grapheme boundary with "…" appended (each
    // trial shaped whole, so what stays keeps its shaping). With `ellipsis` and a maximum width,
    // a line wider than it (a word with nowhere to break) also ends the text there: the longest
    // prefix cut on a grapheme boundary whose lines, "…" included, are none wider than the
    // maximum. Without `ellipsis` such a word is left whole. The trial layouts of the ellipsis
    // search enter the cache without the rotation check, so one clamp never flushes it.
    Layout layout_clamped(std::string_view text, const LayoutParams& p, std::optional<std::uint64_t> max_lines,
                          bool ellipsis);
    // Rich text; runs carry their span's colour. Not cached. Spans with start >= end or end past
    // the text are skipped; later spans override earlier ones where they overlap.
    Layout layout_spans(std::string_view text, float size, Color default_color, float weight, float line_height,
                        bool italic, std::optional<std::string_view> family, bool underline, bool strikethrough,
                        std::span<const TextSpan> spans, std::optional<float> max_width, std::uint8_t align);
    // Coloured ranges on one line per paragraph (no wrapping). Not cached.
    Layout layout_runs(std::string_view text, float size, Color default_color, std::span<const ColorRange> runs,
                       std::uint8_t align, float line_height, float weight, bool underline, bool strikethrough,
                       std::optional<std::string_view> family);

    bool hay_familia(std::string_view name) const;
    std::vector<std::string> familias_disponibles() const;
    bool hay_fuente_de_emoji();
    // Empties the shape cache, then gives the font collection to change.
    FontCollection& font_context_mut();

    // "Liberation Mono", or "Liberation Mono, <first Nerd Font family>".
    const std::string& monospace_list() const;
    const ShapeCache& shape_cache() const;

    struct Impl;

private:
    explicit Typesetter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Width of a one-line label with the calling thread's own typesetter (created on first use):
// no maximum width, start alignment, line height 1.2, weight 400, no family. An empty text gives
// 0 without creating the typesetter. Calling it while the thread is being torn down, after its
// typesetter is gone, stops the program with a fixed message.
float text_width(std::string_view text, float size);
// Whether the calling thread's measuring typesetter exists (diagnostics and tests).
bool measure_ts_exists();
// The same with a given typesetter.
float text_width_with(Typesetter& ts, std::string_view text, float size);

// Lays out a block with `layout_inner` (weight 400, no decorations, no spacing, no features).
struct TextBlock {
    std::string_view text;
    std::optional<std::string> family;
    std::optional<float> max_width;
    Color color;
    double x = 0, y = 0;
    float size = 16.0F;
    float line_height = 1.2F;
    bool italic = false;
    std::uint8_t align = 0;
};
Layout layout_block(Typesetter& ts, const TextBlock& b);
// (width, height) of `layout_block`.
std::pair<float, float> measure(Typesetter& ts, const TextBlock& b);

// Which monospace list a set of family names gives: Nerd Font families ranked "...Nerd Font
// Mono" first, then "...Nerd Font", then the others, each group byte-wise.
std::string monospace_list_for(const std::vector<std::string>& families);

}  // namespace pintra_text
