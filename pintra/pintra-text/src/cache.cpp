// Shape cache: keys compared and hashed field by field (floats by bit pattern) and the two
// generations.
#include <array>
#include <bit>
#include <cstring>

#include "pintra_text/typesetter.hpp"

namespace pintra_text {

namespace {

// A small 64-bit hash with a fixed seed: 8 bytes at a time, multiply and fold.
class Hasher {
public:
    // The length goes in first, so strings that differ only in trailing zero bytes, or in where
    // one field stops and the next begins, feed different words. An 11-byte string feeds three
    // words: 11, its first 8 bytes, then the last 3 padded with zeros.
    void bytes(std::string_view s) {
        word(s.size());
        std::size_t i = 0;
        for (; i + 8 <= s.size(); i += 8) {
            std::uint64_t w = 0;
            // Copied rather than read through a cast pointer, since a string's bytes need not be
            // aligned to 8.
            std::memcpy(&w, s.data() + i, 8);
            word(w);
        }
        std::uint64_t tail = 0;
        if (i < s.size()) std::memcpy(&tail, s.data() + i, s.size() - i);
        word(tail);
    }
    void word(std::uint64_t w) {
        __uint128_t m = static_cast<__uint128_t>(h_ ^ w) * 0x9E3779B97F4A7C15ULL;
        // A product carries influence only towards higher bits; folding the high half onto the low
        // one lets every input bit reach the low bits too.
        h_ = static_cast<std::uint64_t>(m) ^ static_cast<std::uint64_t>(m >> 64);
    }
    void f32(float f) { word(std::bit_cast<std::uint32_t>(f)); }
    std::size_t done() const { return static_cast<std::size_t>(h_ ^ (h_ >> 29)); }

private:
    std::uint64_t h_ = 0x243F6A8885A308D3ULL;
};

// The booleans take bits 0 to 3 and the alignment bits 8 to 15, so no two combinations share a
// value: italic, strike-through and align 2 give 1 + 4 + 512 = 517.
std::uint64_t flags(bool italic, bool underline, bool strike, bool anywhere, std::uint8_t align) {
    return static_cast<std::uint64_t>(italic) | static_cast<std::uint64_t>(underline) << 1 |
           static_cast<std::uint64_t>(strike) << 2 | static_cast<std::uint64_t>(anywhere) << 3 |
           static_cast<std::uint64_t>(align) << 8;
}

// The fields of a key, borrowed, whether it is owned or a view.
struct Fields {
    std::string_view text, features, variations;
    std::optional<std::string_view> family;
    std::optional<float> max_width;
    std::array<float, 6> floats;
    std::uint64_t flags;
};

Fields fields(const ShapeKey& k) {
    return {k.text,
            k.features,
            k.variations,
            k.family ? std::optional<std::string_view>(*k.family) : std::nullopt,
            k.max_width,
            {k.size, k.line_height, k.weight, k.letter_spacing, k.word_spacing, k.width},
            flags(k.italic, k.underline, k.strikethrough, k.break_anywhere, k.align)};
}

// Must list the same fields in the same order as the overload for owned keys: a lookup by view
// finds a stored key only if both give equal hashes and compare equal.
Fields fields(const ShapeKeyView& v) {
    const LayoutParams& p = *v.p;
    return {v.text,
            p.features,
            p.variations,
            p.family,
            p.max_width,
            {p.size, p.line_height, p.weight, p.letter_spacing, p.word_spacing, p.width},
            flags(p.italic, p.underline, p.strikethrough, p.break_anywhere, p.align)};
}

std::size_t hash_of(const Fields& f) {
    Hasher h;
    h.bytes(f.text);
    h.bytes(f.features);
    h.bytes(f.variations);
    // Presence is hashed on its own, so an absent family and an empty one stay distinct, as they
    // do in `equal`.
    h.word(f.family.has_value());
    if (f.family) h.bytes(*f.family);
    h.word(f.max_width.has_value());
    if (f.max_width) h.f32(*f.max_width);
    for (float x : f.floats) h.f32(x);
    h.word(f.flags);
    return h.done();
}

bool same_bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

// Floats are compared by bits to agree with the hash. With `==`, 0.0 and -0.0 would be equal keys
// with different hashes, and a NaN would never match its own entry.
bool equal(const Fields& a, const Fields& b) {
    if (a.text != b.text || a.features != b.features || a.variations != b.variations || a.family != b.family ||
        a.flags != b.flags || a.max_width.has_value() != b.max_width.has_value())
        return false;
    if (a.max_width && !same_bits(*a.max_width, *b.max_width)) return false;
    for (std::size_t i = 0; i < a.floats.size(); ++i)
        if (!same_bits(a.floats[i], b.floats[i])) return false;
    return true;
}

}  // namespace

ShapeKey ShapeKey::from(std::string_view text, const LayoutParams& p) {
    ShapeKey k;
    k.text.assign(text);
    k.features.assign(p.features);
    k.variations.assign(p.variations);
    if (p.family) k.family.emplace(*p.family);
    k.max_width = p.max_width;
    k.size = p.size;
    k.line_height = p.line_height;
    k.weight = p.weight;
    k.letter_spacing = p.letter_spacing;
    k.word_spacing = p.word_spacing;
    k.width = p.width;
    k.italic = p.italic;
    k.underline = p.underline;
    k.strikethrough = p.strikethrough;
    k.break_anywhere = p.break_anywhere;
    k.align = p.align;
    return k;
}

std::size_t ShapeKeyHash::operator()(const ShapeKey& k) const { return hash_of(fields(k)); }
std::size_t ShapeKeyHash::operator()(const ShapeKeyView& v) const { return hash_of(fields(v)); }
bool ShapeKeyEq::operator()(const ShapeKey& a, const ShapeKey& b) const { return equal(fields(a), fields(b)); }
bool ShapeKeyEq::operator()(const ShapeKeyView& a, const ShapeKey& b) const { return equal(fields(a), fields(b)); }

const Layout* ShapeCache::find(const ShapeKeyView& k) {
    if (!actual_.empty()) {
        if (auto it = actual_.find(k); it != actual_.end()) {
            ++hits_;
            return &it->second;
        }
    }
    if (auto it = anterior_.find(k); it != anterior_.end()) {
        ++hits_;
        // The map node itself changes maps, so neither key nor layout is copied. The key cannot
        // already be in `actual_`, because the lookup above has just missed there.
        auto node = anterior_.extract(it);
        auto res = actual_.insert(std::move(node));
        return &res.position->second;
    }
    ++misses_;
    return nullptr;
}

void ShapeCache::insert(ShapeKey k, Layout l) {
    // With a limit of 2, a third insert moves both entries to `anterior_`, drops what that held,
    // and starts `actual_` with the new entry alone.
    if (actual_.size() >= limite_) {
        anterior_ = std::move(actual_);
        // A moved-from map has unspecified contents, so a fresh one is assigned before it is used
        // again.
        actual_ = Map{};
    }
    actual_.insert_or_assign(std::move(k), std::move(l));
}

void ShapeCache::insert_without_rotation(ShapeKey k, Layout l) {
    actual_.insert_or_assign(std::move(k), std::move(l));
}

// The hit and miss counters keep running, as they count since creation.
void ShapeCache::clear() {
    actual_.clear();
    anterior_.clear();
}

}  // namespace pintra_text
