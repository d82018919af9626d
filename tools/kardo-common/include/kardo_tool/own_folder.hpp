#pragma once
// The working folder a storage-engine tool is given with --dir: the tool may fill it and
// empty it only of what it wrote there itself, so a mistyped path, or a file a user put
// beside the tool's, never costs a user their files.
//
// The folder carries the mark "<tool>.mark": a header line, then each top-level name the
// tool wrote inside, one a line, each recorded (and synced) before the name is created.
// A later claim removes only listed names and refuses a folder holding anything else.

#include <expected>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace kardo_tool {

// A claimed folder. Move-only, so that one value knows every name recorded in its mark;
// one thread at a time.
class OwnFolder {
 public:
  OwnFolder(OwnFolder&&) = default;
  OwnFolder& operator=(OwnFolder&&) = default;
  OwnFolder(const OwnFolder&) = delete;
  OwnFolder& operator=(const OwnFolder&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  // The folder did not exist before the claim.
  bool created() const { return created_; }
  // The names recorded in the mark since the claim, in order.
  const std::vector<std::string>& listed() const { return listed_; }
  // The tool whose mark this is.
  const std::string& tool() const { return tool_; }

  // Records `name` in the mark (appended and synced; once per name) so that a later claim
  // may remove it, and returns dir() / name. Call it before creating the name; on an error
  // the name is not recorded and must not be created. `name` must be one plain name (no
  // '/', no line break, not "." or "..", not the mark's own); anything else aborts.
  std::expected<std::filesystem::path, std::string> will_write(std::string_view name);

 private:
  friend std::expected<OwnFolder, std::string> claim_folder(const std::filesystem::path&, std::string_view);
  OwnFolder(std::filesystem::path dir, std::string tool, bool created)
      : dir_(std::move(dir)), tool_(std::move(tool)), created_(created) {}

  std::filesystem::path dir_;
  std::string tool_;
  bool created_ = false;
  std::vector<std::string> listed_;
};

// The file by which a later run of `tool` knows a folder as its own: "<tool>.mark".
std::string mark_name(std::string_view tool);

// Makes `dir` a folder holding only a fresh mark of `tool` (listing nothing). An absent
// folder is created, an empty one taken; one holding the mark has the names its mark
// lists removed first (links removed as links, never followed). Refused, with the folder
// left exactly as it was and the error saying why: a folder holding anything its mark
// does not list (the error names those entries), no mark or one of an earlier format
// (which lists nothing), a damaged mark, a file, a link. Not safe against another process
// claiming the same folder at once.
std::expected<OwnFolder, std::string> claim_folder(const std::filesystem::path& dir, std::string_view tool);

// Ends a claim: removes each of `remove` (names the claim recorded; another aborts), then,
// when the folder holds nothing but the mark, the mark, and the folder too when the claim
// created it. Anything else stays (kept databases, and the mark that lists them). The
// error names what could not be removed.
std::expected<void, std::string> release_folder(const OwnFolder& claim,
                                                std::initializer_list<std::string_view> remove = {});

}  // namespace kardo_tool
