#pragma once
// The working folder a storage-engine tool is given with --dir: the tool may fill it and
// empty it only when it is plainly the tool's own, so a mistyped path never costs a user
// their files.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kardo_tool {

struct OwnFolder {
  bool created = false;  // the folder did not exist before the claim
};

// The file by which a later run of `tool` knows a folder as its own: "<tool>.mark".
std::string mark_name(std::string_view tool);

// Makes `dir` an empty folder holding only `tool`'s mark. An absent folder is created, an
// empty one taken, one holding the mark (an earlier run's) emptied first; anything else (a
// folder with other files and no mark, a file, a link) is refused, left as it was, and the
// error says why. Not safe against another process claiming the same folder at once.
std::expected<OwnFolder, std::string> claim_folder(const std::filesystem::path& dir,
                                                   std::string_view tool);

// Ends a claim: when `dir` holds nothing but `tool`'s mark, removes the mark, and the
// folder too when the claim created it. A folder holding anything else (kept databases)
// stays as it is.
void release_folder(const std::filesystem::path& dir, std::string_view tool, const OwnFolder& claim);

}  // namespace kardo_tool
