// A node of the folder tree: which rows show an expander, which are drives, and the order of
// children.

#include <gtest/gtest.h>

#include "shelltree/file_node.h"

namespace {

// The name is the text after the last '/', so "/h/a" gives "a"; for "/" find_last_of returns 0 and
// the name comes out empty. Only Path, Name and Folder are set here, and the other fields keep
// their defaults.
TShellEntry FolderEntry(const std::string& path) {
  TShellEntry entry;
  entry.Path = path;
  entry.Name = path.substr(path.find_last_of('/') + 1);
  entry.Folder = true;
  return entry;
}

TEST(FileNode, ExpanderAndDriveRules) {
  struct Case {
    const char* what;
    TShellEntry entry;
    bool mayHaveChildren;
    bool driveRoot;
  };
  // Takes the entry by value, lets the lambda change that copy and returns it, so each case
  // differs from a plain folder in the one field its lambda sets.
  auto with = [](TShellEntry e, auto change) {
    change(e);
    return e;
  };
  const Case cases[] = {
      {"plain folder", FolderEntry("/h/a"), true, false},
      {"known empty", with(FolderEntry("/h/a"), [](TShellEntry& e) { e.HasSubfolders = false; }), false, false},
      {"linked folder", with(FolderEntry("/h/l"), [](TShellEntry& e) { e.Link = true; }), false, false},
      {"file", with(FolderEntry("/h/f"), [](TShellEntry& e) { e.Folder = false; }), false, false},
      {"file system", with(FolderEntry("/"), [](TShellEntry& e) { e.Root = TShellRootKind::FileSystem; }), true, true},
      {"volume root", with(FolderEntry("/media/a/S"), [](TShellEntry& e) { e.Root = TShellRootKind::Volume; }), true, true},
      {"volume through /", with(FolderEntry("/media/a/S"), [](TShellEntry& e) { e.VolumeTop = true; }), true, true},
      {"home", with(FolderEntry("/h"), [](TShellEntry& e) { e.Root = TShellRootKind::Home; }), true, false},
  };
  // Every case node is given this entry-less root as its parent; the nodes are built in turn
  // inside the loop and are not kept.
  TFileNode root;
  for (const Case& c : cases) {
    TFileNode node(&root, c.entry);
    EXPECT_EQ(node.MayHaveChildren(), c.mayHaveChildren) << c.what;
    EXPECT_EQ(node.IsDriveRoot(), c.driveRoot) << c.what;
  }
  // Once read, the children decide.
  TFileNode read(&root, FolderEntry("/h/r"));
  // The node is marked as read but given no children, so the real list of children, which is
  // empty, decides over the folder flags and the answer is false.
  read.Enumerated = true;
  EXPECT_FALSE(read.MayHaveChildren());
  EXPECT_TRUE(root.MayHaveChildren());  // the roots are always there to read
}

TEST(FileNode, SortsChildrenByNameAndKeepsRowsInStep) {
  TFileNode root;
  std::vector<std::unique_ptr<TFileNode>> children;
  // These names tell the possible orders apart. Plain byte order would put "Img9" first. A
  // case-blind text order would put "img10" before "img9". Only ignoring case and comparing
  // numbers by value gives alpha, Img9, img10.
  for (const char* path : {"/x/img10", "/x/Img9", "/x/alpha"}) {
    children.push_back(std::make_unique<TFileNode>(&root, FolderEntry(path)));
  }
  // Before sorting, the children keep the order they were given in, and each Row is the child's
  // index in that order.
  root.SetChildren(std::move(children));
  EXPECT_EQ(root.Child(0)->DisplayName(), "img10");
  EXPECT_EQ(root.Child(2)->Row(), 2);
  root.SortChildren();
  ASSERT_EQ(root.Count(), 3u);
  EXPECT_EQ(root.Child(0)->DisplayName(), "alpha");
  EXPECT_EQ(root.Child(1)->DisplayName(), "Img9");
  EXPECT_EQ(root.Child(2)->DisplayName(), "img10");
  // Every Row is checked against its new index, so sorting must renumber the rows along with the
  // children.
  for (size_t i = 0; i < root.Count(); ++i) EXPECT_EQ(root.Child(i)->Row(), static_cast<int>(i));
  EXPECT_EQ(root.FindChild("/x/Img9"), root.Child(1));
  EXPECT_EQ(root.FindChild("/x/none"), nullptr);
  EXPECT_EQ(root.Child(1)->WidePath(), u"/x/Img9");
}

}  // namespace
