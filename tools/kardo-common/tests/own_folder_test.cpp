#include "kardo_tool/own_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "prueba/dir_temporal.hpp"

namespace {

namespace fs = std::filesystem;

// Every path below `dir` with the bytes of its regular files, sorted.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string line = fs::relative(e.path(), dir).string();
    if (e.is_symlink()) line += " -> " + fs::read_symlink(e.path()).string();
    else if (e.is_regular_file()) line += " = " + prueba::leer(e.path());
    out.push_back(line);
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct Refused {
  const char* name;
  std::function<fs::path(const fs::path& base)> make;  // returns the folder to claim
  const char* why;
};

TEST(OwnFolder, RefusesWhatTheToolDidNotWriteAndLeavesItAsItWas) {
  const Refused cases[] = {
      {"foreign files",
       [](const fs::path& b) {
         prueba::escribir(b / "d/notes.txt", "mine\n");
         prueba::escribir(b / "d/kill-0/db", "also mine\n");
         return b / "d";
       },
       "holds files kardo-x did not write"},
      {"another tool's mark",
       [](const fs::path& b) {
         prueba::escribir(b / "d/kardo-y.mark", "");
         return b / "d";
       },
       "holds files kardo-x did not write"},
      {"a mark that is a folder",
       [](const fs::path& b) {
         fs::create_directories(b / "d/kardo-x.mark/inner");
         return b / "d";
       },
       "holds files kardo-x did not write"},
      {"a file",
       [](const fs::path& b) {
         prueba::escribir(b / "f", "a file\n");
         return b / "f";
       },
       "is not a folder"},
      {"a link to a marked folder",
       [](const fs::path& b) {
         prueba::escribir(b / "real/kardo-x.mark", "");
         prueba::escribir(b / "real/keep.txt", "keep\n");
         fs::create_directory_symlink(b / "real", b / "link");
         return b / "link";
       },
       "is not a folder"},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.name);
    prueba::DirTemporal base("kardo-tool-folder");
    const fs::path dir = c.make(base.ruta());
    const std::vector<std::string> before = listing(base.ruta());
    auto got = kardo_tool::claim_folder(dir, "kardo-x");
    ASSERT_FALSE(got.has_value());
    EXPECT_NE(got.error().find(c.why), std::string::npos) << got.error();
    EXPECT_EQ(listing(base.ruta()), before);
  }
}

TEST(OwnFolder, TakesAnAbsentEmptyOrMarkedFolderAndLeavesOnlyTheMark) {
  struct Taken {
    const char* name;
    std::function<void(const fs::path& dir)> make;
    bool created;
  };
  const Taken cases[] = {
      {"absent", [](const fs::path&) {}, true},
      {"empty", [](const fs::path& d) { fs::create_directories(d); }, false},
      {"an earlier run's",
       [](const fs::path& d) {
         prueba::escribir(d / "kardo-x.mark", "");
         prueba::escribir(d / "kill-3/db", "kept database\n");
       },
       false},
  };
  for (const Taken& c : cases) {
    SCOPED_TRACE(c.name);
    prueba::DirTemporal base("kardo-tool-folder");
    const fs::path dir = base.ruta() / "runs/d";
    c.make(dir);
    auto got = kardo_tool::claim_folder(dir, "kardo-x");
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->created, c.created);
    EXPECT_EQ(listing(dir), std::vector<std::string>{"kardo-x.mark = "});
  }
}

TEST(OwnFolder, ReleaseRemovesOnlyTheMarkAndAFolderItMade) {
  prueba::DirTemporal base("kardo-tool-folder");
  const fs::path made = base.ruta() / "made", given = base.ruta() / "given", kept = base.ruta() / "kept";
  fs::create_directories(given);
  auto a = kardo_tool::claim_folder(made, "kardo-x");
  auto b = kardo_tool::claim_folder(given, "kardo-x");
  auto c = kardo_tool::claim_folder(kept, "kardo-x");
  ASSERT_TRUE(a && b && c);
  prueba::escribir(kept / "kill-0/db", "failing database\n");
  kardo_tool::release_folder(made, "kardo-x", *a);
  kardo_tool::release_folder(given, "kardo-x", *b);
  kardo_tool::release_folder(kept, "kardo-x", *c);
  EXPECT_EQ(listing(base.ruta()),
            (std::vector<std::string>{"given", "kept", "kept/kardo-x.mark = ", "kept/kill-0",
                                      "kept/kill-0/db = failing database\n"}));
}

}  // namespace
