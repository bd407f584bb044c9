// The restore side's folder tree: which folders become rows, where files go, empty folders
// left out, sizes and check states passed up, checks passed down, and the sort order.

#include "selection/restore_tree_model.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "core/format.h"
#include "selection/path_macros.h"
#include "selection/server_libraries.h"
#include "tests/fakes/hermetic_env.h"

namespace {

// DOCS: root (D) holding a.txt; "sub" (D) holding b.txt and c.txt; "sub/deep" (0x10000 bit
// only, from a service that marks folders so) holding d.txt; "plain" without a folder mark
// (as the sub-folders of a folder chosen whole are recorded) holding e.txt; "empty" (D) with
// nothing in it. MUSIC: an unmarked root (the chain above a chosen file) holding f.mp3.
const char* const kListing =
    "[FOLDERS]\n"
    "1\tD\t20240101 1:00:00\t0\tDOCS[%MYDOCUMENTS%]:\n"
    "2\tD\t20240101 1:00:00\t1\tsub\n"
    "3\tD\t20240101 1:00:00\t1\tempty\n"
    "4\tA\t20240101 1:00:00\t1\tplain\n"
    "5\tD\t20240101 1:00:00\t2\tdeep\n"
    "6\tA\t20240101 1:00:00\t0\tMUSIC[%MYMUSIC%]:\n"
    "\n[FILES]\n"
    "100\tA1\tA\t\t\t20240105 1:00:00\t1\ta.txt\n"
    "20\tB1\tA\t\t\t20240105 1:00:00\t2\tb.txt\n"
    "300\tC1\tA\t\t\t20240105 1:00:00\t2\tc.txt\n"
    "4\tD1\tA\t\t\t20240105 1:00:00\t5\td.txt\n"
    "5\tE1\tA\t\t\t20240105 1:00:00\t4\te.txt\n"
    "6\tF1\tA\t\t\t20240105 1:00:00\t0\trsrc://photo/1\n"
    "7\tG1\tA\t\t\t20240105 1:00:00\t6\tf.mp3\n"
    "\n[END]\n";

class RestoreTree : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string home = std::getenv("HOME");
    const std::string config = std::getenv("XDG_CONFIG_HOME");
    mkdir((home + "/Documents").c_str(), 0700);
    mkdir(config.c_str(), 0700);
    std::ofstream(config + "/user-dirs.dirs", std::ios::binary) << "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n";
    InitSpecialFolders();
    set.LoadDefinitions();
    ASSERT_TRUE(set.ParseListingText(kListing));
    docs = set.FindById(kLibraryDocs);
    ASSERT_NE(docs, nullptr);
  }

  // The rows below `parent` (-1: the top) as their names.
  std::vector<std::string> Names(const TRestoreTreeModel& tree, int32_t parent) const {
    const auto& rows = parent < 0 ? tree.TopRows() : tree.Row(parent).Children;
    std::vector<std::string> names;
    for (int32_t row : rows) names.push_back(platform::WideToUtf8(tree.CellText(row, kItemColumnName)));
    return names;
  }
  int32_t Child(const TRestoreTreeModel& tree, int32_t parent, const std::string& name) const {
    const auto& rows = parent < 0 ? tree.TopRows() : tree.Row(parent).Children;
    for (int32_t row : rows) {
      if (platform::WideToUtf8(tree.CellText(row, kItemColumnName)) == name) return row;
    }
    ADD_FAILURE() << "no row " << name;
    return -1;
  }

  TServerLibraries set;
  TLibrary* docs = nullptr;
};

TEST_F(RestoreTree, FoldersNestFilesFindTheirDeepestFolderEmptyFoldersGo) {
  TRestoreTreeModel tree(set, *docs);
  const std::string documents = platform::WideToUtf8(SpecialFolder(kMacroMyDocuments));
  ASSERT_EQ(Names(tree, -1), std::vector<std::string>{"Documents"});
  const int32_t root = tree.TopRows()[0];
  EXPECT_EQ(platform::WideToUtf8(*tree.Row(root).Path), documents);
  // Folders first, then files; "empty" is gone; "plain", unmarked inside a marked folder, keeps
  // its file.
  EXPECT_EQ(Names(tree, root), (std::vector<std::string>{"plain", "sub", "a.txt"}));
  EXPECT_EQ(Names(tree, Child(tree, root, "plain")), std::vector<std::string>{"e.txt"});
  const int32_t sub = Child(tree, root, "sub");
  EXPECT_EQ(Names(tree, sub), (std::vector<std::string>{"deep", "b.txt", "c.txt"}));
  EXPECT_EQ(Names(tree, Child(tree, sub, "deep")), std::vector<std::string>{"d.txt"});
  EXPECT_EQ(tree.Row(sub).Size, 324);
  EXPECT_EQ(tree.Row(root).Size, 429);
  EXPECT_EQ(tree.CellText(sub, kItemColumnSize), FormatSize(324));
  EXPECT_EQ(tree.CellText(sub, kItemColumnBackedUp), u"");
  EXPECT_FALSE(tree.CellText(Child(tree, root, "a.txt"), kItemColumnBackedUp).empty());

  // An unmarked folder with no marked one above is no row: its file is at the top.
  TRestoreTreeModel music(set, *set.FindById(kLibraryMusic));
  EXPECT_EQ(Names(music, -1), std::vector<std::string>{"f.mp3"});

  // Resource paths are no files to show.
  TRestoreTreeModel custom(set, *set.FindById(kLibraryCustom));
  EXPECT_TRUE(custom.TopRows().empty());
  EXPECT_EQ(set.FindById(kLibraryCustom)->Items.Count(), 1);
}

TEST_F(RestoreTree, ChecksPassDownAndStatesPassUp) {
  TRestoreTreeModel tree(set, *docs);
  const int32_t root = tree.TopRows()[0];
  const int32_t sub = Child(tree, root, "sub");
  const int32_t deep = Child(tree, sub, "deep");
  EXPECT_EQ(tree.Row(root).Check, TCheckState::Unchecked);

  EXPECT_EQ(tree.SetChecked(Child(tree, sub, "b.txt"), true), TCheckState::Mixed);
  EXPECT_EQ(tree.Row(sub).Check, TCheckState::Mixed);
  EXPECT_EQ(tree.Row(root).Check, TCheckState::Mixed);
  EXPECT_EQ(tree.Row(deep).Check, TCheckState::Unchecked);

  EXPECT_EQ(tree.SetChecked(sub, true), TCheckState::Mixed);
  EXPECT_EQ(tree.Row(deep).Check, TCheckState::Checked);
  EXPECT_TRUE(tree.Row(Child(tree, deep, "d.txt")).Details->Selected);
  EXPECT_EQ(tree.Row(sub).Check, TCheckState::Checked);
  EXPECT_EQ(tree.Row(root).Check, TCheckState::Mixed);

  EXPECT_EQ(tree.SetChecked(root, true), TCheckState::Checked);
  for (const auto& item : docs->Items.Items()) EXPECT_TRUE(item.second->Selected);
  EXPECT_EQ(tree.SetChecked(Child(tree, deep, "d.txt"), false), TCheckState::Mixed);
  EXPECT_EQ(tree.Row(deep).Check, TCheckState::Unchecked);
  EXPECT_EQ(tree.Row(sub).Check, TCheckState::Mixed);
  EXPECT_EQ(tree.SetChecked(root, false), TCheckState::Unchecked);

  // A rebuilt tree shows the items' flags.
  tree.SetChecked(Child(tree, root, "a.txt"), true);
  TRestoreTreeModel again(set, *docs);
  EXPECT_EQ(again.Row(again.TopRows()[0]).Check, TCheckState::Mixed);
  EXPECT_EQ(again.Row(Child(again, again.TopRows()[0], "a.txt")).Check, TCheckState::Checked);
}

TEST_F(RestoreTree, SortingKeepsFoldersBeforeFiles) {
  TRestoreTreeModel tree(set, *docs);
  const int32_t root = tree.TopRows()[0];
  tree.Sort(kItemColumnSize, false);
  EXPECT_EQ(Names(tree, root), (std::vector<std::string>{"sub", "plain", "a.txt"}));
  EXPECT_EQ(Names(tree, Child(tree, root, "sub")), (std::vector<std::string>{"deep", "c.txt", "b.txt"}));
  tree.Sort(kItemColumnSize, true);
  EXPECT_EQ(Names(tree, root), (std::vector<std::string>{"plain", "sub", "a.txt"}));
  tree.Sort(kItemColumnName, false);
  EXPECT_EQ(Names(tree, root), (std::vector<std::string>{"sub", "plain", "a.txt"}));
}

}  // namespace
