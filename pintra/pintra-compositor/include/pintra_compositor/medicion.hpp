#pragma once
// The layout engine's measure function for a mounted tree: a leaf whose layout node has a
// TextMeasure is measured with the caller's typesetter; any other leaf is (0, 0). Borrows
// both references for the compute call it is passed to; UI thread only.

#include <array>
#include <cstdint>
#include <unordered_map>

#include "pintra_compositor/mounted.hpp"
#include "pintra_layout/engine.hpp"

namespace pintra_text {
class Typesetter;
}

namespace pintra_compositor::render::medicion {

struct TextMeasurer {
  pintra_text::Typesetter& typesetter;
  const std::unordered_map<std::uint64_t, TextMeasure>& measures;

  pintra_layout::Size<float> operator()(const pintra_layout::KnownDimensions& known,
                                        const pintra_layout::Size<pintra_layout::AvailableSpace>& available,
                                        pintra_layout::NodeId id) const;
};

}  // namespace pintra_compositor::render::medicion
