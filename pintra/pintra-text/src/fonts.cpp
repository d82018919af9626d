// Font collection and faces.
//
// Sections: generic names · FontFace · collection state · registration (memory, fontconfig)
// · lookup (families, faces, character match).
#include "pintra_text/fonts.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <unordered_map>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include <hb-ot.h>
#include <hb.h>

namespace pintra_text {

// ---- generic names ---------------------------------------------------------------------------

namespace {
// Indexed by the Generic value, so the order must follow the enum; generic_from_name casts the
// position back the same way.
constexpr std::array<std::string_view, kGenericCount> kGenericNames{
    "sans-serif", "serif", "monospace", "cursive", "fantasy", "system-ui", "emoji", "math"};

// Folds A to Z only and leaves other bytes alone, so UTF-8 names pass through whole and the locale
// has no influence. Family keys and family lookups both go through it, which is what makes them
// match.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}
}  // namespace

std::string_view generic_name(Generic g) { return kGenericNames[static_cast<std::size_t>(g)]; }

std::optional<Generic> generic_from_name(std::string_view name) {
    std::string low = ascii_lower(name);
    for (std::size_t i = 0; i < kGenericCount; ++i)
        if (kGenericNames[i] == low) return static_cast<Generic>(i);
    return std::nullopt;
}

// ---- FontFace --------------------------------------------------------------------------------

struct FontFace::Impl {
    hb_blob_t* blob = nullptr;
    hb_face_t* face = nullptr;
    hb_font_t* font = nullptr;
    std::string family;
    FaceStyle style;
    unsigned index = 0;
    unsigned upem = 1000;
    float ascender = 0, descender = 0, line_gap = 0;
    float ul_offset = 0, ul_size = 0, st_offset = 0, st_size = 0;
    // Fonts made by hb_font, keyed by the exact variation string; mutable because that const
    // method fills it.
    mutable std::map<std::string, hb_font_t*, std::less<>> variants;

    // Also frees everything when make_face rejects a font, which is why make_face has no clean-up
    // of its own.
    ~Impl() {
        for (auto& [k, f] : variants) hb_font_destroy(f);
        hb_font_destroy(font);
        hb_face_destroy(face);
        hb_blob_destroy(blob);
    }
};

FontFace::FontFace(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FontFace::~FontFace() = default;
const std::string& FontFace::family() const { return impl_->family; }
FaceStyle FontFace::style() const { return impl_->style; }
std::span<const std::byte> FontFace::data() const {
    unsigned len = 0;
    const char* p = hb_blob_get_data(impl_->blob, &len);
    return {reinterpret_cast<const std::byte*>(p), len};
}
unsigned FontFace::index() const { return impl_->index; }
unsigned FontFace::units_per_em() const { return impl_->upem; }
bool FontFace::has_char(char32_t c) const {
    hb_codepoint_t g = 0;
    return hb_font_get_nominal_glyph(impl_->font, c, &g) != 0;
}
float FontFace::ascender() const { return impl_->ascender; }
float FontFace::descender() const { return impl_->descender; }
float FontFace::line_gap() const { return impl_->line_gap; }
float FontFace::underline_offset() const { return impl_->ul_offset; }
float FontFace::underline_size() const { return impl_->ul_size; }
float FontFace::strikethrough_offset() const { return impl_->st_offset; }
float FontFace::strikethrough_size() const { return impl_->st_size; }

// Returns the plain font for an empty string, otherwise a font with the given axis values, built
// on first use and then cached. For "wght=700,wdth=80" the comma is at 8, so the parts are
// characters 0 to 7 and 9 to 15, and each becomes one hb_variation_t. The face keeps ownership, so
// callers must not destroy the result.
hb_font_t* FontFace::hb_font(std::string_view variations) const {
    if (variations.empty()) return impl_->font;
    auto it = impl_->variants.find(variations);
    if (it != impl_->variants.end()) return it->second;
    std::vector<hb_variation_t> vars;
    std::size_t pos = 0;
    while (pos <= variations.size()) {
        std::size_t comma = variations.find(',', pos);
        if (comma == std::string_view::npos) comma = variations.size();
        std::string_view part = variations.substr(pos, comma - pos);
        hb_variation_t v;
        // The part is not null-terminated, so its length is passed. A part that does not parse is
        // dropped and the others still apply.
        if (!part.empty() && hb_variation_from_string(part.data(), static_cast<int>(part.size()), &v))
            vars.push_back(v);
        pos = comma + 1;
    }
    hb_font_t* f = hb_font_create(impl_->face);
    hb_font_set_variations(f, vars.data(), static_cast<unsigned>(vars.size()));
    impl_->variants.emplace(std::string(variations), f);
    return f;
}

namespace {

// Values are in font units, since a new hb_font_t is scaled to the units per em; HarfBuzz supplies
// a fallback where the font has no value.
float metric(hb_font_t* f, hb_ot_metrics_tag_t tag) {
    hb_position_t v = 0;
    hb_ot_metrics_get_position_with_fallback(f, tag, &v);
    return static_cast<float>(v);
}

// Builds a face over a blob (the blob reference passes to the face).
FaceRef make_face(hb_blob_t* blob, unsigned index, std::string family, FaceStyle style) {
    auto impl = std::make_unique<FontFace::Impl>();
    impl->blob = blob;
    impl->face = hb_face_create(blob, index);
    impl->font = hb_font_create(impl->face);
    impl->family = std::move(family);
    impl->style = style;
    impl->index = index;
    impl->upem = hb_face_get_upem(impl->face);
    // hb_face_create does not return null on bad data but yields a face without glyphs, so this
    // test is what detects an unusable font.
    if (hb_face_get_glyph_count(impl->face) == 0) return nullptr;
    hb_font_extents_t ext{};
    hb_font_get_h_extents(impl->font, &ext);
    impl->ascender = static_cast<float>(ext.ascender);
    // HarfBuzz gives the descender as a negative height; it is stored as a depth, so -250 becomes
    // 250.
    impl->descender = static_cast<float>(-ext.descender);
    impl->line_gap = static_cast<float>(ext.line_gap);
    impl->ul_offset = metric(impl->font, HB_OT_METRICS_TAG_UNDERLINE_OFFSET);
    impl->ul_size = metric(impl->font, HB_OT_METRICS_TAG_UNDERLINE_SIZE);
    impl->st_offset = metric(impl->font, HB_OT_METRICS_TAG_STRIKEOUT_OFFSET);
    impl->st_size = metric(impl->font, HB_OT_METRICS_TAG_STRIKEOUT_SIZE);
    return std::make_shared<const FontFace>(std::move(impl));
}

// The position in the table is the OS/2 width class: 3 gives 75 and 5 gives 100. Class 0 and
// classes above 9 fall back to 100, the normal width.
float width_from_class(unsigned cls) {
    static constexpr std::array<float, 10> kW{100, 50, 62.5F, 75, 87.5F, 100, 112.5F, 125, 150, 200};
    return cls < kW.size() ? kW[cls] : 100.0F;
}

void fc_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { FcInit(); });
}

}  // namespace

void precargar_fontconfig() { fc_init_once(); }

// ---- collection state ------------------------------------------------------------------------

struct FontCollection::Impl {
    // One font of a file or buffer, with its style known before its data is opened. load picks the
    // source in this order: path, owned, mem. It records the outcome in loaded or failed, so an
    // entry is opened at most once.
    struct Entry {
        std::string family;  // first family name
        FaceStyle style;
        std::string path;    // empty for memory fonts
        unsigned index = 0;
        std::span<const std::byte> mem;
        std::shared_ptr<std::vector<std::byte>> owned;
        FaceRef loaded;
        bool failed = false;
    };
    struct Family {
        std::string name;
        // Positions in the collection's entries, not pointers, because that vector reallocates as
        // it grows; entries are only ever appended, so the positions stay valid.
        std::vector<std::size_t> entries;
    };
    std::vector<Entry> entries;
    std::unordered_map<std::string, Family> families;  // by ASCII-lower-cased name
    std::array<std::vector<std::string>, kGenericCount> generics;
    std::map<std::string, std::vector<std::string>, std::less<>> scripts;
    // Results of match_char, null ones included, so a failed search is not repeated.
    std::unordered_map<char32_t, FaceRef> by_char;
    bool system = false;

    // Stores the entry once and lists its position under each of its names. Names that differ only
    // in ASCII case share a family, which shows the spelling seen first.
    void add_entry(Entry e, const std::vector<std::string>& names) {
        std::size_t idx = entries.size();
        entries.push_back(std::move(e));
        for (const std::string& n : names) {
            auto& fam = families[ascii_lower(n)];
            if (fam.name.empty()) fam.name = n;
            fam.entries.push_back(idx);
        }
    }

    FaceRef load(std::size_t idx) {
        Entry& e = entries[idx];
        if (e.loaded || e.failed) return e.loaded;
        hb_blob_t* blob = nullptr;
        if (!e.path.empty()) {
            blob = hb_blob_create_from_file_or_fail(e.path.c_str());
        } else if (e.owned) {
            // The blob carries its own shared_ptr on the heap, deleted by the callback when
            // HarfBuzz drops the blob. A FaceRef can thus outlive the collection without losing
            // its bytes.
            auto* keep = new std::shared_ptr<std::vector<std::byte>>(e.owned);
            blob = hb_blob_create(reinterpret_cast<const char*>(e.owned->data()),
                                  static_cast<unsigned>(e.owned->size()), HB_MEMORY_MODE_READONLY, keep,
                                  [](void* p) { delete static_cast<std::shared_ptr<std::vector<std::byte>>*>(p); });
        } else {
            // No owner is attached: HarfBuzz reads the registered bytes in place, so they must
            // outlive each face made from them.
            blob = hb_blob_create(reinterpret_cast<const char*>(e.mem.data()), static_cast<unsigned>(e.mem.size()),
                                  HB_MEMORY_MODE_READONLY, nullptr, nullptr);
        }
        if (blob == nullptr) {
            e.failed = true;
            return nullptr;
        }
        e.loaded = make_face(blob, e.index, e.family, e.style);
        e.failed = !e.loaded;
        return e.loaded;
    }

    std::optional<std::string> register_memory(std::span<const std::byte> bytes,
                                               std::shared_ptr<std::vector<std::byte>> owned);
    void scan_system();
    void seed_generics();
};

FontCollection::FontCollection() : impl_(std::make_unique<Impl>()) {}
FontCollection::~FontCollection() = default;
FontCollection::FontCollection(FontCollection&&) noexcept = default;
FontCollection& FontCollection::operator=(FontCollection&&) noexcept = default;

// ---- registration ----------------------------------------------------------------------------

std::optional<std::string> FontCollection::Impl::register_memory(std::span<const std::byte> bytes,
                                                                 std::shared_ptr<std::vector<std::byte>> own) {
    // FreeType only reads names and styles here; load later opens the same bytes with HarfBuzz, so
    // this library handle can go before the function returns.
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) != 0) return std::nullopt;
    std::optional<std::string> first;
    // Starts at 1 so that the first face can be opened; its num_faces then gives the real total.
    // In a collection of 4 the loop runs from 0 to 3, and a face that fails to open ends it while
    // the earlier ones stay registered.
    FT_Long count = 1;
    for (FT_Long i = 0; i < count; ++i) {
        FT_Face ft = nullptr;
        if (FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(bytes.data()),
                               static_cast<FT_Long>(bytes.size()), i, &ft) != 0)
            break;
        count = ft->num_faces;
        if (ft->family_name != nullptr && *ft->family_name != '\0') {
            Entry e;
            e.family = ft->family_name;
            e.style.italic = (ft->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
            // A rough value from the style flags, replaced below when the OS/2 table has a weight
            // from 1 to 1000. Without that table a font of weight 600 counts as 400 or 700.
            e.style.weight = (ft->style_flags & FT_STYLE_FLAG_BOLD) != 0 ? 700.0F : 400.0F;
            if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
                os2 != nullptr && os2->version != 0xFFFF) {
                if (os2->usWeightClass >= 1 && os2->usWeightClass <= 1000)
                    e.style.weight = static_cast<float>(os2->usWeightClass);
                e.style.width = width_from_class(os2->usWidthClass);
            }
            e.index = static_cast<unsigned>(i);
            e.mem = bytes;
            e.owned = own;
            if (!first) first = e.family;
            std::string fam = e.family;
            add_entry(std::move(e), {fam});
        }
        FT_Done_Face(ft);
    }
    FT_Done_FreeType(lib);
    return first;
}

// The bytes are not copied, so the caller must keep them alive and unchanged while the collection
// or a face from it is in use.
std::optional<std::string> FontCollection::register_static(std::span<const std::byte> bytes) {
    return impl_->register_memory(bytes, nullptr);
}

std::optional<std::string> FontCollection::register_owned(std::vector<std::byte> bytes) {
    auto own = std::make_shared<std::vector<std::byte>>(std::move(bytes));
    std::span<const std::byte> view(own->data(), own->size());
    return impl_->register_memory(view, std::move(own));
}

// Lists the fonts known to fontconfig and adds one entry per usable pattern without opening the
// files. The strings belong to the pattern set, so they are copied before it is destroyed.
void FontCollection::Impl::scan_system() {
    fc_init_once();
    FcPattern* pat = FcPatternCreate();
    FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, FC_FILE, FC_INDEX, FC_WEIGHT, FC_SLANT, FC_WIDTH, nullptr);
    FcFontSet* set = FcFontList(nullptr, pat, os);
    if (set != nullptr) {
        for (int i = 0; i < set->nfont; ++i) {
            FcPattern* f = set->fonts[i];
            FcChar8* file = nullptr;
            if (FcPatternGetString(f, FC_FILE, 0, &file) != FcResultMatch) continue;
            int index = 0;
            FcPatternGetInteger(f, FC_INDEX, 0, &index);
            if (index < 0 || index >= 0x10000) continue;  // named instances of variable fonts
            std::vector<std::string> names;
            FcChar8* fam = nullptr;
            for (int n = 0; FcPatternGetString(f, FC_FAMILY, n, &fam) == FcResultMatch; ++n)
                names.emplace_back(reinterpret_cast<const char*>(fam));
            if (names.empty()) continue;
            Entry e;
            e.family = names.front();
            // fontconfig counts weight on its own scale, so its bold, 200, is converted to 700. If
            // neither read succeeds, the default from FaceStyle stays.
            double w = 0;
            if (FcPatternGetDouble(f, FC_WEIGHT, 0, &w) == FcResultMatch)
                e.style.weight = static_cast<float>(FcWeightToOpenTypeDouble(w));
            else if (int wi = 0; FcPatternGetInteger(f, FC_WEIGHT, 0, &wi) == FcResultMatch)
                e.style.weight = static_cast<float>(FcWeightToOpenType(wi));
            int slant = 0;
            if (FcPatternGetInteger(f, FC_SLANT, 0, &slant) == FcResultMatch) e.style.italic = slant > 0;
            int width = 100;
            if (FcPatternGetInteger(f, FC_WIDTH, 0, &width) == FcResultMatch) e.style.width = static_cast<float>(width);
            if (e.style.weight <= 0) e.style.weight = 400;
            e.path = reinterpret_cast<const char*>(file);
            e.index = static_cast<unsigned>(index);
            add_entry(std::move(e), names);
        }
        FcFontSetDestroy(set);
    }
    FcObjectSetDestroy(os);
    FcPatternDestroy(pat);
    system = true;
}

// Generic lists from fontconfig's configured aliases, keeping the installed families in order.
void FontCollection::Impl::seed_generics() {
    for (Generic g : {Generic::SansSerif, Generic::Serif, Generic::Monospace, Generic::Emoji}) {
        std::string name(generic_name(g));
        FcPattern* p = FcNameParse(reinterpret_cast<const FcChar8*>(name.c_str()));
        if (p == nullptr) continue;
        FcConfigSubstitute(nullptr, p, FcMatchPattern);
        std::vector<std::string>& list = generics[static_cast<std::size_t>(g)];
        FcChar8* fam = nullptr;
        for (int n = 0; FcPatternGetString(p, FC_FAMILY, n, &fam) == FcResultMatch; ++n) {
            std::string f(reinterpret_cast<const char*>(fam));
            // The expanded pattern also holds names that are not installed, and the check on
            // families drops these. If it reads A, B, A and only A is installed, the list becomes
            // just A.
            if (families.contains(ascii_lower(f)) && std::find(list.begin(), list.end(), f) == list.end())
                list.push_back(f);
        }
        FcPatternDestroy(p);
    }
}

// The order matters: seed_generics keeps only families that scan_system has already added.
FontCollection FontCollection::with_system_fonts() {
    FontCollection c;
    c.impl_->scan_system();
    c.impl_->seed_generics();
    return c;
}

// ---- lookup ----------------------------------------------------------------------------------

bool FontCollection::system_fonts() const { return impl_->system; }

bool FontCollection::has_family(std::string_view name) const {
    return impl_->families.contains(ascii_lower(name));
}

std::vector<std::string> FontCollection::family_names() const {
    std::vector<std::string> out;
    out.reserve(impl_->families.size());
    for (const auto& [k, f] : impl_->families) out.push_back(f.name);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

const std::vector<std::string>& FontCollection::generic(Generic g) const {
    return impl_->generics[static_cast<std::size_t>(g)];
}

void FontCollection::set_generic(Generic g, std::vector<std::string> families) {
    impl_->generics[static_cast<std::size_t>(g)] = std::move(families);
}

// Keys are compared exactly, including case. An unknown script yields one shared empty list, so
// the returned reference is valid either way.
const std::vector<std::string>& FontCollection::script_fallback(std::string_view iso15924) const {
    static const std::vector<std::string> kEmpty;
    auto it = impl_->scripts.find(iso15924);
    return it == impl_->scripts.end() ? kEmpty : it->second;
}

void FontCollection::set_script_fallback(std::string_view iso15924, std::vector<std::string> families) {
    impl_->scripts[std::string(iso15924)] = std::move(families);
}

namespace {
// Lower is closer: slant first, then width, then weight (ties lean heavier above 500).
float style_distance(const FaceStyle& want, const FaceStyle& have) {
    // The factors keep the criteria apart. Widths from 50 to 200 differ by at most 150, which
    // costs 15000 and stays below the 100000 for slant; a width step of 12.5 costs 1250, more than
    // any weight gap within 1 to 1000.
    float d = (want.italic != have.italic) ? 100000.0F : 0.0F;
    d += std::fabs(want.width - have.width) * 100.0F;
    float dw = have.weight - want.weight;
    // The 0.5 settles ties. Wanting 600, a 500 font scores 100.5 and a 700 font 100; wanting 400,
    // a 300 font scores 100 and a 500 font 100.5.
    d += std::fabs(dw) + ((want.weight > 500.0F) == (dw > 0) ? 0.0F : 0.5F);
    return d;
}
}  // namespace

// Returns the closest style that can be loaded, not only an exact one: the next best is tried when
// a font fails. Null means the family is unknown or has no loadable font.
FaceRef FontCollection::face(std::string_view family, FaceStyle style) {
    auto it = impl_->families.find(ascii_lower(family));
    if (it == impl_->families.end()) return nullptr;
    // Sorting a copy leaves the family's own list in registration order, which the stable sort
    // then uses to settle equal distances.
    std::vector<std::size_t> order = it->second.entries;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return style_distance(style, impl_->entries[a].style) < style_distance(style, impl_->entries[b].style);
    });
    for (std::size_t idx : order)
        if (FaceRef f = impl_->load(idx)) return f;
    return nullptr;
}

// Finds a system font with a glyph for c. fontconfig sorts its fonts by closeness to the pattern,
// and the first one that lists c, belongs to a known entry and loads is taken.
FaceRef FontCollection::match_char(char32_t c, FaceStyle style) {
    if (!impl_->system) return nullptr;
    if (auto it = impl_->by_char.find(c); it != impl_->by_char.end()) return it->second;
    FaceRef found;
    FcPattern* p = FcPatternCreate();
    FcCharSet* cs = FcCharSetCreate();
    FcCharSetAddChar(cs, c);
    FcPatternAddCharSet(p, FC_CHARSET, cs);
    FcPatternAddInteger(p, FC_WEIGHT, FcWeightFromOpenType(static_cast<int>(style.weight)));
    FcPatternAddInteger(p, FC_SLANT, style.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcConfigSubstitute(nullptr, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    FcResult res = FcResultNoMatch;
    FcFontSet* set = FcFontSort(nullptr, p, FcFalse, nullptr, &res);
    if (set != nullptr) {
        for (int i = 0; i < set->nfont && !found; ++i) {
            FcCharSet* have = nullptr;
            if (FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &have) != FcResultMatch ||
                !FcCharSetHasChar(have, c))
                continue;
            FcChar8* file = nullptr;
            int index = 0;
            if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
            FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index);
            for (std::size_t e = 0; e < impl_->entries.size(); ++e) {
                const auto& en = impl_->entries[e];
                // Memory fonts have an empty path, so only scanned entries can match; file and
                // index together identify one font of a collection.
                if (en.path == reinterpret_cast<const char*>(file) && en.index == static_cast<unsigned>(index)) {
                    FaceRef f = impl_->load(e);
                    if (f && f->has_char(c)) found = f;
                    break;
                }
            }
        }
        FcFontSetDestroy(set);
    }
    FcCharSetDestroy(cs);
    FcPatternDestroy(p);
    impl_->by_char.emplace(c, found);
    return found;
}

// Ignores family and style and returns the first entry that loads, in registration order.
FaceRef FontCollection::any_face() {
    for (std::size_t i = 0; i < impl_->entries.size(); ++i)
        if (FaceRef f = impl_->load(i)) return f;
    return nullptr;
}

}  // namespace pintra_text
