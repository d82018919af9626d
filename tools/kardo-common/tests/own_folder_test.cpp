/*
 * Tests folder claims on real temporary folders, comparing complete listings of names and contents
 * before and after. Two tables drive claim_folder, one of folders it must refuse without touching
 * them and one of folders it must take and empty. The other tests follow a claim through
 * will_write, a second claim and release_folder, and check that misuse aborts. The tool is
 * "kardo-x" throughout, so its mark is "kardo-x.mark".
 */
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

// The mark's first line, spelled out here so that a change of the format shows.
const std::string kHeader = "kardo-tool mark 2: the names written here, one a line\n";

// Every path below `dir` with the bytes of its regular files, sorted; links not followed.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string line = fs::relative(e.path(), dir).string();
    // The link test comes first because is_regular_file follows links: a link to a file would
    // otherwise be listed with the bytes of its target. A folder gets its bare path.
    if (e.is_symlink()) line += " -> " + fs::read_symlink(e.path()).string();
    else if (e.is_regular_file()) line += " = " + prueba::leer(e.path());
    out.push_back(line);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// An earlier run's folder `d`: its mark listing `names`, and a database under kill-3.
void earlier_run(const fs::path& d, const std::string& names) {
  // `names` goes in as it is, so a test supplies the line breaks itself and can leave one out or
  // add a damaged line. kill-3 is created whether or not `names` lists it.
  prueba::escribir(d / "kardo-x.mark", kHeader + names);
  prueba::escribir(d / "kill-3/db", "kept database\n");
}

// A folder that must be refused, with the pieces of text its error must contain.
struct Refused {
  const char* name;
  std::function<fs::path(const fs::path& base)> make;  // returns the folder to claim
  std::vector<const char*> why;                        // each must be in the error
};

TEST(OwnFolder, RefusesWhatTheToolDidNotWriteAndLeavesItAsItWas) {
  const Refused cases[] = {
      {"foreign files, no mark",
       [](const fs::path& b) {
         // The error is expected to give top-level names only, in sorted order: kill-0 and not
         // kill-0/db.
         prueba::escribir(b / "d/notes.txt", "mine\n");
         prueba::escribir(b / "d/kill-0/db", "also mine\n");
         return b / "d";
       },
       {"holds files kardo-x did not write", "kill-0, notes.txt"}},
      {"a foreign file beside listed leftovers",
       [](const fs::path& b) {
         // kill-3 is listed and could go, but one foreign file must stop the whole claim before
         // anything is removed.
         earlier_run(b / "d", "kill-3\n");
         prueba::escribir(b / "d/notes.txt", "a user's notes\n");
         return b / "d";
       },
       {"holds files kardo-x did not write: notes.txt", "nothing is removed"}},
      {"a foreign folder beside listed leftovers",
       [](const fs::path& b) {
         earlier_run(b / "d", "kill-3\n");
         // The expected text ends in ';' right after "photos", which shows that kill-3 is not
         // named as foreign.
         prueba::escribir(b / "d/photos/1.jpg", "a user's photo\n");
         return b / "d";
       },
       {"did not write: photos;"}},
      {"a mark of the earlier format beside other files",
       [](const fs::path& b) {
         // An empty mark lacks the header, so it lists nothing and kill-3 counts as foreign
         // although a tool may have written it.
         prueba::escribir(b / "d/kardo-x.mark", "");
         prueba::escribir(b / "d/kill-3/db", "kept database\n");
         return b / "d";
       },
       {"earlier kardo-x", "does not list what it wrote", "kill-3", "nothing is removed"}},
      {"a record cut short names nothing",
       [](const fs::path& b) {
         // "kill" has no line break, so it is dropped as a cut record. It must not match kill-3 as
         // a prefix either.
         earlier_run(b / "d", "kill");
         return b / "d";
       },
       {"did not write: kill-3"}},
      {"a damaged mark",
       [](const fs::path& b) {
         earlier_run(b / "d", "kill-3\n../up\n");
         return b / "d";
       },
       {"kardo-x.mark is damaged: line 3"}},
      {"another tool's mark",
       [](const fs::path& b) {
         // The header is right but the file name belongs to another tool, so for kardo-x this is
         // just a foreign file.
         prueba::escribir(b / "d/kardo-y.mark", kHeader);
         return b / "d";
       },
       {"holds files kardo-x did not write", "kardo-y.mark"}},
      {"a mark that is a folder",
       [](const fs::path& b) {
         // Has the right name but is not a regular file, so it is refused before any attempt to
         // read it.
         fs::create_directories(b / "d/kardo-x.mark/inner");
         return b / "d";
       },
       {"holds files kardo-x did not write"}},
      {"a mark that is a link to a mark",
       [](const fs::path& b) {
         // The linked mark is valid and lists kill-3. Were the link followed, the claim would
         // delete d/kill-3, which that mark does not speak for.
         earlier_run(b / "real", "kill-3\n");
         prueba::escribir(b / "d/kill-3/db", "a user's database\n");
         fs::create_symlink(b / "real/kardo-x.mark", b / "d/kardo-x.mark");
         return b / "d";
       },
       {"holds files kardo-x did not write"}},
      {"a file",
       [](const fs::path& b) {
         prueba::escribir(b / "f", "a file\n");
         return b / "f";
       },
       {"is not a folder"}},
      {"a link to a marked folder",
       [](const fs::path& b) {
         earlier_run(b / "real", "kill-3\n");
         // The target could be claimed under its own path; only the link in the way makes this a
         // refusal.
         fs::create_directory_symlink(b / "real", b / "link");
         return b / "link";
       },
       {"is not a folder"}},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.name);
    prueba::DirTemporal base("kardo-tool-folder");
    const fs::path dir = c.make(base.ruta());
    // Lists the whole base and not just `dir`, so a change to a link's target, such as "real",
    // would show too.
    const std::vector<std::string> before = listing(base.ruta());
    auto got = kardo_tool::claim_folder(dir, "kardo-x");
    ASSERT_FALSE(got.has_value());
    for (const char* why : c.why) EXPECT_NE(got.error().find(why), std::string::npos) << got.error();
    EXPECT_EQ(listing(base.ruta()), before);
  }
}

TEST(OwnFolder, TakesAnAbsentEmptyOrOwnFolderAndLeavesOnlyAFreshMark) {
  // A folder that must be taken. `created` is what the claim must report, true only where the
  // folder was absent.
  struct Taken {
    const char* name;
    std::function<void(const fs::path& base, const fs::path& dir)> make;
    bool created;
  };
  const Taken cases[] = {
      {"absent", [](const fs::path&, const fs::path&) {}, true},
      {"empty", [](const fs::path&, const fs::path& d) { fs::create_directories(d); }, false},
      {"an earlier run's, its leftovers listed",
       [](const fs::path&, const fs::path& d) {
         // kill-3 and log exist, while kill-9 is listed but was never made, which must not count
         // as an error.
         earlier_run(d, "kill-3\nlog\nkill-9\n");
         prueba::escribir(d / "log", "a log file\n");
       },
       false},
      {"a listed name that is a link out of the folder",
       [](const fs::path& b, const fs::path& d) {
         // Both listed names are links, one to a folder and one to a file. The claim must remove
         // the links and leave what they point to, which the listing of "outside" checks below.
         prueba::escribir(b / "outside/keep.txt", "a user's file\n");
         prueba::escribir(d / "kardo-x.mark", kHeader + "kill-3\nkill-4\n");
         fs::create_directories(d);
         fs::create_directory_symlink(b / "outside", d / "kill-3");
         fs::create_symlink(b / "outside/keep.txt", d / "kill-4");
       },
       false},
      {"the earlier format's mark alone",
       [](const fs::path&, const fs::path& d) { prueba::escribir(d / "kardo-x.mark", ""); }, false},
      {"a record cut short, nothing else",
       [](const fs::path&, const fs::path& d) { prueba::escribir(d / "kardo-x.mark", kHeader + "kill-4"); }, false},
  };
  for (const Taken& c : cases) {
    SCOPED_TRACE(c.name);
    prueba::DirTemporal base("kardo-tool-folder");
    // "runs" does not exist either, so the absent case also needs the parent to be created.
    const fs::path dir = base.ruta() / "runs/d";
    c.make(base.ruta(), dir);
    std::vector<std::string> outside;
    // Only the case with links makes this folder; in the others `outside` stays empty and its
    // check is skipped.
    if (fs::exists(base.ruta() / "outside")) outside = listing(base.ruta() / "outside");
    auto got = kardo_tool::claim_folder(dir, "kardo-x");
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->created(), c.created);
    EXPECT_EQ(got->dir(), dir);
    // The one entry left is the mark, holding the header and no names, so the old list must be
    // gone as well.
    EXPECT_EQ(listing(dir), std::vector<std::string>{"kardo-x.mark = " + kHeader});
    if (!outside.empty()) {
      EXPECT_EQ(listing(base.ruta() / "outside"), outside);
    }
  }
}

TEST(OwnFolder, ALaterClaimRemovesExactlyTheNamesRecordedBeforeTheyWereWritten) {
  prueba::DirTemporal base("kardo-tool-folder");
  const fs::path dir = base.ruta() / "d";
  {
    // The claim goes out of scope without a release, as when a tool ends and keeps its files: the
    // folder and the mark stay as they are.
    auto claim = kardo_tool::claim_folder(dir, "kardo-x");
    ASSERT_TRUE(claim) << claim.error();
    auto a = claim->will_write("kill-0");
    // Recording a name twice gives the same path and, as the checks on listed() and the mark show,
    // a single line.
    auto again = claim->will_write("kill-0");
    auto b = claim->will_write("summary.txt");
    ASSERT_TRUE(a && again && b);
    EXPECT_EQ(*a, dir / "kill-0");
    EXPECT_EQ(*again, *a);
    prueba::escribir(*a / "db", "kept\n");
    prueba::escribir(*b, "figures\n");
    EXPECT_EQ(claim->listed(), (std::vector<std::string>{"kill-0", "summary.txt"}));
    EXPECT_EQ(prueba::leer(dir / "kardo-x.mark"), kHeader + "kill-0\nsummary.txt\n");
  }
  // A file the tool did not record now blocks the next claim, and summary.txt, though listed, must
  // survive the refusal.
  prueba::escribir(dir / "notes.txt", "a user's notes\n");
  auto refused = kardo_tool::claim_folder(dir, "kardo-x");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("did not write: notes.txt;"), std::string::npos) << refused.error();
  EXPECT_EQ(prueba::leer(dir / "summary.txt"), "figures\n");

  // With the note moved out, only recorded names are left, so the same call succeeds and removes
  // both.
  fs::rename(dir / "notes.txt", base.ruta() / "notes.txt");
  auto taken = kardo_tool::claim_folder(dir, "kardo-x");
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(listing(dir), std::vector<std::string>{"kardo-x.mark = " + kHeader});
}

TEST(OwnFolder, ReleaseRemovesOnlyTheNamesItIsGivenAndAFolderItMade) {
  prueba::DirTemporal base("kardo-tool-folder");
  const fs::path made = base.ruta() / "made", given = base.ruta() / "given", kept = base.ruta() / "kept";
  // Only "given" exists before its claim; the claims create "made" and "kept", which decides
  // whether release may remove the folder.
  fs::create_directories(given);
  auto a = kardo_tool::claim_folder(made, "kardo-x");
  auto b = kardo_tool::claim_folder(given, "kardo-x");
  auto c = kardo_tool::claim_folder(kept, "kardo-x");
  ASSERT_TRUE(a && b && c);
  for (auto* claim : {&*a, &*b, &*c}) {
    ASSERT_TRUE(claim->will_write("log"));
    // kill-0 is recorded by all three but created only in "kept", so releasing it from "made" also
    // covers a recorded name that never came to exist.
    ASSERT_TRUE(claim->will_write("kill-0"));
    prueba::escribir(claim->dir() / "log/db", "log\n");
  }
  prueba::escribir(kept / "kill-0/db", "failing database\n");
  EXPECT_TRUE(kardo_tool::release_folder(*a, {"log", "kill-0"}));
  EXPECT_TRUE(kardo_tool::release_folder(*b, {"log"}));
  EXPECT_TRUE(kardo_tool::release_folder(*c, {"log"}));
  // "made" is gone, "given" remains as an empty folder, and "kept" still has its database and its
  // mark. That mark lists log too, since a release does not rewrite it.
  EXPECT_EQ(listing(base.ruta()),
            (std::vector<std::string>{"given", "kept", "kept/kardo-x.mark = " + kHeader + "log\nkill-0\n",
                                      "kept/kill-0", "kept/kill-0/db = failing database\n"}));
}

TEST(OwnFolder, ReleaseLeavesAFolderItMadeWhenSomeoneElseWroteIntoIt) {
  prueba::DirTemporal base("kardo-tool-folder");
  const fs::path dir = base.ruta() / "made";
  auto claim = kardo_tool::claim_folder(dir, "kardo-x");
  ASSERT_TRUE(claim);
  ASSERT_TRUE(claim->will_write("log"));
  prueba::escribir(dir / "log/db", "log\n");
  // Written behind the claim's back and not recorded, so the release must neither remove it nor
  // delete the folder around it.
  prueba::escribir(dir / "notes.txt", "written while the tool ran\n");
  // Leaving the folder in place is a success, not an error; the mark stays with its line for log
  // although log is gone.
  EXPECT_TRUE(kardo_tool::release_folder(*claim, {"log"}));
  EXPECT_EQ(listing(base.ruta()), (std::vector<std::string>{"made", "made/kardo-x.mark = " + kHeader + "log\n",
                                                            "made/notes.txt = written while the tool ran\n"}));
}

TEST(OwnFolderDeathTest, NamesOutsideTheFolderOrNeverRecordedAbort) {
  prueba::DirTemporal base("kardo-tool-folder");
  auto claim = kardo_tool::claim_folder(base.ruta() / "d", "kardo-x");
  ASSERT_TRUE(claim);
  // One name for each rule of will_write: empty, the two dot names, a separator, a line break and
  // the mark itself.
  for (const char* bad : {"", ".", "..", "a/b", "two\nlines", "kardo-x.mark"}) {
    SCOPED_TRACE(bad);
    // The call runs in a child process, so the abort ends only the child and `claim` stays usable
    // for the next name.
    EXPECT_DEATH((void)claim->will_write(bad), "OwnFolder::will_write: not a plain name");
  }
  // kill-0 is a plain name, but this claim never recorded it, and that alone must abort the
  // release.
  EXPECT_DEATH((void)kardo_tool::release_folder(*claim, {"kill-0"}), "release_folder: a name the claim did not record");
}

}  // namespace
