#pragma once
// SVG path data ("d" attribute) to BezPath. Every command of the SVG grammar is read:
// M L H V C S Q T A Z, absolute and relative, with implicit repetition. Arcs become
// cubic segments. Malformed data is an error value; nothing is returned partially.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>

#include "pintra_base/geometry.hpp"

namespace pintra_base {

enum class SvgPathErrorKind : std::uint8_t {
  MissingMoveTo,   // data does not start with M or m
  UnknownCommand,  // a letter or byte that is no command
  BadNumber,       // a number expected and not found, or not finite
  BadFlag,         // an arc flag that is not 0 or 1
};

struct SvgPathError {
  SvgPathErrorKind kind;
  std::size_t offset;  // byte offset of the fault in the input
  friend bool operator==(const SvgPathError&, const SvgPathError&) = default;
};

// Empty or all-blank data gives an empty path.
std::expected<BezPath, SvgPathError> parse_svg_path(std::string_view data);

}  // namespace pintra_base
