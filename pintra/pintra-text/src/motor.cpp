// Layout engine.
//
// Sections: settings parsing · scratch · font choice per cluster · paragraph itemisation and
// shaping · line breaking · line assembly and alignment · entry point.
#include "motor.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include <hb-ot.h>
#include <hb.h>
#include <unicode/ubidi.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include "emoji_cluster.hpp"
#include "utf.hpp"

namespace pintra_text::detail {

// ---- settings parsing ------------------------------------------------------------------------

namespace {
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}
std::string_view unquote(std::string_view s) {
    s = trim(s);
    if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front())
        s = s.substr(1, s.size() - 2);
    return trim(s);
}
}  // namespace

std::vector<std::string> parse_family_list(std::string_view list) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos <= list.size()) {
        std::size_t comma = list.find(',', pos);
        if (comma == std::string_view::npos) comma = list.size();
        std::string_view name = unquote(list.substr(pos, comma - pos));
        if (!name.empty()) out.emplace_back(name);
        pos = comma + 1;
    }
    return out;
}

std::string normalise_settings(std::string_view settings) {
    std::string out;
    std::size_t pos = 0;
    while (pos <= settings.size()) {
        std::size_t comma = settings.find(',', pos);
        if (comma == std::string_view::npos) comma = settings.size();
        std::string_view part = trim(settings.substr(pos, comma - pos));
        pos = comma + 1;
        if (part.empty()) continue;
        std::string item;
        if (part.find('=') != std::string_view::npos || part.front() == '+' || part.front() == '-') {
            for (char c : part)
                if (c != '"' && c != '\'' && c != ' ') item.push_back(c);
        } else {
            std::string_view tag = part, value;
            if (part.front() == '"' || part.front() == '\'') {
                std::size_t close = part.find(part.front(), 1);
                if (close == std::string_view::npos) continue;
                tag = part.substr(1, close - 1);
                value = trim(part.substr(close + 1));
            } else if (std::size_t sp = part.find(' '); sp != std::string_view::npos) {
                tag = part.substr(0, sp);
                value = trim(part.substr(sp + 1));
            }
            item = std::string(tag);
            if (value == "on") item += "=1";
            else if (value == "off") item += "=0";
            else if (!value.empty()) item += "=" + std::string(value);
        }
        if (!out.empty()) out.push_back(',');
        out += item;
    }
    return out;
}

// ---- scratch ---------------------------------------------------------------------------------

struct Motor::Scratch {
    UBiDi* bidi = nullptr;
    UBreakIterator* line_brk = nullptr;
    UBreakIterator* char_brk = nullptr;
    hb_buffer_t* buf = nullptr;
    Utf16 u16;

    Scratch() {
        bidi = ubidi_open();
        UErrorCode e1 = U_ZERO_ERROR, e2 = U_ZERO_ERROR;
        line_brk = ubrk_open(UBRK_LINE, "", nullptr, 0, &e1);
        char_brk = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &e2);
        if (U_FAILURE(e1)) line_brk = nullptr;
        if (U_FAILURE(e2)) char_brk = nullptr;
        buf = hb_buffer_create();
    }
    ~Scratch() {
        if (bidi != nullptr) ubidi_close(bidi);
        if (line_brk != nullptr) ubrk_close(line_brk);
        if (char_brk != nullptr) ubrk_close(char_brk);
        hb_buffer_destroy(buf);
    }
};

Motor::Motor() : s_(std::make_unique<Scratch>()) {}
Motor::~Motor() = default;

namespace {

float quantise(float v) { return std::round(v * 64.0F) / 64.0F; }

// ---- font choice per cluster -------------------------------------------------------------------

struct StyleFaces {
    FaceStyle fs;
    std::vector<FaceRef> faces;        // from the style's family list
    std::vector<FaceRef> emoji_faces;  // from the emoji generic family
};

void expand_into(FontCollection& fonts, const std::vector<std::string>& names, FaceStyle fs,
                 std::vector<FaceRef>& out, int depth = 0) {
    for (const std::string& n : names) {
        if (auto g = generic_from_name(n)) {
            if (depth == 0) expand_into(fonts, fonts.generic(*g), fs, out, depth + 1);
            continue;
        }
        if (FaceRef f = fonts.face(n, fs); f && std::find(out.begin(), out.end(), f) == out.end())
            out.push_back(std::move(f));
    }
}

bool covers(const FontFace& f, const std::vector<char32_t>& cps) {
    for (char32_t c : cps)
        if (!is_ignorable_for_coverage(c) && !f.has_char(c)) return false;
    return true;
}

std::string script_code(UScriptCode sc) {
    const char* n = uscript_getShortName(sc);
    return n != nullptr ? std::string(n) : std::string("Zyyy");
}

bool weak_script(UScriptCode sc) { return sc == USCRIPT_COMMON || sc == USCRIPT_INHERITED || sc == USCRIPT_INVALID_CODE; }

struct FontChooser {
    FontCollection& fonts;
    std::map<std::pair<std::string, const StyleFaces*>, std::vector<FaceRef>> fallback_cache;

    const std::vector<FaceRef>& fallback(const std::string& code, const StyleFaces& sf) {
        auto key = std::make_pair(code, &sf);
        auto it = fallback_cache.find(key);
        if (it != fallback_cache.end()) return it->second;
        std::vector<FaceRef> faces;
        expand_into(fonts, fonts.script_fallback(code), sf.fs, faces);
        return fallback_cache.emplace(key, std::move(faces)).first->second;
    }

    FaceRef choose(const std::vector<char32_t>& cps, bool own_script_weak, const std::string& script,
                   const StyleFaces& sf, bool emoji, const FaceRef& prev) {
        // Emoji presentation comes from the cluster alone: a text face before it that happens
        // to hold the character does not keep it.
        if (emoji)
            for (const FaceRef& f : sf.emoji_faces)
                if (covers(*f, cps)) return f;
        if (own_script_weak && prev && covers(*prev, cps)) return prev;
        for (const FaceRef& f : sf.faces)
            if (covers(*f, cps)) return f;
        for (const FaceRef& f : fallback(script, sf))
            if (covers(*f, cps)) return f;
        if (script != "Zyyy")
            for (const FaceRef& f : fallback("Zyyy", sf))
                if (covers(*f, cps)) return f;
        for (char32_t c : cps) {
            if (is_ignorable_for_coverage(c)) continue;
            bool missing = true;
            if (!sf.faces.empty()) missing = !sf.faces.front()->has_char(c);
            if (!missing) continue;
            if (FaceRef f = fonts.match_char(c, sf.fs); f && covers(*f, cps)) return f;
            break;
        }
        if (prev && own_script_weak) return prev;
        if (!sf.faces.empty()) return sf.faces.front();
        return fonts.any_face();
    }
};

// ---- paragraph itemisation and shaping ---------------------------------------------------------

struct Unit {
    std::uint32_t start = 0, end = 0;  // bytes, relative to the paragraph
    std::uint32_t run = 0;
    std::uint32_t g0 = 0, g1 = 0;      // glyph range in the run's buffer order
    float advance = 0;
    bool ws = false, sep = false;
};

struct ShapedRun {
    FaceRef face;
    std::string variations;
    std::uint32_t style = 0;
    std::uint8_t level = 0;
    std::uint32_t start = 0, end = 0;
    std::vector<Glyph> glyphs;  // buffer order; x holds the x offset until assembly
};

struct Paragraph {
    std::size_t base = 0;        // byte offset of the paragraph in the text
    std::size_t sep_end = 0;     // end of the paragraph's line-break characters
    std::uint8_t base_level = 0;
    std::uint32_t empty_style = 0;
    FaceRef empty_face;
    std::vector<ShapedRun> runs;
    std::vector<Unit> units;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> lines;  // unit ranges
    std::vector<float> widths;                                    // content width per line
};

std::string run_variations(const FontFace& face, const Style& st) {
    std::string v;
    hb_face_t* hf = hb_font_get_face(face.hb_font({}));
    hb_ot_var_axis_info_t info;
    if (hb_ot_var_find_axis_info(hf, HB_TAG('w', 'g', 'h', 't'), &info) != 0 && st.weight != info.default_value)
        v = "wght=" + std::to_string(st.weight);
    if (hb_ot_var_find_axis_info(hf, HB_TAG('w', 'd', 't', 'h'), &info) != 0 && st.width != info.default_value) {
        if (!v.empty()) v.push_back(',');
        v += "wdth=" + std::to_string(st.width);
    }
    if (!st.variations.empty()) {
        if (!v.empty()) v.push_back(',');
        v += st.variations;
    }
    return v;
}

std::vector<hb_feature_t> parse_features(std::string_view norm) {
    std::vector<hb_feature_t> out;
    std::size_t pos = 0;
    while (pos < norm.size()) {
        std::size_t comma = norm.find(',', pos);
        if (comma == std::string_view::npos) comma = norm.size();
        hb_feature_t f;
        if (hb_feature_from_string(norm.data() + pos, static_cast<int>(comma - pos), &f)) out.push_back(f);
        pos = comma + 1;
    }
    return out;
}

void shape_run(Motor::Scratch& s, std::string_view ptext, ShapedRun& run, const Style& st, UScriptCode script) {
    hb_buffer_t* buf = s.buf;
    hb_buffer_clear_contents(buf);
    hb_buffer_add_utf8(buf, ptext.data(), static_cast<int>(ptext.size()), run.start, static_cast<int>(run.end - run.start));
    hb_buffer_set_direction(buf, (run.level & 1) != 0 ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_set_script(buf, hb_script_from_string(uscript_getShortName(script), -1));
    hb_buffer_set_language(buf, hb_language_get_default());
    run.variations = run_variations(*run.face, st);
    hb_font_t* font = run.face->hb_font(run.variations);
    std::vector<hb_feature_t> feats = parse_features(st.features);
    hb_shape(font, buf, feats.data(), static_cast<unsigned>(feats.size()));
    unsigned n = 0;
    hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
    hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
    float scale = st.size / static_cast<float>(run.face->units_per_em());
    run.glyphs.resize(n);
    for (unsigned i = 0; i < n; ++i) {
        Glyph& g = run.glyphs[i];
        g.id = info[i].codepoint;
        g.cluster = info[i].cluster;
        g.advance = quantise(static_cast<float>(pos[i].x_advance) * scale);
        g.x = quantise(static_cast<float>(pos[i].x_offset) * scale);
        g.y = quantise(-static_cast<float>(pos[i].y_offset) * scale);
    }
}

// Splits one shaped run into units (HarfBuzz clusters) in logical order.
void collect_units(std::string_view ptext, std::uint32_t run_idx, ShapedRun& run, const Style& st,
                   std::vector<Unit>& out) {
    std::size_t first = out.size();
    const auto n = static_cast<std::uint32_t>(run.glyphs.size());
    std::uint32_t i = 0;
    while (i < n) {
        std::uint32_t j = i + 1;
        while (j < n && run.glyphs[j].cluster == run.glyphs[i].cluster) ++j;
        Unit u;
        u.start = run.glyphs[i].cluster;
        u.run = run_idx;
        u.g0 = i;
        u.g1 = j;
        for (std::uint32_t k = i; k < j; ++k) u.advance += run.glyphs[k].advance;
        out.push_back(u);
        i = j;
    }
    std::sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
              [](const Unit& a, const Unit& b) { return a.start < b.start; });
    for (std::size_t k = first; k < out.size(); ++k) {
        Unit& u = out[k];
        u.end = k + 1 < out.size() ? out[k + 1].start : run.end;
        bool all_ws = true;
        std::size_t p = u.start;
        char32_t only = 0;
        int count = 0;
        while (p < u.end) {
            char32_t c = next_char(ptext, p);
            all_ws = all_ws && is_white_space(c);
            only = c;
            ++count;
        }
        u.ws = all_ws && count > 0;
        u.sep = count == 1 && is_word_separator(only);
        float extra = st.letter_spacing + (u.sep ? st.word_spacing : 0.0F);
        if (extra != 0.0F && u.g1 > u.g0) {
            run.glyphs[u.g1 - 1].advance += extra;
            u.advance += extra;
        }
    }
}

struct Itemiser {
    Motor::Scratch& s;
    FontChooser& chooser;
    const Request& r;
    const std::vector<StyleFaces>& sfaces;

    std::uint32_t style_at(std::size_t byte) const {
        if (r.style_of_byte == nullptr || byte >= r.style_of_byte->size()) return 0;
        return (*r.style_of_byte)[byte];
    }
    void run(Paragraph& p, std::string_view ptext) {
        const auto& styles = *r.styles;
        p.empty_style = style_at(p.base);
        const StyleFaces& esf = sfaces[p.empty_style];
        p.empty_face = esf.faces.empty() ? chooser.fonts.any_face() : esf.faces.front();
        if (ptext.empty()) return;
        Utf16& u = s.u16;
        u.assign(ptext);
        const auto n16 = static_cast<std::int32_t>(u.units.size());
        UErrorCode err = U_ZERO_ERROR;
        const UBiDiLevel* levels = nullptr;
        p.base_level = 0;
        if (s.bidi != nullptr) {
            ubidi_setPara(s.bidi, u.units.data(), n16, UBIDI_DEFAULT_LTR, nullptr, &err);
            if (U_SUCCESS(err)) {
                p.base_level = ubidi_getParaLevel(s.bidi);
                if (ubidi_getDirection(s.bidi) != UBIDI_LTR) levels = ubidi_getLevels(s.bidi, &err);
                if (U_FAILURE(err)) levels = nullptr;
            }
        }
        // Grapheme clusters with their properties.
        struct Cl {
            std::uint32_t start, end;
            UScriptCode script;
            bool weak;
            std::uint8_t level;
            std::uint32_t style;
            bool emoji;
            FaceRef face;
        };
        std::vector<Cl> cls;
        std::vector<std::uint32_t> bounds;
        if (s.char_brk != nullptr) {
            err = U_ZERO_ERROR;
            ubrk_setText(s.char_brk, u.units.data(), n16, &err);
            for (std::int32_t b = ubrk_first(s.char_brk); b != UBRK_DONE; b = ubrk_next(s.char_brk))
                bounds.push_back(u.byte_of[static_cast<std::size_t>(b)]);
        }
        if (bounds.size() < 2) {
            bounds.clear();
            for (std::size_t i = 0; i < ptext.size();) {
                bounds.push_back(static_cast<std::uint32_t>(i));
                next_char(ptext, i);
            }
            bounds.push_back(static_cast<std::uint32_t>(ptext.size()));
        }
        for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
            Cl c{bounds[k], bounds[k + 1], USCRIPT_COMMON, true, p.base_level, 0, false, nullptr};
            std::size_t i = c.start;
            char32_t first = next_char(ptext, i);
            UErrorCode se = U_ZERO_ERROR;
            c.script = uscript_getScript(static_cast<UChar32>(first), &se);
            c.weak = weak_script(c.script);
            if (levels != nullptr) c.level = levels[u.unit_of(c.start)];
            c.style = style_at(p.base + c.start);
            std::string_view ctext = ptext.substr(c.start, c.end - c.start);
            c.emoji = is_emoji_cluster(ctext, classify_cluster(ctext));
            cls.push_back(c);
        }
        // Common and inherited characters take the script before them (leading ones the first
        // strong script after them).
        UScriptCode last = USCRIPT_COMMON;
        for (Cl& c : cls) {
            if (!weak_script(c.script)) last = c.script;
            else c.script = last;
        }
        UScriptCode next = USCRIPT_COMMON;
        for (auto it = cls.rbegin(); it != cls.rend(); ++it) {
            if (!weak_script(it->script)) next = it->script;
            else it->script = next;
        }
        // Font per cluster.
        // A weak cluster keeps only a face chosen for text: after an emoji, digits and symbols
        // the colour font also holds are chosen afresh.
        std::vector<char32_t> cps;
        FaceRef prev;
        for (Cl& c : cls) {
            cps.clear();
            for (std::size_t i = c.start; i < c.end;) cps.push_back(next_char(ptext, i));
            c.face = chooser.choose(cps, c.weak, script_code(c.script), sfaces[c.style], c.emoji, prev);
            prev = c.emoji ? nullptr : c.face;
        }
        // Runs of equal level, script, style and face, shaped.
        std::size_t k = 0;
        while (k < cls.size()) {
            std::size_t j = k + 1;
            while (j < cls.size() && cls[j].level == cls[k].level && cls[j].script == cls[k].script &&
                   cls[j].style == cls[k].style && cls[j].face == cls[k].face)
                ++j;
            if (cls[k].face) {
                ShapedRun run;
                run.face = cls[k].face;
                run.style = cls[k].style;
                run.level = cls[k].level;
                run.start = cls[k].start;
                run.end = cls[j - 1].end;
                shape_run(s, ptext, run, styles[run.style], cls[k].script);
                auto idx = static_cast<std::uint32_t>(p.runs.size());
                p.runs.push_back(std::move(run));
                collect_units(ptext, idx, p.runs.back(), styles[p.runs.back().style], p.units);
            }
            k = j;
        }
    }
};

// ---- line breaking ---------------------------------------------------------------------------

void break_lines(Motor::Scratch& s, const Request& r, Paragraph& p) {
    const auto n = static_cast<std::uint32_t>(p.units.size());
    if (n == 0) {
        p.lines.emplace_back(0, 0);
        p.widths.push_back(0);
        return;
    }
    std::vector<char> allowed(n, 0);
    if (r.max_width && s.line_brk != nullptr) {
        UErrorCode err = U_ZERO_ERROR;
        const Utf16& u = s.u16;
        ubrk_setText(s.line_brk, u.units.data(), static_cast<std::int32_t>(u.units.size()), &err);
        if (U_SUCCESS(err)) {
            for (std::int32_t b = ubrk_first(s.line_brk); b != UBRK_DONE; b = ubrk_next(s.line_brk)) {
                std::uint32_t byte = u.byte_of[static_cast<std::size_t>(b)];
                auto it = std::lower_bound(p.units.begin(), p.units.end(), byte,
                                           [](const Unit& x, std::uint32_t v) { return x.start < v; });
                if (it != p.units.end() && it->start == byte) allowed[static_cast<std::size_t>(it - p.units.begin())] = 1;
            }
        }
    }
    std::uint32_t start = 0;
    while (start < n) {
        std::uint32_t end = n;
        std::uint32_t candidate = start;
        float w = 0, content = 0;
        for (std::uint32_t i = start; i < n; ++i) {
            if (i > start && allowed[i]) candidate = i;
            w += p.units[i].advance;
            if (!p.units[i].ws) content = w;
            if (r.max_width && i > start && content > *r.max_width + 1e-4F) {
                if (candidate > start) {
                    end = candidate;
                    break;
                }
                if (r.break_anywhere) {
                    end = i;
                    break;
                }
            }
        }
        float cw = 0, acc = 0;
        for (std::uint32_t i = start; i < end; ++i) {
            acc += p.units[i].advance;
            if (!p.units[i].ws) cw = acc;
        }
        p.lines.emplace_back(start, end);
        p.widths.push_back(cw);
        start = end;
    }
}

// ---- line assembly and alignment ---------------------------------------------------------------

struct Assembler {
    const Request& r;
    Layout::Data& d;
    float align_width = 0;
    float y = 0;

    float align_offset(float content, bool rtl) const {
        if (content > align_width) return 0;
        float free = align_width - content;
        switch (r.align) {
            case 1: return free / 2;
            case 2: return rtl ? 0 : free;
            case 3:
            case 0:
            default: return rtl ? free : 0;
        }
    }

    static void line_metrics(const std::vector<Style>& styles, const FaceRef& face, std::uint32_t style,
                             float& above, float& below) {
        const Style& st = styles[style];
        if (!face) {
            float h = st.size * st.line_height;
            above = std::max(above, h * 0.8F);
            below = std::max(below, h * 0.2F);
            return;
        }
        float scale = st.size / static_cast<float>(face->units_per_em());
        float asc = face->ascender() * scale, desc = face->descender() * scale;
        float half = (st.size * st.line_height - (asc + desc)) / 2;
        above = std::max(above, asc + half);
        below = std::max(below, desc + half);
    }

    void assemble(Paragraph& p, std::size_t li, bool last_of_paragraph) {
        const auto& styles = *r.styles;
        auto [a, b] = p.lines[li];
        Line line;
        line.rtl = (p.base_level & 1) != 0;
        std::uint32_t t = b;
        while (t > a && p.units[t - 1].ws) --t;
        // Justification widens the word separators of every line but a paragraph's last.
        if (r.align == 3 && !last_of_paragraph) {
            std::uint32_t seps = 0;
            for (std::uint32_t i = a; i < t; ++i) seps += p.units[i].sep ? 1 : 0;
            float extra = align_width - p.widths[li];
            if (seps > 0 && extra > 0) {
                float each = extra / static_cast<float>(seps);
                for (std::uint32_t i = a; i < t; ++i) {
                    Unit& un = p.units[i];
                    if (!un.sep || un.g1 <= un.g0) continue;
                    un.advance += each;
                    p.runs[un.run].glyphs[un.g1 - 1].advance += each;
                }
            }
        }
        float content = 0, full = 0;
        for (std::uint32_t i = a; i < b; ++i) {
            full += p.units[i].advance;
            if (i < t) content = full;
        }
        line.width = content;
        line.full_width = full;
        // Fragments: maximal stretches of one run and one level (trailing white space takes the
        // paragraph level), then reordered visually.
        struct Frag {
            std::uint32_t run, u0, u1;
            UBiDiLevel level;
        };
        std::vector<Frag> frags;
        for (std::uint32_t i = a; i < b; ++i) {
            const Unit& un = p.units[i];
            UBiDiLevel lv = i >= t ? p.base_level : p.runs[un.run].level;
            if (!frags.empty() && frags.back().run == un.run && frags.back().level == lv) frags.back().u1 = i + 1;
            else frags.push_back({un.run, i, i + 1, lv});
        }
        std::vector<std::int32_t> order(frags.size());
        if (!frags.empty()) {
            std::vector<UBiDiLevel> lv(frags.size());
            for (std::size_t i = 0; i < frags.size(); ++i) lv[i] = frags[i].level;
            ubidi_reorderVisual(lv.data(), static_cast<std::int32_t>(lv.size()), order.data());
        }
        // Where the content starts once aligned; trailing white space of a right-to-left line sits
        // at its visual left and hangs outside the alignment box.
        float content_left = align_offset(content, line.rtl);
        float x = line.rtl ? content_left - (full - content) : content_left;
        line.x = content_left;
        float above = 0, below = 0;
        const auto line_idx = static_cast<std::uint32_t>(d.lines.size());
        for (std::int32_t vi : order) {
            const Frag& f = frags[static_cast<std::size_t>(vi)];
            ShapedRun& sr = p.runs[f.run];
            std::uint32_t g0 = UINT32_MAX, g1 = 0;
            for (std::uint32_t i = f.u0; i < f.u1; ++i) {
                g0 = std::min(g0, p.units[i].g0);
                g1 = std::max(g1, p.units[i].g1);
            }
            GlyphRun gr;
            gr.font = sr.face;
            const Style& st = styles[sr.style];
            gr.font_size = st.size;
            gr.variations = sr.variations;
            if (!sr.variations.empty()) {
                unsigned len = 0;
                const int* c = hb_font_get_var_coords_normalized(sr.face->hb_font(sr.variations), &len);
                gr.coords.assign(c, c + len);
            }
            gr.offset = x;
            gr.level = f.level;
            gr.start = p.base + p.units[f.u0].start;
            gr.end = p.base + p.units[f.u1 - 1].end;
            gr.brush = st.brush;
            gr.underline = st.underline;
            gr.strikethrough = st.strikethrough;
            gr.synthetic_bold = st.weight >= 600.0F && sr.face->style().weight < 600.0F;
            gr.synthetic_italic = st.italic && !sr.face->style().italic;
            float scale = st.size / static_cast<float>(sr.face->units_per_em());
            gr.underline_offset = sr.face->underline_offset() * scale;
            gr.underline_size = sr.face->underline_size() * scale;
            gr.strikethrough_offset = sr.face->strikethrough_offset() * scale;
            gr.strikethrough_size = sr.face->strikethrough_size() * scale;
            float pen = 0;
            std::vector<float> glyph_x(g1 > g0 ? g1 - g0 : 0);
            for (std::uint32_t g = g0; g < g1; ++g) {
                Glyph out = sr.glyphs[g];
                glyph_x[g - g0] = pen;
                out.x = pen + out.x;
                out.cluster = static_cast<std::uint32_t>(p.base + out.cluster);
                pen += out.advance;
                gr.glyphs.push_back(out);
            }
            gr.advance = pen;
            for (std::uint32_t i = f.u0; i < f.u1; ++i) {
                const Unit& un = p.units[i];
                ClusterBox box;
                box.start = p.base + un.start;
                box.end = p.base + un.end;
                box.line = line_idx;
                box.x0 = x + (un.g1 > un.g0 ? glyph_x[un.g0 - g0] : 0);
                box.x1 = box.x0 + un.advance;
                box.rtl = (f.level & 1) != 0;
                d.clusters.push_back(box);
            }
            line_metrics(styles, sr.face, sr.style, above, below);
            x += pen;
            line.runs.push_back(std::move(gr));
        }
        if (line.runs.empty()) line_metrics(styles, p.empty_face, p.empty_style, above, below);
        line.top = y;
        line.height = above + below;
        line.baseline = y + above;
        for (GlyphRun& gr : line.runs) gr.baseline = line.baseline;
        y += line.height;
        line.start = li == 0 || a >= b ? p.base : p.base + p.units[a].start;
        line.end = last_of_paragraph ? p.sep_end : p.base + p.units[b - 1].end;
        d.lines.push_back(std::move(line));
    }
};

bool is_paragraph_separator(std::string_view t, std::size_t i, std::size_t& len) {
    auto c = static_cast<unsigned char>(t[i]);
    if (c == '\n') { len = 1; return true; }
    if (c == '\r') { len = (i + 1 < t.size() && t[i + 1] == '\n') ? 2 : 1; return true; }
    if (c == 0xC2 && i + 1 < t.size() && static_cast<unsigned char>(t[i + 1]) == 0x85) { len = 2; return true; }
    if (c == 0xE2 && i + 2 < t.size() && static_cast<unsigned char>(t[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(t[i + 2]) == 0xA8 || static_cast<unsigned char>(t[i + 2]) == 0xA9)) {
        len = 3;
        return true;
    }
    return false;
}

}  // namespace

// ---- entry point -----------------------------------------------------------------------------

Layout Motor::layout(FontCollection& fonts, const Request& r) {
    auto d = std::make_shared<Layout::Data>();
    d->text.assign(r.text);
    const std::vector<Style>& styles = *r.styles;

    std::vector<StyleFaces> sfaces(styles.size());
    for (std::size_t i = 0; i < styles.size(); ++i) {
        const Style& st = styles[i];
        sfaces[i].fs = FaceStyle{st.weight, st.italic, st.width};
        static const std::vector<std::string> kSans{"sans-serif"};
        expand_into(fonts, st.families.empty() ? kSans : st.families, sfaces[i].fs, sfaces[i].faces);
        if (sfaces[i].faces.empty() && !st.families.empty())
            expand_into(fonts, kSans, sfaces[i].fs, sfaces[i].faces);
        expand_into(fonts, fonts.generic(Generic::Emoji), sfaces[i].fs, sfaces[i].emoji_faces);
    }
    FontChooser chooser{fonts, {}};
    Itemiser item{*s_, chooser, r, sfaces};

    std::vector<Paragraph> paras;
    std::size_t start = 0;
    const std::string_view text = r.text;
    for (std::size_t i = 0; i <= text.size();) {
        std::size_t len = 0;
        bool at_end = i == text.size();
        if (at_end || is_paragraph_separator(text, i, len)) {
            Paragraph p;
            p.base = start;
            p.sep_end = i + len;
            item.run(p, text.substr(start, i - start));
            break_lines(*s_, r, p);
            paras.push_back(std::move(p));
            if (at_end) break;
            i += len;
            start = i;
        } else {
            ++i;
        }
    }
    float widest = 0;
    for (const Paragraph& p : paras)
        for (float w : p.widths) widest = std::max(widest, w);
    Assembler as{r, *d, r.max_width ? *r.max_width : widest, 0};
    d->align_width = as.align_width;
    for (Paragraph& p : paras)
        for (std::size_t li = 0; li < p.lines.size(); ++li) as.assemble(p, li, li + 1 == p.lines.size());
    for (const Line& l : d->lines) {
        d->width = std::max(d->width, l.width);
        d->full_width = std::max(d->full_width, l.full_width);
        d->height += l.height;
    }
    std::sort(d->clusters.begin(), d->clusters.end(),
              [](const ClusterBox& x, const ClusterBox& y) { return x.start < y.start; });
    return Layout(std::move(d));
}

}  // namespace pintra_text::detail
