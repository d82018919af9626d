/*
 * Decides whether a tool may take over a folder and removes only what the tool's own mark lists.
 * claim_folder inspects the folder, refuses it or empties it, and returns an OwnFolder; will_write
 * then records each name in the mark before the caller creates it, and release_folder undoes the
 * claim. The mark on disk is what a later run goes by, while listed_ holds the names of this claim
 * only. All checks in claim_folder come before its first removal, which is why a refusal leaves
 * the folder untouched.
 */
#include "kardo_tool/own_folder.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "mark.hpp"

namespace kardo_tool {

namespace fs = std::filesystem;

namespace {

// Removes the entry `p` without following a link: a link goes as a link, a folder with
// everything below it (std::filesystem::remove_all never follows links inside either).
std::expected<void, std::string> remove_entry(const fs::path& p) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(p, ec);
  // An absent entry is a success, since a name is recorded before it is created and may never have
  // been. This test comes before the one on `ec`, which can be set for an absent path too.
  if (st.type() == fs::file_type::not_found) return {};
  if (ec) return std::unexpected(p.string() + ": " + ec.message());
  // `st` describes the link itself, so a link to a folder is no directory here and only the link
  // is removed.
  if (fs::is_directory(st)) {
    fs::remove_all(p, ec);
  } else {
    fs::remove(p, ec);
  }
  if (ec) return std::unexpected(p.string() + ": " + ec.message());
  return {};
}

// "a, b, c" of the first few names, "and N more" after them.
std::string some(const std::vector<std::string>& names) {
  constexpr std::size_t kShown = 8;
  std::string out;
  // Ten names print as the first eight, then " and 2 more".
  for (std::size_t i = 0; i < names.size() && i < kShown; ++i) out += (i ? ", " : "") + names[i];
  if (names.size() > kShown) out += " and " + std::to_string(names.size() - kShown) + " more";
  return out;
}

}  // namespace

std::string mark_name(std::string_view tool) { return std::string(tool) + ".mark"; }

std::expected<fs::path, std::string> OwnFolder::will_write(std::string_view name) {
  // A recorded name is later deleted, so ".." or "a/b" must not get in: they would reach outside
  // the folder's top level. A bad name is a bug in the caller, hence the abort and not an error.
  if (!mark::plain_name(name) || name == mark_name(tool_)) {
    std::fputs("OwnFolder::will_write: not a plain name of the folder\n", stderr);
    std::abort();
  }
  const fs::path path = dir_ / name;
  if (std::find(listed_.begin(), listed_.end(), name) != listed_.end()) return path;
  // The name must be on disk before the caller gets the path. After a crash in between, the mark
  // lists a name that does not exist, which a later claim ignores; the other order would leave an
  // unlisted entry that makes it refuse.
  if (auto a = mark::append(dir_ / mark_name(tool_), name); !a) return std::unexpected(a.error());
  listed_.emplace_back(name);
  return path;
}

std::expected<OwnFolder, std::string> claim_folder(const fs::path& dir, std::string_view tool) {
  std::error_code ec;
  const std::string mark_file = mark_name(tool);
  const fs::path mark_path = dir / mark_file;
  const fs::file_status st = fs::symlink_status(dir, ec);
  if (ec && st.type() != fs::file_type::not_found) return std::unexpected(dir.string() + ": " + ec.message());
  if (!fs::exists(st)) {
    // Creates missing parents as well, but release_folder removes only `dir` itself.
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(dir.string() + ": " + ec.message());
    if (auto w = mark::write_empty(mark_path, true); !w) return std::unexpected(w.error());
    return OwnFolder(dir, std::string(tool), true);
  }
  // Also refuses a link to a folder, because `st` was taken without following it.
  if (!fs::is_directory(st)) return std::unexpected(dir.string() + " is not a folder");

  std::vector<std::string> inside;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    inside.push_back(it->path().filename().string());
  }
  if (ec) return std::unexpected(dir.string() + ": " + ec.message());
  // A directory's order is unspecified; sorting makes the names in the errors come out the same
  // each time.
  std::sort(inside.begin(), inside.end());
  if (inside.empty()) {
    if (auto w = mark::write_empty(mark_path, true); !w) return std::unexpected(w.error());
    return OwnFolder(dir, std::string(tool), false);
  }
  // An absent mark, a folder of that name and a link are all refused here, so a link cannot lend
  // this folder the list of another.
  if (!fs::is_regular_file(fs::symlink_status(mark_path, ec))) {
    return std::unexpected(dir.string() + " holds files " + std::string(tool) + " did not write (" + some(inside) +
                           "); give an absent or empty folder");
  }
  auto listed = mark::read(mark_path);
  if (!listed) return std::unexpected(listed.error() + "; the folder is left as it is");
  std::vector<std::string> foreign;
  for (const std::string& name : inside) {
    // Compares whole names at the top level only. A listed name that is not in the folder plays no
    // part.
    if (name != mark_file && std::find(listed->names.begin(), listed->names.end(), name) == listed->names.end()) {
      foreign.push_back(name);
    }
  }
  // A mark without the header lists nothing, so everything beside it is foreign and gets its own
  // message. Such a mark alone in the folder passes and is rewritten below.
  if (!foreign.empty() && !listed->current) {
    return std::unexpected(dir.string() + " holds " + mark_file + " of an earlier " + std::string(tool) +
                           ", which does not list what it wrote, beside " + some(foreign) +
                           "; nothing is removed: empty the folder by hand or give another");
  }
  if (!foreign.empty()) {
    return std::unexpected(dir.string() + " holds files " + std::string(tool) + " did not write: " + some(foreign) +
                           "; nothing is removed: move them out or give another folder");
  }
  // Everything here but the mark is an earlier run's, by its own record.
  for (const std::string& name : inside) {
    if (name == mark_file) continue;
    // The mark keeps its list until the removals are done, so if one fails or the run dies here,
    // the next claim still recognises what is left.
    if (auto r = remove_entry(dir / name); !r) return std::unexpected(r.error());
  }
  if (auto w = mark::write_empty(mark_path, false); !w) return std::unexpected(w.error());
  return OwnFolder(dir, std::string(tool), false);
}

std::expected<void, std::string> release_folder(const OwnFolder& claim, std::initializer_list<std::string_view> remove) {
  std::string errors;
  for (std::string_view name : remove) {
    if (std::find(claim.listed().begin(), claim.listed().end(), name) == claim.listed().end()) {
      std::fputs("release_folder: a name the claim did not record\n", stderr);
      std::abort();
    }
    // Goes on after a failure so that the error names each entry that stayed. The mark then stays
    // as well, and a later claim can still remove them.
    if (auto r = remove_entry(claim.dir() / name); !r) errors += (errors.empty() ? "" : "; ") + r.error();
  }
  if (!errors.empty()) return std::unexpected(errors);
  std::error_code ec;
  const std::string mark_file = mark_name(claim.tool());
  for (fs::directory_iterator it(claim.dir(), ec), end; !ec && it != end; it.increment(ec)) {
    // Anything beside the mark ends the release as a success and keeps the mark with its full
    // list, including names already removed.
    if (it->path().filename() != mark_file) return {};
  }
  if (ec) return std::unexpected(claim.dir().string() + ": " + ec.message());
  fs::remove(claim.dir() / mark_file, ec);
  // The mark has to go first because fs::remove deletes only an empty folder. If something has
  // appeared in it meanwhile, this fails and that entry is kept.
  if (!ec && claim.created()) fs::remove(claim.dir(), ec);
  if (ec) return std::unexpected(claim.dir().string() + ": " + ec.message());
  return {};
}

}  // namespace kardo_tool
