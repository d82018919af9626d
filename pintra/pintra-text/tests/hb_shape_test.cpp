// Cross-check: glyphs and advances of single-font, single-line texts equal those printed by
// `hb-shape` (Debian's libharfbuzz-bin) on the same built-in font files, laid out at a size
// equal to the font's units per em so that both speak in font units.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "comun.hpp"

namespace pintra_text {
namespace {

// One glyph of the reference output. Offsets are not kept, so the comparison covers id, cluster
// and advance.
struct HbGlyph {
    unsigned id = 0, cluster = 0;
    int advance = 0;
};

// Parses "[gid=cluster@dx,dy+adv|...]" as printed with --no-glyph-names.
std::vector<HbGlyph> parse(const std::string& out) {
    std::vector<HbGlyph> glyphs;
    // Keeps what lies between the first pair of brackets, so only the first shaped line is read.
    // An empty pair gives an empty vector.
    std::string body = out.substr(out.find('[') + 1);
    body = body.substr(0, body.find(']'));
    std::stringstream ss(body);
    std::string item;
    while (std::getline(ss, item, '|')) {
        HbGlyph g;
        g.id = static_cast<unsigned>(std::stoul(item.substr(0, item.find('='))));
        // std::stoul stops at the first character that is not a digit, so "12=3@-40,0+0" gives id
        // 12 and cluster 3, and the text after the last plus gives advance 0.
        g.cluster = static_cast<unsigned>(std::stoul(item.substr(item.find('=') + 1)));
        g.advance = std::stoi(item.substr(item.rfind('+') + 1));
        glyphs.push_back(g);
    }
    return glyphs;
}

std::string run_hb_shape(const std::string& font_file, const std::string& text) {
    // mkstemp writes the final name into this array, so it has to be a modifiable buffer and not a
    // pointer to a literal.
    char path[] = "/tmp/pintra-hb-XXXXXX";
    int fd = mkstemp(path);
    // EXPECT is used because the ASSERT macros return without a value, which does not compile in a
    // function that returns a string.
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    // The text travels in a file, so its quotes and spaces never meet the shell. The option
    // --utf8-clusters makes clusters byte offsets, the unit the layout uses.
    std::string cmd = "hb-shape --no-glyph-names --utf8-clusters --text-file='" + std::string(path) + "' '" + font_file + "' 2>&1";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        std::size_t n = 0;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    // Removed only after pclose has waited for the tool, which reads the file while it runs.
    unlink(path);
    return out;
}

TEST(HbShape, AdvancesMatchTheReferenceShaper) {
    // A missing tool fails the test instead of skipping it, so the cross-check cannot silently
    // disappear.
    ASSERT_EQ(std::system("hb-shape --version > /dev/null 2>&1"), 0)
        << "hb-shape is missing: install Debian's libharfbuzz-bin (scripts/setup.sh does)";
    struct Case {
        const char* script;
        const char* family;
        const char* file;
        const char* text;
    };
    // Inter has no CJK glyphs, so that row compares .notdef glyphs and their advances.
    const Case cases[] = {
        {"Latin", "Inter", "Inter-Regular.otf", "AVA To Wavy, office fjord!"},
        {"Latin mono", "Liberation Mono", "LiberationMono-Regular.ttf", "fn main() { x != y }"},
        {"Arabic", "DejaVu Sans", "DejaVuSans.ttf", "\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645"},
        {"Hebrew", "DejaVu Sans", "DejaVuSans.ttf", "\u05E9\u05B8\u05C1\u05DC\u05D5\u05B9\u05DD \u05E2\u05D5\u05B9\u05DC\u05B8\u05DD"},
        {"Devanagari", "Inter", "Inter-Regular.otf", "\u0928\u092E\u0938\u094D\u0924\u0947"},
        {"CJK", "Inter", "Inter-Regular.otf", "\u4E2D\u6587\u6F22\u5B57"},
        {"Cyrillic", "DejaVu Sans", "DejaVuSans.ttf", "\u041F\u0440\u0438\u0432\u0435\u0442"},
    };
    Typesetter ts = Typesetter::embedded_only();
    for (const Case& c : cases) {
        const std::string file = std::string(PINTRA_FONTS_DIR) + "/" + c.file;
        LayoutParams p;
        p.family = c.family;
        // The first layout serves only to reach the font and its units per em. With 2048 units,
        // size 2048 gives a scale of 1, so advances are whole font units and can be compared
        // exactly.
        p.size = 1;
        Layout probe = ts.layout_inner(c.text, p);
        ASSERT_FALSE(probe.lines().empty()) << c.script;
        p.size = static_cast<float>(probe.lines()[0].runs.at(0).font->units_per_em());
        Layout l = ts.layout_inner(c.text, p);
        ASSERT_EQ(l.lines().size(), 1U) << c.script;
        std::vector<Glyph> ours;
        for (const GlyphRun& r : l.lines()[0].runs) {
            EXPECT_EQ(r.font->family(), c.family) << c.script;  // one font for the whole text
            ours.insert(ours.end(), r.glyphs.begin(), r.glyphs.end());
        }
        std::vector<HbGlyph> ref = parse(run_hb_shape(file, c.text));
        // Must stop here on a mismatch, because the loop indexes both vectors with the same
        // counter.
        ASSERT_EQ(ours.size(), ref.size()) << c.script;
        for (std::size_t i = 0; i < ours.size(); ++i) {
            EXPECT_EQ(ours[i].id, ref[i].id) << c.script << " glyph " << i;
            EXPECT_EQ(ours[i].advance, static_cast<float>(ref[i].advance)) << c.script << " glyph " << i;
            EXPECT_EQ(ours[i].cluster, ref[i].cluster) << c.script << " glyph " << i;
        }
    }
}

}  // namespace
}  // namespace pintra_text
