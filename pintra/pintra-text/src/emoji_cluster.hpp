// Emoji classification of one grapheme cluster, shared by `grapheme_clusters`, `rangos_emoji`
// and the layout engine (which has the clusters already).
#pragma once

#include <string_view>

#include "pintra_text/layout.hpp"

namespace pintra_text::detail {

// Color with U+FE0F, Text with U+FE0E, Default when a code point has the Emoji property.
EmojiPresentation classify_cluster(std::string_view cluster);
// Whether a cluster of that presentation is shown as emoji: Color always, Default when one of
// its code points is in the default-presentation table.
bool is_emoji_cluster(std::string_view cluster, EmojiPresentation p);

}  // namespace pintra_text::detail
