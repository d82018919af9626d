// Typesetter: font set-up, cached plain layout, clamping, rich and coloured layouts.
//
// Sections: fatal stop and guard · set-up · plain layout · clamping · rich text · queries ·
// free functions.
#include "pintra_text/typesetter.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "motor.hpp"
#include "pintra_text/emoji.hpp"
#include "pintra_text/incrustadas.hpp"
#include "utf.hpp"

namespace pintra_text {

// ---- fatal stop and guard --------------------------------------------------------------------

namespace {
// Used for broken invariants. It aborts rather than throws, so no caller can catch the error and
// go on with an inconsistent typesetter.
[[noreturn]] void fatal(const char* msg) {
    std::fputs(msg, stderr);
    std::fputc('\n', stderr);
    std::abort();
}
}  // namespace

// All state behind a Typesetter. The helpers below take an Impl directly, so one public method can
// do several layouts under a single Guard.
struct Typesetter::Impl {
    FontCollection fonts;
    detail::Motor motor;
    // The limit applies to the newer generation: a rotating insert that finds 512 entries there
    // first moves them to the older one.
    ShapeCache cache{512};
    std::string mono;
    bool busy = false;
};

namespace {
// Marks the typesetter busy for one call; a nested call is a broken invariant.
class Guard {
public:
    // Each layout method takes one Guard at its entry. A method already holding it must call
    // cached() or the engine, not another public layout method, or the process stops here.
    explicit Guard(Typesetter::Impl& i) : i_(i) {
        if (i_.busy) fatal("pintra_text::Typesetter: uso reentrante del typesetter");
        i_.busy = true;
    }
    // Runs on every way out, exceptions included, so a layout that throws does not leave the
    // typesetter marked busy.
    ~Guard() { i_.busy = false; }
    // A copy would clear `busy` when it died, while the first guard was still in force.
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    Typesetter::Impl& i_;
};

// ---- set-up ----------------------------------------------------------------------------------

int nerd_rank(const std::string& n) {
    auto ends = [&](std::string_view suf) { return n.size() >= suf.size() && n.ends_with(suf); };
    if (ends("Nerd Font Mono")) return 0;
    if (ends("Nerd Font")) return 1;
    return 2;
}

// Adds the embedded faces to whatever collection it is handed, so both kinds of typesetter share
// this path. The monospace list comes last because it is built from the family names registered by
// then.
std::unique_ptr<Typesetter::Impl> set_up(FontCollection fonts) {
    auto impl = std::make_unique<Typesetter::Impl>();
    impl->fonts = std::move(fonts);
    FontCollection& fc = impl->fonts;
    // The embedded family goes in front of the existing sans-serif list, which stays behind it as
    // fallback. If registration yields no family, the list is left as it was.
    if (auto fam = fc.register_static(incrustadas::inter_regular())) {
        std::vector<std::string> sans{*fam};
        for (const std::string& f : fc.generic(Generic::SansSerif)) sans.push_back(f);
        fc.set_generic(Generic::SansSerif, std::move(sans));
    }
    // "Zyyy" is the ISO 15924 code for the Common script. Here the embedded family is appended, so
    // fallbacks already present are tried before it.
    if (auto fam = fc.register_static(incrustadas::dejavu_sans())) {
        std::vector<std::string> common = fc.script_fallback("Zyyy");
        common.push_back(*fam);
        fc.set_script_fallback("Zyyy", std::move(common));
    }
    // The returned name is not needed, as monospace_list_for spells this family out literally.
    fc.register_static(incrustadas::liberation_mono());
    impl->mono = monospace_list_for(fc.family_names());
    return impl;
}
}  // namespace

// At most one Nerd Font follows Liberation Mono. From "B Nerd Font", "A Nerd Font Mono" and "C
// Nerd Font Propo", ranked 1, 0 and 2, the result is "Liberation Mono, A Nerd Font Mono".
std::string monospace_list_for(const std::vector<std::string>& families) {
    std::vector<std::string> nerd;
    for (const std::string& f : families)
        if (f.find("Nerd Font") != std::string::npos) nerd.push_back(f);
    std::sort(nerd.begin(), nerd.end(), [](const std::string& a, const std::string& b) {
        int ra = nerd_rank(a), rb = nerd_rank(b);
        // Ties go by name, so the choice does not depend on the order in which the families were
        // listed.
        return ra != rb ? ra < rb : a < b;
    });
    if (nerd.empty()) return "Liberation Mono";
    return "Liberation Mono, " + nerd.front();
}

Typesetter::Typesetter() : impl_(set_up(FontCollection::with_system_fonts())) {}
Typesetter::Typesetter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Typesetter Typesetter::embedded_only() { return Typesetter(set_up(FontCollection())); }
// Defaulted here and not in the header because destroying the Impl needs its complete type.
Typesetter::~Typesetter() = default;
// A moved-from typesetter has no Impl left: it may be destroyed or assigned to, but its other
// methods would dereference null.
Typesetter::Typesetter(Typesetter&&) noexcept = default;
Typesetter& Typesetter::operator=(Typesetter&&) noexcept = default;

// ---- plain layout ----------------------------------------------------------------------------

namespace {

// The family list of a style; exactly "Liberation Mono" means the monospace list.
std::vector<std::string> families_for(std::optional<std::string_view> family, const std::string& mono) {
    if (!family) return {};
    // The match is on the whole string: "Liberation Mono" alone is swapped for `mono`, while
    // "Liberation Mono, Inter" is parsed as written.
    return detail::parse_family_list(*family == "Liberation Mono" ? std::string_view(mono) : *family);
}

detail::Style plain_style(const LayoutParams& p, const std::string& mono) {
    detail::Style st;
    st.size = p.size;
    st.line_height = p.line_height;
    st.weight = p.weight;
    st.italic = p.italic;
    st.families = families_for(p.family, mono);
    st.underline = p.underline;
    st.strikethrough = p.strikethrough;
    st.letter_spacing = p.letter_spacing;
    st.word_spacing = p.word_spacing;
    st.features = detail::normalise_settings(p.features);
    st.variations = detail::normalise_settings(p.variations);
    // Widths within 0.01 of 100 become exactly 100, so 100.005 counts as normal width while 99.9
    // is kept.
    st.width = std::fabs(p.width - 100.0F) > 0.01F ? p.width : 100.0F;
    return st;
}

// Plain text needs one style only, so no per-byte style table is set. The request points at the
// local `styles` and must not be used after this call.
Layout lay_plain(Typesetter::Impl& impl, std::string_view text, const LayoutParams& p) {
    std::vector<detail::Style> styles{plain_style(p, impl.mono)};
    detail::Request r;
    r.text = text;
    r.styles = &styles;
    r.max_width = p.max_width;
    r.align = p.align;
    r.break_anywhere = p.break_anywhere;
    return impl.motor.layout(impl.fonts, r);
}

// Rotating is for layouts a caller asked for. WithoutRotation is for the trial layouts of
// clamping, which must not push useful entries into the older generation.
enum class Insert { Rotating, WithoutRotation };

// Cached plain layout.
Layout cached(Typesetter::Impl& impl, std::string_view text, const LayoutParams& p, Insert how) {
    // The view borrows the text and parameters, so a hit builds no owning key; ShapeKey::from runs
    // only after a miss.
    ShapeKeyView view{text, &p};
    if (const Layout* hit = impl.cache.find(view)) return *hit;
    Layout l = lay_plain(impl, text, p);
    if (how == Insert::Rotating) impl.cache.insert(ShapeKey::from(text, p), l);
    else impl.cache.insert_without_rotation(ShapeKey::from(text, p), l);
    return l;
}

}  // namespace

// Honours every field of `p`, unlike layout(), which resets three of them first.
Layout Typesetter::layout_inner(std::string_view text, const LayoutParams& p) {
    Guard g(*impl_);
    return cached(*impl_, text, p, Insert::Rotating);
}

// Features, variations and width are put back to neutral values, so they have no effect through
// this entry. No Guard is taken here: layout_inner takes it, and a second one would abort.
Layout Typesetter::layout(std::string_view text, const LayoutParams& p) {
    LayoutParams q = p;
    q.features = {};
    q.variations = {};
    q.width = 100.0F;
    return layout_inner(text, q);
}

// ---- clamping --------------------------------------------------------------------------------

namespace {
// Works backwards by whole characters, since white space may take several bytes. For the bytes 61
// C2 A0 20 it drops the space, steps from A0 back to C2, drops the no-break space and leaves "a".
std::string_view trim_end_ws(std::string_view s) {
    while (!s.empty()) {
        std::size_t b = s.size() - 1;
        while (b > 0 && !detail::is_char_boundary(s, b)) --b;
        // next_char advances its index, so it gets a copy; `b` must still mark where the character
        // starts.
        std::size_t i = b;
        if (!detail::is_white_space(detail::next_char(s, i))) break;
        s = s.substr(0, b);
    }
    return s;
}
// Index of the first of the first `lines` lines wider than `max_width`, if any.
std::optional<std::size_t> first_overflow(const Layout& l, std::size_t lines, float max_width) {
    for (std::size_t i = 0; i < std::min(lines, l.lines().size()); ++i)
        if (l.lines()[i].width > max_width) return i;
    return std::nullopt;
}
}  // namespace

// Lays out the whole text first and returns that layout if nothing has to go. Otherwise it finds
// the last line to keep, cuts the text at that line's end, and lays out the shortened text, with
// or without "…". A `max_lines` that is absent or 0 means no limit.
Layout Typesetter::layout_clamped(std::string_view text, const LayoutParams& p, std::optional<std::uint64_t> max_lines,
                                  bool ellipsis) {
    // Held for the whole method, which is why the layouts below go through cached() and not
    // layout_inner.
    Guard g(*impl_);
    Layout full = cached(*impl_, text, p, Insert::Rotating);
    const bool limited = max_lines && *max_lines != 0;
    const std::size_t n = full.lines().size();
    std::size_t keep = limited ? static_cast<std::size_t>(std::min<std::uint64_t>(*max_lines, n)) : n;
    // A word wider than the box has nowhere to break: with an ellipsis asked for, the text
    // ends on the first line it overflows, like a text with too many lines.
    std::optional<std::size_t> wide;
    if (ellipsis && p.max_width) wide = first_overflow(full, keep, *p.max_width);
    // With a limit of 3 and an overflow on line index 1, `keep` drops to 2 and the third line goes
    // too.
    if (wide) keep = *wide + 1;
    // `wide` is tested as well because an overflowing last line gives keep == n and still needs
    // cutting. An empty layout returns here too, so `keep - 1` below cannot wrap.
    if (!wide && keep == n) return full;
    std::size_t cut = std::min(full.lines()[keep - 1].end, text.size());
    while (cut > 0 && !detail::is_char_boundary(text, cut)) --cut;
    // Trailing white space is removed before the new layout, so the result's text ends on the last
    // visible character.
    if (!ellipsis) return cached(*impl_, trim_end_ws(text.substr(0, cut)), p, Insert::Rotating);

    // The longest prefix ending on a grapheme boundary whose text plus "…" keeps to `keep`
    // lines none wider than the box, found by bisection over the boundaries (each trial is
    // shaped whole, so what stays keeps its kerning and ligatures).
    std::vector<std::size_t> ends{0};
    for (const Grapheme& gr : grapheme_clusters(text.substr(0, cut))) ends.push_back(gr.end);
    std::string attempt;
    auto trial = [&](std::size_t i) {
        // Trimming comes before the ellipsis, so "uno dos " is tried as "uno dos…". Neighbouring
        // boundaries that differ only in white space thus give the same text and share a cache
        // entry.
        attempt.assign(trim_end_ws(text.substr(0, ends[i])));
        attempt += "\u2026";
        return cached(*impl_, attempt, p, Insert::WithoutRotation);
    };
    auto fits = [&](const Layout& l) {
        return l.lines().size() <= keep && !(p.max_width && first_overflow(l, keep, *p.max_width));
    };
    std::size_t lo = 0, hi = ends.size();  // ends[lo] fits (or is 0); ends[hi] does not (or is past the end)
    // The bisection takes it that if a prefix fits, shorter ones do too. With 6 clusters `ends`
    // has 7 entries: lo 0, hi 7 tries 3; if that fits it tries 5; if that fails it tries 4, and a
    // fit leaves lo at 4.
    while (hi - lo > 1) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (fits(trial(mid))) lo = mid;
        else hi = mid;
    }
    // For lo > 0 this text was already tried, so the cache can answer. With lo at 0 the lone "…"
    // is returned even if it does not fit.
    return trial(lo);
}

// ---- rich text -------------------------------------------------------------------------------

namespace {
// Compares just the fields that layout_spans and layout_runs set. If either starts to vary another
// one, such as letter spacing, it must be added here, or intern would merge styles that differ.
bool same_style(const detail::Style& a, const detail::Style& b) {
    return a.families == b.families && a.size == b.size && a.line_height == b.line_height && a.weight == b.weight &&
           a.italic == b.italic && a.underline == b.underline && a.strikethrough == b.strikethrough &&
           a.brush == b.brush;
}

// Returns the index of an equal style or appends a new one. Callers seed the list with the base
// style, so spans that change nothing get index 0.
std::uint32_t intern(std::vector<detail::Style>& styles, const detail::Style& st) {
    for (std::size_t i = 0; i < styles.size(); ++i)
        if (same_style(styles[i], st)) return static_cast<std::uint32_t>(i);
    styles.push_back(st);
    return static_cast<std::uint32_t>(styles.size() - 1);
}
}  // namespace

// Spans may overlap, so the text is split at every span edge and each piece gets its own merged
// style. The result is not cached.
Layout Typesetter::layout_spans(std::string_view text, float size, Color default_color, float weight,
                                float line_height, bool italic, std::optional<std::string_view> family,
                                bool underline, bool strikethrough, std::span<const TextSpan> spans,
                                std::optional<float> max_width, std::uint8_t align) {
    Guard g(*impl_);
    detail::Style base;
    base.size = size;
    base.line_height = line_height;
    base.weight = weight;
    base.italic = italic;
    base.families = families_for(family, impl_->mono);
    base.brush.color = default_color;
    base.underline = underline;
    base.strikethrough = strikethrough;
    std::vector<detail::Style> styles{base};
    std::vector<std::size_t> cuts{0, text.size()};
    std::vector<const TextSpan*> valid;
    for (const TextSpan& s : spans) {
        // Empty, reversed or out-of-range spans are ignored whole, not clipped to the text.
        if (s.range.start >= s.range.end || s.range.end > text.size()) continue;
        valid.push_back(&s);
        cuts.push_back(static_cast<std::size_t>(s.range.start));
        cuts.push_back(static_cast<std::size_t>(s.range.end));
    }
    std::sort(cuts.begin(), cuts.end());
    // Spans [2,6) and [4,8) over 10 bytes give the cuts 0, 2, 4, 6, 8, 10. Empty text leaves the
    // single cut 0, and the loop below does not run.
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    // Index 0 is the base style, so bytes no span touches need no further work.
    std::vector<std::uint32_t> style_of(text.size(), 0);
    for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
        std::size_t a = cuts[c], b = cuts[c + 1];
        detail::Style st = base;
        bool touched = false;
        for (const TextSpan* s : valid) {
            // No span can cover a piece partly, as its edges are cuts themselves; this skips the
            // spans lying outside.
            if (s->range.start > a || s->range.end < b) continue;
            touched = true;
            // Only the fields a span sets are changed, in span order: where two overlap, the later
            // one wins for a field both set, and the others add up.
            if (s->size) st.size = *s->size;
            if (s->weight) st.weight = *s->weight;
            if (s->italic) st.italic = *s->italic == TextSpan::Slant::Italic;
            if (s->family) st.families = detail::parse_family_list(*s->family);
            if (s->color) st.brush.color = *s->color;
            if (s->underline) st.underline = *s->underline;
            if (s->strikethrough) st.strikethrough = *s->strikethrough;
        }
        if (!touched) continue;
        std::uint32_t idx = intern(styles, st);
        std::fill(style_of.begin() + static_cast<std::ptrdiff_t>(a), style_of.begin() + static_cast<std::ptrdiff_t>(b), idx);
    }
    detail::Request r;
    r.text = text;
    r.styles = &styles;
    r.style_of_byte = &style_of;
    r.max_width = max_width;
    r.align = align;
    return impl_->motor.layout(impl_->fonts, r);
}

// Every run starts from the base and changes the colour alone, so no splitting is needed:
// overlapping runs simply overwrite. With [0,5) and then [3,8), bytes 3 and 4 take the second
// colour.
Layout Typesetter::layout_runs(std::string_view text, float size, Color default_color, std::span<const ColorRange> runs,
                               std::uint8_t align, float line_height, float weight, bool underline,
                               bool strikethrough, std::optional<std::string_view> family) {
    Guard g(*impl_);
    detail::Style base;
    base.families = families_for(family, impl_->mono);
    base.size = size;
    base.line_height = line_height;
    base.weight = weight;
    base.brush.color = default_color;
    base.underline = underline;
    base.strikethrough = strikethrough;
    std::vector<detail::Style> styles{base};
    std::vector<std::uint32_t> style_of(text.size(), 0);
    for (const ColorRange& c : runs) {
        if (c.start >= c.end || c.end > text.size()) continue;
        detail::Style st = base;
        st.brush.color = c.color;
        std::uint32_t idx = intern(styles, st);
        std::fill(style_of.begin() + static_cast<std::ptrdiff_t>(c.start),
                  style_of.begin() + static_cast<std::ptrdiff_t>(c.end), idx);
    }
    detail::Request r;
    r.text = text;
    r.styles = &styles;
    r.style_of_byte = &style_of;
    r.align = align;
    return impl_->motor.layout(impl_->fonts, r);
}

// ---- queries ---------------------------------------------------------------------------------

bool Typesetter::hay_familia(std::string_view name) const { return impl_->fonts.has_family(name); }
std::vector<std::string> Typesetter::familias_disponibles() const { return impl_->fonts.family_names(); }
// A family listed as emoji is not enough; one of them must yield a face.
bool Typesetter::hay_fuente_de_emoji() {
    for (const std::string& f : impl_->fonts.generic(Generic::Emoji))
        if (impl_->fonts.face(f, FaceStyle{})) return true;
    return false;
}
// Cached layouts were shaped with the fonts as they stood, so they are dropped before the
// collection is handed out. Call this again before each later change instead of keeping the
// reference, because the clearing happens only here.
FontCollection& Typesetter::font_context_mut() {
    impl_->cache.clear();
    return impl_->fonts;
}
const std::string& Typesetter::monospace_list() const { return impl_->mono; }
const ShapeCache& Typesetter::shape_cache() const { return impl_->cache; }

// ---- free functions --------------------------------------------------------------------------

namespace {
// The thread's measuring typesetter. The state byte has no destructor, so it stays readable
// for the thread's whole life, also while thread-local objects are being destroyed.
enum : unsigned char { kSinCrear = 0, kVivo = 1, kDestruido = 2 };
thread_local unsigned char tl_estado = kSinCrear;
struct Holder {
    std::unique_ptr<Typesetter> ts;
    ~Holder() {
        // Set before the typesetter goes, so a measurement made during its destruction stops in
        // measure_ts and does not reach a half-destroyed object.
        tl_estado = kDestruido;
        ts.reset();
    }
};
thread_local Holder tl_holder;

Typesetter& measure_ts() {
    if (tl_estado == kDestruido)
        fatal("pintra_text::text_width: el typesetter del hilo ya fue destruido (uso durante el cierre del hilo)");
    if (tl_estado == kSinCrear) {
        tl_holder.ts = std::make_unique<Typesetter>();
        // Marked alive only after construction succeeded; if the constructor throws, the next call
        // tries again.
        tl_estado = kVivo;
    }
    return *tl_holder.ts;
}
}  // namespace

// Reads the state byte alone, so asking neither creates the typesetter nor touches the holder.
bool measure_ts_exists() { return tl_estado == kVivo; }

float text_width(std::string_view text, float size) {
    // Tested before measure_ts(), so empty text creates no typesetter and gives 0 even during
    // thread shutdown.
    if (text.empty()) return 0.0F;
    return text_width_with(measure_ts(), text, size);
}

float text_width_with(Typesetter& ts, std::string_view text, float size) {
    if (text.empty()) return 0.0F;
    LayoutParams p;
    p.size = size;
    // Goes through the cache, and through the Guard, so it cannot be called while `ts` is laying
    // out.
    return ts.layout_inner(text, p).width();
}

Layout layout_block(Typesetter& ts, const TextBlock& b) {
    LayoutParams p;
    p.size = b.size;
    p.max_width = b.max_width;
    p.align = b.align;
    p.line_height = b.line_height;
    p.italic = b.italic;
    // `p` only views the block's string, which outlives this call.
    if (b.family) p.family = std::string_view(*b.family);
    return ts.layout_inner(b.text, p);
}

// One layout supplies both numbers, and a later layout_block of the same block can be served from
// the cache.
std::pair<float, float> measure(Typesetter& ts, const TextBlock& b) {
    Layout l = layout_block(ts, b);
    return {l.width(), l.height()};
}

}  // namespace pintra_text
