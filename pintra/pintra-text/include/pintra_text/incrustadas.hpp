// The three fonts carried in the executable (static bytes, valid for the whole process).
#pragma once

#include <cstddef>
#include <span>

namespace pintra_text::incrustadas {

std::span<const std::byte> inter_regular();
std::span<const std::byte> dejavu_sans();
std::span<const std::byte> liberation_mono();

}  // namespace pintra_text::incrustadas
