// Font collection: system families found through fontconfig, fonts registered from memory,
// generic families with settable lists and per-script fallback lists.
//
// A collection belongs to one typesetter and is used by one thread at a time; faces it hands
// out (`FontFace`) are immutable apart from an internal cache of variation instances that only
// the owning typesetter touches while shaping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct hb_font_t;

namespace pintra_text {

// CSS generic family names, in the order of `generic_name`.
enum class Generic : std::uint8_t { SansSerif, Serif, Monospace, Cursive, Fantasy, SystemUi, Emoji, Math };
inline constexpr std::size_t kGenericCount = 8;

// "sans-serif", "serif", ...; never fails.
std::string_view generic_name(Generic g);
// Parses a generic name, ignoring ASCII case; nullopt for a family name.
std::optional<Generic> generic_from_name(std::string_view name);

struct FaceStyle {
    float weight = 400.0F;  // 1..1000
    bool italic = false;
    float width = 100.0F;   // percent of normal
};

// One loaded face: HarfBuzz handles, metrics and the bytes it came from. Shared by the
// collection and by every layout whose glyph runs use it; the bytes stay alive with it.
class FontFace {
public:
    struct Impl;
    explicit FontFace(std::unique_ptr<Impl> impl);
    ~FontFace();
    FontFace(const FontFace&) = delete;
    FontFace& operator=(const FontFace&) = delete;

    const std::string& family() const;
    FaceStyle style() const;
    // The font file's bytes and the face index inside it (for a rasteriser).
    std::span<const std::byte> data() const;
    unsigned index() const;
    unsigned units_per_em() const;
    bool has_char(char32_t c) const;
    // Metrics in font units: ascender and descender both positive distances from the baseline.
    float ascender() const;
    float descender() const;
    float line_gap() const;
    // Decoration positions as the font tables give them: y-up offsets of the decoration's top
    // edge from the baseline (an underline's is usually negative) and thicknesses.
    float underline_offset() const;
    float underline_size() const;
    float strikethrough_offset() const;
    float strikethrough_size() const;
    // The HarfBuzz font at scale = units per em, with `variations` ("wght=600,wdth=80") applied.
    // Owned by the face; valid while it lives. Not thread-safe: owning typesetter only.
    hb_font_t* hb_font(std::string_view variations) const;

    Impl& impl() const { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

using FaceRef = std::shared_ptr<const FontFace>;

// Loads fontconfig's configuration and caches, once per process (what the first system
// collection would otherwise do on its own thread). Any thread; a second caller waits for
// the first to finish. For start-up, to overlap the load with other work.
void precargar_fontconfig();

class FontCollection {
public:
    // Empty collection (no system fonts); generic lists empty.
    FontCollection();
    // Collection of every font fontconfig lists; the generic lists are seeded from fontconfig's
    // substitutions (sans-serif, serif, monospace, emoji). Faces are loaded on first use.
    static FontCollection with_system_fonts();
    ~FontCollection();
    FontCollection(FontCollection&&) noexcept;
    FontCollection& operator=(FontCollection&&) noexcept;

    // Registers every face of a font file held in memory; the bytes must outlive the
    // collection and every layout made with it (the built-in fonts are static). Returns the
    // family name of the first face, or nullopt when the bytes hold no usable face.
    std::optional<std::string> register_static(std::span<const std::byte> bytes);
    // Same for bytes the collection takes over.
    std::optional<std::string> register_owned(std::vector<std::byte> bytes);

    bool system_fonts() const;
    // Whether some family has this name, ignoring ASCII case.
    bool has_family(std::string_view name) const;
    // Every family name, sorted byte-wise, without duplicates.
    std::vector<std::string> family_names() const;

    const std::vector<std::string>& generic(Generic g) const;
    void set_generic(Generic g, std::vector<std::string> families);
    // Fallback families for an ISO 15924 script code ("Arab", "Zyyy", ...); empty when unset.
    const std::vector<std::string>& script_fallback(std::string_view iso15924) const;
    void set_script_fallback(std::string_view iso15924, std::vector<std::string> families);

    // The face of a family closest to `style`, loaded on first use; null when the family is
    // unknown or its file cannot be read.
    FaceRef face(std::string_view family, FaceStyle style);
    // A system face whose character set holds `c`, by fontconfig's sort order; null without
    // system fonts or when none has it. Cached per character.
    FaceRef match_char(char32_t c, FaceStyle style);
    // Some face of the collection (the first registered or listed), for .notdef; may be null.
    FaceRef any_face();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace pintra_text
