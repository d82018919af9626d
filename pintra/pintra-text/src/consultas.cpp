// Queries on a laid-out text: graphemes, caret from a point, caret geometry, selection
// rectangles. Cluster boxes are in logical order; directions come from each cluster's level.
#include <algorithm>
#include <cmath>
#include <limits>

#include "pintra_text/emoji.hpp"
#include "pintra_text/layout.hpp"

namespace pintra_text {

namespace {
// One shared body for default-made layouts: `d_` is never null in them, and `same_body` holds
// between any two.
const std::shared_ptr<const Layout::Data>& empty_data() {
    static const std::shared_ptr<const Layout::Data> kEmpty = std::make_shared<Layout::Data>();
    return kEmpty;
}
}  // namespace

Layout::Layout() : d_(empty_data()) {}

std::vector<Grapheme> Layout::graphemes() const { return grapheme_clusters(d_->text); }

namespace {
std::uint32_t line_at_y(const Layout::Data& d, float y) {
    if (d.lines.empty()) return 0;
    for (std::size_t i = 0; i < d.lines.size(); ++i)
        if (y < d.lines[i].top + d.lines[i].height) return static_cast<std::uint32_t>(i);
    return static_cast<std::uint32_t>(d.lines.size() - 1);
}

// The index where a line's text ends for caret purposes: before its line-break characters.
std::size_t caret_end(const Layout::Data& d, const Line& l) {
    std::size_t e = l.end;
    while (e > l.start && (d.text[e - 1] == '\n' || d.text[e - 1] == '\r')) --e;
    // `e == l.end` means no newline or carriage return was removed. The three bytes tested are the
    // UTF-8 forms of U+2028 and U+2029, which must be dropped whole.
    if (e >= l.start + 3 && e == l.end) {
        auto b = [&](std::size_t i) { return static_cast<unsigned char>(d.text[i]); };
        if (b(e - 3) == 0xE2 && b(e - 2) == 0x80 && (b(e - 1) == 0xA8 || b(e - 1) == 0xA9)) e -= 3;
    }
    return e;
}
}  // namespace

Cursor Layout::hit(float x, float y) const {
    const Data& d = *d_;
    if (d.lines.empty()) return {};
    const std::uint32_t li = line_at_y(d, y);
    const Line& line = d.lines[li];
    const ClusterBox* left = nullptr;
    const ClusterBox* right = nullptr;
    for (const ClusterBox& c : d.clusters) {
        if (c.line != li) continue;
        if (x >= c.x0 && x < c.x1) {
            bool left_half = x < (c.x0 + c.x1) / 2;
            // The leading edge of a left-to-right cluster is its left side.
            if (left_half != c.rtl) return {c.start, false};
            return {c.end, true};
        }
        // The boxes are in logical order, so with mixed directions the outermost ones must be
        // found by their edges, not by their place in the list.
        if (left == nullptr || c.x0 < left->x0) left = &c;
        if (right == nullptr || c.x1 > right->x1) right = &c;
    }
    if (left == nullptr) return {line.start, false};
    // Left of the content, a right-to-left cluster is met at its end. The clamp keeps the caret
    // before a line break: a break covering bytes 2 to 3 gives 2. Upstream ties the caret to this
    // line when the next one starts at the same index.
    if (x < left->x0) return left->rtl ? Cursor{std::min(left->end, caret_end(d, line)), true} : Cursor{left->start, false};
    return right->rtl ? Cursor{right->start, false} : Cursor{std::min(right->end, caret_end(d, line)), true};
}

Layout::Caret Layout::caret(Cursor c) const {
    const Data& d = *d_;
    if (d.lines.empty()) return {};
    // The cluster the caret belongs to: the one before it when upstream, else the one after.
    const ClusterBox* box = nullptr;
    bool after = false;  // caret sits after `box` logically
    for (const ClusterBox& b : d.clusters) {
        if (c.upstream && b.end == c.index && b.start < c.index) {
            box = &b;
            after = true;
            break;
        }
        if (!c.upstream && b.start == c.index) {
            box = &b;
            break;
        }
    }
    // No exact match: the index is inside a cluster, or is a text edge seen from its outer side,
    // such as the end of the text without upstream. An end match keeps searching, since a cluster
    // containing the index takes precedence and gives its leading edge.
    if (box == nullptr) {
        for (const ClusterBox& b : d.clusters) {
            if (b.end == c.index) {
                box = &b;
                after = true;
            } else if (b.start <= c.index && c.index < b.end) {
                box = &b;
                after = false;
                break;
            }
        }
    }
    if (box == nullptr) {
        // An empty line (or text without glyphs): its aligned start.
        for (std::size_t i = 0; i < d.lines.size(); ++i)
            if (c.index >= d.lines[i].start && c.index <= d.lines[i].end)
                return {d.lines[i].rtl ? d.lines[i].x + d.lines[i].width : d.lines[i].x, static_cast<std::uint32_t>(i)};
        const Line& last = d.lines.back();
        return {last.x, static_cast<std::uint32_t>(d.lines.size() - 1)};
    }
    // After a left-to-right cluster or before a right-to-left one is the right edge; the other two
    // cases are the left edge.
    bool at_right = after != box->rtl;
    return {at_right ? box->x1 : box->x0, box->line};
}

// A cluster touched by only part of the range is covered whole, and clusters without width add
// nothing.
std::vector<Rect> Layout::selection_rects(std::size_t start, std::size_t end) const {
    std::vector<Rect> out;
    const Data& d = *d_;
    if (start >= end) return out;
    for (std::size_t li = 0; li < d.lines.size(); ++li) {
        const Line& line = d.lines[li];
        std::vector<std::pair<float, float>> spans;
        for (const ClusterBox& c : d.clusters)
            if (c.line == li && c.start < end && c.end > start && c.x1 > c.x0) spans.emplace_back(c.x0, c.x1);
        // Left-to-right order puts touching boxes next to each other, which the merge below relies
        // on.
        std::sort(spans.begin(), spans.end());
        for (const auto& [x0, x1] : spans) {
            // Edges 0 to 10 and 10 to 18 become one rectangle 18 wide, while a gap left by a
            // direction change starts another. The tolerance absorbs float rounding; the `y` test
            // keeps different lines apart.
            if (!out.empty() && out.back().y == line.top && std::fabs(out.back().x + out.back().width - x0) < 0.01F) {
                out.back().width = x1 - out.back().x;
                continue;
            }
            out.push_back({x0, line.top, x1 - x0, line.height});
        }
    }
    return out;
}

Selection Selection::from_point(const Layout& l, float x, float y) {
    Cursor c = l.hit(x, y);
    return {c, c};
}

Selection Selection::extend_to_point(const Layout& l, float x, float y) const { return {anchor_, l.hit(x, y)}; }

// The focus may precede the anchor: anchor 9 and focus 4 give 4 to 9, the order `selection_rects`
// needs to return anything.
std::pair<std::size_t, std::size_t> Selection::text_range() const {
    return {std::min(anchor_.index, focus_.index), std::max(anchor_.index, focus_.index)};
}

std::vector<Rect> Selection::geometry(const Layout& l) const {
    auto [a, b] = text_range();
    return l.selection_rects(a, b);
}

}  // namespace pintra_text
