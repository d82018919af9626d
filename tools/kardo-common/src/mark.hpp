#pragma once
// The bytes of a tool's folder mark: a header line, then one top-level name a line. Only
// own_folder.cpp uses it.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kardo_tool::mark {

// The first line of every mark this code writes. A mark without it is of the earlier
// format (an empty file), which lists nothing.
inline constexpr std::string_view kHeader = "kardo-tool mark 2: the names written here, one a line\n";

struct Contents {
  bool current = false;            // carries kHeader
  std::vector<std::string> names;  // in the order recorded; empty unless current
};

// One name of a folder's top level: not empty, no '/', no line break or NUL, not "." or "..".
bool plain_name(std::string_view name);

// What the bytes of a mark list. A last line without its line break is a record cut short
// before its name was created and lists nothing; any other line that is not a plain name
// is damage, returned as an error.
std::expected<Contents, std::string> parse(std::string_view bytes);

// The mark at `path`, read without following a link (bounded: a mark of more than 1 MiB
// is damage).
std::expected<Contents, std::string> read(const std::filesystem::path& path);

// Writes a mark listing nothing at `path` and syncs it and its folder. `fresh`: the file
// must not exist yet; otherwise it replaces the mark's contents in place.
std::expected<void, std::string> write_empty(const std::filesystem::path& path, bool fresh);

// Appends `name` as one line to the mark at `path` and syncs it.
std::expected<void, std::string> append(const std::filesystem::path& path, std::string_view name);

}  // namespace kardo_tool::mark
