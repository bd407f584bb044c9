// List files of "/ADD" and "/REMOVE": only this user's regular files in the spool folder are
// read and deleted, only absolute lines count, and the paths change the selection with one
// tray notice per path carrying the number of paths.

#include "mainwin/list_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/folders.h"
#include "selection/libraries.h"
#include "tests/fakes/hermetic_env.h"

namespace {

using platform::Utf8ToWide;

// Binary mode keeps the "\r\n" in the test text exactly as written, and the temporary stream
// closes at the end of the statement, so the file is complete before the next line reads it.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Uses lstat, so a symlink counts as present by itself whether or not its target exists, and the
// check never follows it.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// A plug-in catalog with no definitions text, no settings files and no totals, so the libraries
// below are loaded without anything from plug-ins.
class TNoPlugins : public TPluginCatalog {
 public:
  std::string DefinitionsText() const override { return std::string(); }
  std::vector<std::pair<std::string, std::string>> SettingsFiles() const override { return {}; }
  bool Totals(const std::string&, int32_t&, int64_t&) const override { return false; }
};

class ListFiles : public ::testing::Test {
 protected:
  // The spool folder must exist before each test, and its path is used with a trailing separator,
  // as in spool + "add-1.txt"; elsewhere is a fresh folder outside the spool, joined with "/".
  void SetUp() override {
    ASSERT_TRUE(EnsureListFileSpool());
    spool = ListFileSpoolFolder();
    elsewhere = bwtest::MakeTempDir("elsewhere");
  }
  std::string spool;
  std::string elsewhere;
};

TEST_F(ListFiles, OnlyAbsoluteLinesOfAFileInTheSpoolAreReadAndOnlyThatFileIsDeleted) {
  const std::string list = spool + "add-1.txt";
  // Trace: "/home/u/a.txt" keeps its path without the CR, "relative/b", the empty line and "../up"
  // are dropped, the inner blanks of "/home/u/dir with blanks" stay, and "/tmp/c" counts without a
  // final newline, giving 3 paths.
  WriteFile(list, "/home/u/a.txt\r\nrelative/b\n\n/home/u/dir with blanks\n../up\n/tmp/c");
  const TListFile file = ReadListFile(list);
  EXPECT_EQ(file.Check, TListFileCheck::Accepted);
  EXPECT_EQ(file.Paths, (std::vector<WideString>{u"/home/u/a.txt", u"/home/u/dir with blanks", u"/tmp/c"}));
  // An accepted file in the spool is deleted once read.
  DiscardListFile(list, file);
  EXPECT_FALSE(Exists(list));
}

TEST_F(ListFiles, AnythingOutsideTheSpoolOrNotAPlainFileIsRefusedAndKept) {
  const std::string outside = elsewhere + "/list.txt";
  WriteFile(outside, "/x\n");
  const std::string target = elsewhere + "/precious";
  WriteFile(target, "keep me");
  const std::string link = spool + "link.txt";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  const std::string folder = spool + "folder";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const std::string nested = folder + "/inner.txt";
  WriteFile(nested, "/x\n");
  const std::string big = spool + "big.txt";
  // One slash plus kListFileMaxBytes letters makes the file one byte over the limit.
  WriteFile(big, "/" + std::string(kListFileMaxBytes, 'a'));

  struct Case {
    std::string path;
    TListFileCheck check;
    bool deletable;
    std::string survivor;
  };
  // The ".." path climbs out of the spool, and a file in a spool subfolder is also outside, so
  // only direct children of the spool qualify. A link or folder in the spool is not a regular
  // file, and only the oversized file is ours and deletable. Survivors prove that nothing refused
  // is deleted, including a link's target.
  const std::vector<Case> cases = {
      {outside, TListFileCheck::OutsideSpool, false, outside},
      {spool + "../Spool/../Spool/../" + std::string("settings.xml"), TListFileCheck::OutsideSpool, false, ""},
      {"relative.txt", TListFileCheck::OutsideSpool, false, ""},
      {link, TListFileCheck::NotRegular, false, target},
      {folder, TListFileCheck::NotRegular, false, folder},
      {nested, TListFileCheck::OutsideSpool, false, nested},
      {spool + "missing.txt", TListFileCheck::NotRegular, false, ""},
      {big, TListFileCheck::TooLarge, true, ""},
  };
  for (const Case& c : cases) {
    const TListFile file = ReadListFile(c.path);
    EXPECT_EQ(file.Check, c.check) << c.path;
    EXPECT_EQ(file.Deletable, c.deletable) << c.path;
    EXPECT_TRUE(file.Paths.empty()) << c.path;
    // Discard is called even on refused files, to show it deletes only what ReadListFile marked
    // deletable.
    DiscardListFile(c.path, file);
    if (!c.survivor.empty()) {
      EXPECT_TRUE(Exists(c.survivor)) << c.path;
    }
  }
  // The link itself must remain, not just its target.
  EXPECT_TRUE(Exists(link));
  EXPECT_FALSE(Exists(big));  // ours, in the spool: gone although it was not read
}

TEST_F(ListFiles, PathsSelectDeselectOrJoinTheCustomLibraryWithOneNoticePerPath) {
  TNoPlugins none;
  TLibraries libraries(false);
  libraries.SetPlugins(&none);
  libraries.LoadDefinitions();
  TLibrary& docs = *libraries.FindById(kLibraryDocs);
  TLibrary& custom = *libraries.FindById(kLibraryCustom);
  // Both libraries start unselected, so the selected count below comes only from the applied
  // paths.
  docs.State = TSelectionState::None;
  custom.State = TSelectionState::None;
  const std::string known = elsewhere + "/known.doc";
  WriteFile(known, "12345");
  // Registers known.doc as an item of the docs library, so adding it must select that existing
  // item rather than join it to the custom library.
  ASSERT_TRUE(docs.AddFileItem(Utf8ToWide(known), kScanSizes, false));
  const std::string newFile = elsewhere + "/new.bin";
  WriteFile(newFile, "abc");
  const std::string newFolder = elsewhere + "/folder";
  ASSERT_EQ(::mkdir(newFolder.c_str(), 0700), 0);
  WriteFile(newFolder + "/inside", "1234567");

  std::vector<uint32_t> notices;
  const std::vector<WideString> paths = {Utf8ToWide(known), Utf8ToWide(newFile), Utf8ToWide(newFolder),
                                         Utf8ToWide(elsewhere + "/missing")};
  // With add set, each of the 4 paths gives one notice carrying the total count 4, the missing
  // path included, though that path is not joined. The 3 selections are the known item plus the
  // new file and folder in the custom library.
  ApplyListPaths(libraries, paths, true, [&](uint32_t count) { notices.push_back(count); });
  EXPECT_EQ(notices, (std::vector<uint32_t>(4, 4)));
  EXPECT_TRUE(docs.Items.Find(Utf8ToWide(known))->Selected);
  ASSERT_NE(custom.Items.Find(Utf8ToWide(newFile)), nullptr);
  ASSERT_NE(custom.Items.Find(Utf8ToWide(newFolder)), nullptr);
  EXPECT_EQ(custom.Items.Find(Utf8ToWide(elsewhere + "/missing")), nullptr);
  EXPECT_EQ(libraries.SelectedCount(), 3);

  notices.clear();
  // Removing deselects the known item and sends 2 notices of 2, and the missing path still does
  // not appear in the custom library.
  ApplyListPaths(libraries, {Utf8ToWide(known), Utf8ToWide(elsewhere + "/missing")}, false,
                 [&](uint32_t count) { notices.push_back(count); });
  EXPECT_EQ(notices, (std::vector<uint32_t>{2, 2}));
  EXPECT_FALSE(docs.Items.Find(Utf8ToWide(known))->Selected);
  EXPECT_EQ(custom.Items.Find(Utf8ToWide(elsewhere + "/missing")), nullptr);

  // The saved selection holds the additions: a fresh set reads them back.
  TLibraries reread(false);
  reread.SetPlugins(&none);
  reread.LoadDefinitions();
  ASSERT_TRUE(reread.LoadSelection());
  EXPECT_EQ(reread.FindById(kLibraryCustom)->CustomFolders.count(Utf8ToWide(newFolder)), 1u);
}

}  // namespace
