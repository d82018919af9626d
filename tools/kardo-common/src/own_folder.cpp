#include "kardo_tool/own_folder.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace kardo_tool {

namespace fs = std::filesystem;

std::string mark_name(std::string_view tool) { return std::string(tool) + ".mark"; }

std::expected<OwnFolder, std::string> claim_folder(const fs::path& dir, std::string_view tool) {
  std::error_code ec;
  OwnFolder out;
  const fs::path mark_path = dir / mark_name(tool);
  const fs::file_status st = fs::symlink_status(dir, ec);
  if (ec && st.type() != fs::file_type::not_found) return std::unexpected(dir.string() + ": " + ec.message());
  if (fs::exists(st)) {
    if (!fs::is_directory(st)) return std::unexpected(dir.string() + " is not a folder");
    const bool empty = fs::is_empty(dir, ec);
    if (ec) return std::unexpected(dir.string() + ": " + ec.message());
    if (!empty) {
      if (!fs::is_regular_file(fs::symlink_status(mark_path, ec))) {
        return std::unexpected(dir.string() + " holds files " + std::string(tool) +
                               " did not write; give an absent or empty folder");
      }
      // An earlier run's folder: its contents are this tool's to drop, the folder stays.
      std::vector<fs::path> inside;
      for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) inside.push_back(e.path());
      if (ec) return std::unexpected(dir.string() + ": " + ec.message());
      for (const fs::path& p : inside) {
        fs::remove_all(p, ec);
        if (ec) return std::unexpected(p.string() + ": " + ec.message());
      }
    }
  } else {
    out.created = true;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(dir.string() + ": " + ec.message());
  }
  if (std::FILE* f = std::fopen(mark_path.c_str(), "wx")) {
    std::fclose(f);
    return out;
  }
  return std::unexpected(mark_path.string() + ": " + std::strerror(errno));
}

void release_folder(const fs::path& dir, std::string_view tool, const OwnFolder& claim) {
  std::error_code ec;
  const std::string mark = mark_name(tool);
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
    if (e.path().filename() != mark) return;
  }
  if (ec) return;
  fs::remove(dir / mark, ec);
  if (claim.created) fs::remove(dir, ec);
}

}  // namespace kardo_tool
