// Grid layout (placeholder until the grid subset lands): laid out as a block.
#include "engine_impl.hpp"

namespace pintra_layout {
Size<float> Engine::Impl::compute_grid(std::uint32_t n, const LayoutInput& in) { return compute_block(n, in); }
}  // namespace pintra_layout
