/*
 * Checks how fonts are registered, listed and chosen for text. Some tests question a
 * FontCollection directly, while others lay out a text and read the family of each run, which
 * shows the fallback choice and the places where runs split. Tests on the embedded fonts give the
 * same result on each machine; those that use system fonts either hold for whatever is installed
 * or skip themselves.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "comun.hpp"
#include "pintra_text/fonts.hpp"
#include "pintra_text/incrustadas.hpp"

namespace pintra_text {
namespace {

using prueba::params;
using prueba::run_families;

TEST(Fuentes, EmbeddedOnlyCollection) {
    Typesetter ts = Typesetter::embedded_only();
    EXPECT_EQ(ts.familias_disponibles(), (std::vector<std::string>{"DejaVu Sans", "Inter", "Liberation Mono"}));
    // Lookup ignores case but needs the whole name, so "Inter Display" below is not satisfied by
    // "Inter".
    for (const char* n : {"inter", "INTER", "DejaVu Sans", "liberation MONO"}) EXPECT_TRUE(ts.hay_familia(n)) << n;
    EXPECT_FALSE(ts.hay_familia("Inter Display"));
    EXPECT_FALSE(ts.hay_fuente_de_emoji());
    EXPECT_EQ(ts.monospace_list(), "Liberation Mono");
    FontCollection& fc = ts.font_context_mut();
    EXPECT_EQ(fc.generic(Generic::SansSerif), (std::vector<std::string>{"Inter"}));
    // Zyyy is the ISO 15924 code for the Common script.
    EXPECT_EQ(fc.script_fallback("Zyyy"), (std::vector<std::string>{"DejaVu Sans"}));
    EXPECT_FALSE(fc.system_fonts());
}

TEST(Fuentes, SystemCollectionIsSortedUniqueAndKeepsTheBuiltIns) {
    Typesetter ts;
    auto names = ts.familias_disponibles();
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // Finding no equal neighbours proves uniqueness only because the list is sorted; the binary
    // search below needs that order too.
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
    for (const char* n : {"Inter", "DejaVu Sans", "Liberation Mono"})
        EXPECT_TRUE(std::binary_search(names.begin(), names.end(), std::string(n))) << n;
    for (const std::string& n : names) EXPECT_TRUE(ts.hay_familia(n)) << n;
    EXPECT_EQ(ts.font_context_mut().generic(Generic::SansSerif).front(), "Inter");
}

TEST(Fuentes, CharacterMatchThroughFontconfig) {
    FontCollection fc = FontCollection::with_system_fonts();
    // Without system fonts there is nothing to match, so the test is skipped rather than failed.
    if (fc.family_names().empty()) GTEST_SKIP() << "no system fonts on this machine";
    FaceRef a = fc.match_char(U'A', FaceStyle{});
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->has_char(U'A'));
    EXPECT_EQ(fc.match_char(U'A', FaceStyle{}), a);  // cached per character
    EXPECT_EQ(fc.match_char(0x10FFFD, FaceStyle{}), nullptr);  // private use: nobody has it
}

TEST(Fuentes, MonospaceListRanksNerdFonts) {
    struct Case {
        std::vector<std::string> families;
        std::string want;
    };
    // At most one Nerd Font is appended after Liberation Mono. A "Mono" name beats a plain one,
    // and a plain one beats "Propo" even when "Propo" sorts first: B Nerd Font wins over A Nerd
    // Font Propo. Between two "Mono" names FiraCode wins over Zed, although it is listed later.
    const Case cases[] = {
        {{"Inter", "DejaVu Sans"}, "Liberation Mono"},
        {{"Hack Nerd Font", "Zed Nerd Font Mono", "FiraCode Nerd Font Mono", "Other"},
         "Liberation Mono, FiraCode Nerd Font Mono"},
        {{"B Nerd Font", "A Nerd Font Propo"}, "Liberation Mono, B Nerd Font"},
        {{"A Nerd Font Propo"}, "Liberation Mono, A Nerd Font Propo"},
        {{"hack nerd font mono"}, "Liberation Mono"},  // the marker is case-sensitive
    };
    for (const Case& c : cases) EXPECT_EQ(monospace_list_for(c.families), c.want);
}

TEST(Fuentes, FamilyListsAndFallback) {
    Typesetter ts = Typesetter::embedded_only();
    struct Case {
        const char* family;  // null = default
        const char* text;
        std::vector<std::string> want;
    };
    // The expected list has one entry per run, so it also fixes where the text splits: "plain"
    // must stay in one run, and the Arabic row must give exactly two.
    const Case cases[] = {
        {"Liberation Mono", "mono", {"Liberation Mono"}},           // through the monospace list
        {"liberation mono", "mono", {"Liberation Mono"}},           // unchanged name, found ignoring case
        {nullptr, "plain", {"Inter"}},                              // sans-serif generic: Inter first
        {"sans-serif", "plain", {"Inter"}},
        {"No Such Family", "plain", {"Inter"}},                     // unknown family: sans-serif
        {"DejaVu Sans, Inter", "abc", {"DejaVu Sans"}},
        {nullptr, "a\u05D0\u05D1", {"Inter", "DejaVu Sans"}},       // Hebrew from the common fallback
        {"Liberation Mono", "x \u0627\u0644", {"Liberation Mono", "DejaVu Sans"}},  // Arabic from the fallback
    };
    for (const Case& c : cases) {
        LayoutParams p = params(14);
        // With a null family the field is left alone, which exercises the default of LayoutParams.
        if (c.family != nullptr) p.family = c.family;
        EXPECT_EQ(run_families(ts.layout_inner(c.text, p)), c.want) << c.text << " / " << (c.family ? c.family : "-");
    }
}

// An emoji face that also holds digits and symbols (as colour fonts hold keycap digits, (c)
// and (tm)) must not keep the text after an emoji; DejaVu Sans stands in for one here.
TEST(Fuentes, TextAfterAnEmojiLeavesTheEmojiFace) {
    Typesetter ts = Typesetter::embedded_only();
    // The embedded collection has no emoji font, so the generic must be set before the first
    // layout for the emoji path to be taken at all.
    ts.font_context_mut().set_generic(Generic::Emoji, {"DejaVu Sans"});
    struct Case {
        const char* text;
        std::vector<std::string> want;
    };
    // U+2648 has emoji presentation by default and goes to the emoji face; the next character that
    // is not emoji must go back to Inter. With U+FE0E it is ordinary text, so DejaVu Sans is then
    // a normal text fallback and may keep the " 1" that follows.
    const Case cases[] = {
        {"\u2648 2024", {"DejaVu Sans", "Inter"}},                 // emoji, then digits
        {"\u2648\u00A9\u2122", {"DejaVu Sans", "Inter"}},         // symbols right after it
        {"\u2648\u263A", {"DejaVu Sans"}},                        // text smiley: Inter lacks it, DejaVu as text
        {"2024 \u2648", {"Inter", "DejaVu Sans"}},                 // digits before it keep Inter
        {"a\u2648b", {"Inter", "DejaVu Sans", "Inter"}},
        {"\u2648\u2649 1", {"DejaVu Sans", "Inter"}},             // adjacent emoji share the face
        {"\u2648\uFE0E 1", {"DejaVu Sans"}},                      // text presentation: a text face, kept
    };
    for (const Case& c : cases) EXPECT_EQ(run_families(ts.layout_inner(c.text, params(14))), c.want) << c.text;
}

// The same with the installed colour-emoji font, when there is one.
TEST(Fuentes, TextAfterAnInstalledEmojiFontLeavesIt) {
    Typesetter ts;
    if (!ts.hay_fuente_de_emoji()) GTEST_SKIP() << "no emoji font installed";
    for (const char* text : {"\U0001F44D 2024", "\U0001F44D\u00A9\u2122"}) {
        auto fams = run_families(ts.layout_inner(text, params(14)));
        // Two runs are expected, the emoji and then everything after it. The name of the emoji
        // font depends on the machine, so the test asks only that it is not Inter.
        ASSERT_EQ(fams.size(), 2U) << text;
        EXPECT_EQ(fams[1], "Inter") << text << " after " << fams[0];
        EXPECT_NE(fams[0], "Inter") << text;
    }
}

TEST(Fuentes, MissingGlyphsFallToNotdefOfThePrimaryFont) {
    Typesetter ts = Typesetter::embedded_only();
    Layout l = ts.layout_inner("\u4E2D\u6587", params(14));
    ASSERT_EQ(l.lines().size(), 1U);
    ASSERT_EQ(l.lines()[0].runs.size(), 1U);
    const GlyphRun& r = l.lines()[0].runs[0];
    EXPECT_EQ(r.font->family(), "Inter");
    ASSERT_EQ(r.glyphs.size(), 2U);
    // Glyph 0 is .notdef. Each missing character still gets its own glyph with an advance, so the
    // text keeps a visible width.
    for (const Glyph& g : r.glyphs) EXPECT_EQ(g.id, 0U);
    EXPECT_GT(l.width(), 0.0F);
}

TEST(Fuentes, RegistrationFromMemory) {
    FontCollection fc;
    EXPECT_EQ(fc.register_static(incrustadas::dejavu_sans()), std::optional<std::string>("DejaVu Sans"));
    // A hundred bytes of 7 are no font: registration answers with nullopt and, as the family list
    // below shows, adds nothing.
    EXPECT_EQ(fc.register_owned(std::vector<std::byte>(100, std::byte{7})), std::nullopt);
    auto bytes = incrustadas::liberation_mono();
    // Registers a copy, so the collection owns its bytes instead of referring to the embedded
    // array.
    EXPECT_EQ(fc.register_owned(std::vector<std::byte>(bytes.begin(), bytes.end())),
              std::optional<std::string>("Liberation Mono"));
    FaceRef mono = fc.face("liberation mono", FaceStyle{});
    ASSERT_TRUE(mono);
    EXPECT_TRUE(mono->has_char(U'x'));
    EXPECT_FALSE(mono->has_char(0x4E2D));
    EXPECT_EQ(mono->data().size(), bytes.size());
    EXPECT_EQ(fc.family_names(), (std::vector<std::string>{"DejaVu Sans", "Liberation Mono"}));
    // DejaVu Sans and Liberation Mono are registered here, but match_char does not search
    // registered fonts; it finds nothing without system fonts.
    EXPECT_EQ(fc.match_char(U'x', FaceStyle{}), nullptr);  // no system fonts
}

TEST(Fuentes, BuiltInFontsAndDecorationMetrics) {
    // Lower bounds rather than exact sizes, so a font file may change a little without touching
    // the test.
    EXPECT_GT(incrustadas::inter_regular().size(), 200000U);
    EXPECT_GT(incrustadas::dejavu_sans().size(), 700000U);
    EXPECT_GT(incrustadas::liberation_mono().size(), 300000U);
    FontCollection fc;
    for (auto bytes : {incrustadas::inter_regular(), incrustadas::dejavu_sans(), incrustadas::liberation_mono()}) {
        auto fam = fc.register_static(bytes);
        ASSERT_TRUE(fam);
        FaceRef f = fc.face(*fam, FaceStyle{});
        ASSERT_TRUE(f);
        // Offsets are measured upwards from the baseline: an underline is negative and a
        // strikethrough positive. Drawing relies on these signs when it subtracts the offset from
        // the baseline.
        EXPECT_LT(f->underline_offset(), 0.0F) << *fam;
        EXPECT_GT(f->underline_size(), 0.0F) << *fam;
        EXPECT_GT(f->strikethrough_offset(), 0.0F) << *fam;
        EXPECT_GT(f->strikethrough_size(), 0.0F) << *fam;
        EXPECT_GT(f->ascender(), 0.0F) << *fam;
    }
}

}  // namespace
}  // namespace pintra_text
