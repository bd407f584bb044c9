// The folder tree and the file list over a scripted shell that can hang like a dead share:
// reads run on workers while the window goes on, cancel abandons them at once, filters and
// links shape the tree, sorting and checks behave as the pickers need.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHeaderView>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "tests/fakes/hermetic_env.h"
#include "tests/fakes/qt_test_env.h"
#include "ui/file_list.h"
#include "ui/file_tree.h"

namespace {

TShellEntry Folder(const std::string& path, bool hasSubfolders = true) {
  TShellEntry entry;
  entry.Path = path;
  entry.Name = path == "/" ? "File System" : path.substr(path.find_last_of('/') + 1);
  entry.Folder = true;
  entry.HasSubfolders = hasSubfolders;
  return entry;
}

TShellEntry File(const std::string& path, int64_t size, TFileTime lastWrite = 0) {
  TShellEntry entry = Folder(path);
  entry.Folder = false;
  entry.Size = size;
  entry.LastWrite = lastWrite;
  return entry;
}

// A shell whose folders the test writes. A folder in `Blocked` does not answer until Open(),
// whatever the cancel flag says (a call stuck in the kernel); one in `Failing` cannot be read.
class TScriptedShell : public TShellEnumerator {
 public:
  bool Enumerate(const std::string& folder, unsigned flags, const std::atomic<bool>&,
                 std::vector<TShellEntry>& entries) override {
    std::unique_lock<std::mutex> lock(mutex_);
    calls_.push_back(folder);
    changed_.wait(lock, [&] { return open_ || blocked_.count(folder) == 0; });
    const bool fail = failing_.erase(folder) != 0;
    ++returned_;
    if (fail) return false;
    for (const TShellEntry& entry : folders_[folder]) {
      if ((entry.Folder && (flags & kEnumFolders)) || (!entry.Folder && (flags & kEnumFiles))) {
        entries.push_back(entry);
      }
    }
    return true;
  }

  void Set(const std::string& folder, std::vector<TShellEntry> entries) {
    std::lock_guard<std::mutex> lock(mutex_);
    folders_[folder] = std::move(entries);
  }
  void Block(const std::string& folder) {
    std::lock_guard<std::mutex> lock(mutex_);
    blocked_.insert(folder);
  }
  void FailOnce(const std::string& folder) {
    std::lock_guard<std::mutex> lock(mutex_);
    failing_.insert(folder);
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  size_t Calls(const std::string& folder) {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(std::count(calls_.begin(), calls_.end(), folder));
  }
  int Returned() {
    std::lock_guard<std::mutex> lock(mutex_);
    return returned_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::vector<TShellEntry>> folders_;
  std::set<std::string> blocked_;
  std::set<std::string> failing_;
  std::vector<std::string> calls_;
  bool open_ = false;
  int returned_ = 0;
};

class FileTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bwtest::QtApp();
    shell_ = std::make_shared<TScriptedShell>();
    TShellEntry home = Folder("/h");
    home.Name = "Home";
    home.Root = TShellRootKind::Home;
    TShellEntry system = Folder("/");
    system.Root = TShellRootKind::FileSystem;
    shell_->Set(kShellRootFolder, {home, system});
  }
  void TearDown() override {
    shell_->Open();  // no worker stays stuck after the test
    tree_.reset();
    list_.reset();
  }

  // The tree over the scripted shell, with its roots read.
  TFileTree& Tree(TFileTree::TFilter filter = {}) {
    view_ = std::make_unique<QTreeView>();
    tree_ = std::make_unique<TFileTree>(view_.get(), std::move(filter), nullptr, shell_);
    EXPECT_TRUE(bwtest::QtWaitUntil([&] { return tree_->Model()->rowCount() == 2; }));
    return *tree_;
  }
  TFileList& List() {
    listView_ = std::make_unique<QTreeView>();
    list_ = std::make_unique<TFileList>(listView_.get(), nullptr, shell_);
    return *list_;
  }
  std::vector<std::string> ChildNames(const TFileNode* node) {
    std::vector<std::string> names;
    const QModelIndex parent = tree_->RowOf(node);
    for (int row = 0; row < tree_->Model()->rowCount(parent); ++row) {
      names.push_back(tree_->Model()->index(row, 0, parent).data().toString().toStdString());
    }
    return names;
  }
  std::vector<std::string> ListColumn(int column) {
    std::vector<std::string> texts;
    for (int row = 0; row < list_->Model()->rowCount(); ++row) {
      texts.push_back(list_->Model()->index(row, column).data().toString().toStdString());
    }
    return texts;
  }

  std::shared_ptr<TScriptedShell> shell_;
  std::unique_ptr<QTreeView> view_;
  std::unique_ptr<QTreeView> listView_;
  std::unique_ptr<TFileTree> tree_;
  std::unique_ptr<TFileList> list_;
};

TEST_F(FileTreeTest, RootsKeepTheirOrderFoldersAreSortedFilteredAndLinksStayClosed) {
  shell_->Set("/h", {Folder("/h/b10"), Folder("/h/skip-me"), Folder("/h/b2", false), Folder("/h/A"),
                     [] { TShellEntry e = Folder("/h/ln", false); e.Link = true; return e; }(),
                     File("/h/file.txt", 3)});
  TFileTree& tree = Tree([](const TFileNode& node) { return node.DisplayName() != "skip-me"; });
  EXPECT_EQ(ChildNames(tree.Root()), (std::vector<std::string>{"Home", "File System"}));

  TFileNode* home = tree.FindNode("/h");
  ASSERT_NE(home, nullptr);
  EXPECT_TRUE(tree.Model()->hasChildren(tree.RowOf(home)));
  tree.View()->expand(tree.RowOf(home));
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return home->Enumerated; }));
  EXPECT_EQ(ChildNames(home), (std::vector<std::string>{"A", "b2", "b10", "ln"}));

  // A folder known to hold no folder and a linked folder show no expander and are never read.
  TFileNode* link = tree.FindNode("/h/ln");
  ASSERT_NE(link, nullptr);
  EXPECT_FALSE(tree.Model()->hasChildren(tree.RowOf(link)));
  EXPECT_FALSE(tree.Model()->canFetchMore(tree.RowOf(link)));
  EXPECT_FALSE(tree.Model()->hasChildren(tree.RowOf(tree.FindNode("/h/b2"))));
  tree.Expand(link);
  tree.View()->expand(tree.RowOf(link));
  EXPECT_EQ(shell_->Calls("/h/ln"), 0u);

  // A folder that turns out empty loses its expander.
  shell_->Set("/h/A", {});
  TFileNode* a = tree.FindNode("/h/A");
  tree.Expand(a);
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return a->Enumerated; }));
  EXPECT_FALSE(tree.Model()->hasChildren(tree.RowOf(a)));
}

TEST_F(FileTreeTest, AHungFolderKeepsTheWindowGoingAndCancelAbandonsIt) {
  shell_->Set("/h", {Folder("/h/late")});
  shell_->Block("/h");
  TFileTree& tree = Tree();
  TFileNode* home = tree.FindNode("/h");
  tree.View()->expand(tree.RowOf(home));
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return shell_->Calls("/h") == 1; }));
  EXPECT_TRUE(tree.Busy());
  EXPECT_TRUE(home->Expanding);

  // The event loop runs on while the read hangs: a timer of the window still fires.
  bool ticked = false;
  QTimer::singleShot(0, [&] { ticked = true; });
  EXPECT_TRUE(bwtest::QtWaitUntil([&] { return ticked; }));

  bool finished = false;
  QObject::connect(&tree, &TFileTree::ReadFinished, [&](TFileNode*, bool) { finished = true; });
  tree.Cancel();  // returns at once, the read still stuck
  EXPECT_FALSE(tree.Busy());
  EXPECT_FALSE(home->Expanding);
  EXPECT_FALSE(home->Enumerated);
  EXPECT_EQ(shell_->Returned(), 1);  // only the roots have answered

  // When the stuck call finally returns, nothing of it reaches the tree.
  shell_->Open();
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return shell_->Returned() == 2; }));
  QCoreApplication::processEvents();  // anything the late answer could have posted
  EXPECT_EQ(tree.Model()->rowCount(tree.RowOf(home)), 0);
  EXPECT_FALSE(finished);
  // And a cancelled tree reads no more.
  EXPECT_FALSE(tree.Model()->canFetchMore(tree.RowOf(home)));
  tree.Expand(home);
  EXPECT_EQ(shell_->Calls("/h"), 1u);
}

TEST_F(FileTreeTest, AFailedReadLeavesTheFolderToBeReadAgain) {
  shell_->Set("/h", {Folder("/h/x")});
  shell_->FailOnce("/h");
  TFileTree& tree = Tree();
  TFileNode* home = tree.FindNode("/h");
  std::vector<bool> results;
  QObject::connect(&tree, &TFileTree::ReadFinished, [&](TFileNode* node, bool ok) {
    if (node == home) results.push_back(ok);
  });
  tree.Expand(home);
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return results.size() == 1; }));
  EXPECT_FALSE(results[0]);
  EXPECT_FALSE(home->Enumerated);
  EXPECT_TRUE(tree.Model()->canFetchMore(tree.RowOf(home)));
  tree.Expand(home);
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return results.size() == 2; }));
  EXPECT_TRUE(results[1]);
  EXPECT_EQ(ChildNames(home), (std::vector<std::string>{"x"}));
}

TEST_F(FileTreeTest, ChecksReachTheNodeAndTheHandlerOnlyWhenTheUserClicks) {
  shell_->Set("/h", {Folder("/h/x"), Folder("/h/y")});
  TFileTree& tree = Tree();
  tree.Expand(tree.FindNode("/h"));
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return tree.FindNode("/h/y") != nullptr; }));
  TFileNode* y = tree.FindNode("/h/y");
  std::vector<std::pair<TFileNode*, TCheckState>> handled;
  QObject::connect(&tree, &TFileTree::NodeChecked,
                   [&](TFileNode* node) { handled.emplace_back(node, node->CheckState); });
  const QModelIndex row = tree.RowOf(y);

  // The dialog's own summary: no handler runs.
  tree.SetCheckState(y, TCheckState::Mixed);
  EXPECT_EQ(row.data(Qt::CheckStateRole).toInt(), Qt::PartiallyChecked);
  EXPECT_TRUE(handled.empty());

  // A click on the box (what the view's delegate sends): a mixed box becomes checked.
  EXPECT_TRUE(tree.Model()->setData(row, Qt::Checked, Qt::CheckStateRole));
  ASSERT_EQ(handled.size(), 1u);
  EXPECT_EQ(handled[0].first, y);
  EXPECT_EQ(handled[0].second, TCheckState::Checked);
  EXPECT_EQ(tree.CheckedPaths(), (std::vector<WideString>{u"/h/y"}));
  EXPECT_TRUE(tree.Model()->setData(row, Qt::Unchecked, Qt::CheckStateRole));
  EXPECT_EQ(handled.back().second, TCheckState::Unchecked);
  EXPECT_TRUE(tree.CheckedPaths().empty());

  // The keyboard of a shown tree goes the same way.
  tree.View()->show();
  tree.View()->setCurrentIndex(row);
  QTest::keyClick(tree.View(), Qt::Key_Space);
  ASSERT_EQ(handled.size(), 3u);
  EXPECT_EQ(handled.back().second, TCheckState::Checked);
}

TEST_F(FileTreeTest, SelectPathOpensTheWayDownAsFoldersAreRead) {
  shell_->Set("/h", {Folder("/h/docs")});
  shell_->Set("/h/docs", {Folder("/h/docs/2024", false), Folder("/h/docs/2023", false)});
  TFileTree& tree = Tree();
  TFileNode* current = nullptr;
  QObject::connect(&tree, &TFileTree::CurrentNodeChanged, [&](TFileNode* node) { current = node; });
  tree.SelectPath(u"/h/docs/2024/");
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return current != nullptr; }));
  EXPECT_EQ(current->Path(), "/h/docs/2024");
  EXPECT_EQ(tree.CurrentNode(), current);
  // A path below what exists stops at the deepest folder there is.
  tree.SelectPath(u"/h/docs/2023/gone/deeper");
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return current->Path() == "/h/docs/2023"; }));
  // So does one below a folder that cannot be read.
  shell_->Set("/", {Folder("/srv")});
  shell_->FailOnce("/srv");
  tree.SelectPath(u"/srv/data");
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return current->Path() == "/srv"; }));
}

TEST_F(FileTreeTest, ListShowsFilesAndSortsByEachColumn) {
  // Files of several folders, as a list of search hits would show them.
  shell_->Set("/h", {File("/h/zeta.txt", 300, 133000000000000000ull), File("/h/b/Alpha.txt", 10),
                     File("/h/a/beta.txt", 2000, 132000000000000000ull), Folder("/h/sub")});
  TFileList& list = List();
  ASSERT_TRUE(list.FillAndWait(u"/h"));
  ASSERT_EQ(list.Count(), 3);  // folders are the tree's
  EXPECT_EQ(ListColumn(kColumnName), (std::vector<std::string>{"Alpha.txt", "beta.txt", "zeta.txt"}));
  EXPECT_EQ(ListColumn(kColumnModified)[0], "");  // unknown date stays empty

  list.Model()->sort(kColumnPath, Qt::AscendingOrder);
  EXPECT_EQ(ListColumn(kColumnPath), (std::vector<std::string>{"/h", "/h/a", "/h/b"}));
  list.Model()->sort(kColumnSize, Qt::AscendingOrder);
  EXPECT_EQ(ListColumn(kColumnName), (std::vector<std::string>{"Alpha.txt", "zeta.txt", "beta.txt"}));
  list.Model()->sort(kColumnSize, Qt::DescendingOrder);
  EXPECT_EQ(ListColumn(kColumnName), (std::vector<std::string>{"beta.txt", "zeta.txt", "Alpha.txt"}));
  list.Model()->sort(kColumnModified, Qt::AscendingOrder);
  EXPECT_EQ(ListColumn(kColumnName), (std::vector<std::string>{"Alpha.txt", "beta.txt", "zeta.txt"}));

  // A header click sorts through the view: first ascending, then reversed.
  list.View()->header()->setSortIndicator(kColumnSize, Qt::AscendingOrder);
  EXPECT_EQ(ListColumn(kColumnName).front(), "Alpha.txt");
  EXPECT_EQ(list.Model()->headerData(kColumnSize, Qt::Horizontal, Qt::DisplayRole).toString(), "Size");
}

TEST_F(FileTreeTest, ListChecksAndTheFolderSummary) {
  shell_->Set("/h", {File("/h/a", 1), File("/h/b", 2), File("/h/c", 3)});
  TFileList& list = List();
  ASSERT_TRUE(list.FillAndWait(u"/h"));
  std::vector<TFileItem*> handled;
  QObject::connect(&list, &TFileList::ItemChecked, [&](TFileItem* item) { handled.push_back(item); });
  EXPECT_EQ(list.CheckSummary(), TCheckState::Unchecked);

  list.SetCheckedPaths({u"/h/c", u"/elsewhere/x"});
  EXPECT_TRUE(handled.empty());
  EXPECT_EQ(list.CheckedPaths(), (std::vector<WideString>{u"/h/c"}));
  EXPECT_EQ(list.CheckSummary(), TCheckState::Mixed);

  const QModelIndex first = list.Model()->index(0, kColumnName);
  EXPECT_TRUE(list.Model()->setData(first, Qt::Checked, Qt::CheckStateRole));
  ASSERT_EQ(handled.size(), 1u);
  EXPECT_TRUE(handled[0]->Checked);
  EXPECT_EQ(handled[0]->WidePath(), u"/h/a");
  EXPECT_EQ(first.data(Qt::CheckStateRole).toInt(), Qt::Checked);

  // A key press on a shown list checks the current file.
  list.View()->show();
  list.View()->setCurrentIndex(list.Model()->index(1, kColumnName));
  QTest::keyClick(list.View(), Qt::Key_Space);
  ASSERT_EQ(handled.size(), 2u);
  EXPECT_EQ(handled[1]->WidePath(), u"/h/b");
  EXPECT_TRUE(handled[1]->Checked);

  list.SetAllChecked(true);
  EXPECT_EQ(list.CheckSummary(), TCheckState::Checked);
  list.SetAllChecked(false);
  EXPECT_EQ(list.CheckSummary(), TCheckState::Unchecked);
  EXPECT_EQ(handled.size(), 2u);
}

TEST_F(FileTreeTest, ListPathsOfAHungFolderEndsWhenTheListIsCancelled) {
  shell_->Set("/slow", {File("/slow/b", 1), File("/slow/a", 1), Folder("/slow/sub")});
  shell_->Block("/slow");
  TFileList& list = List();
  // The dialog closes while the read hangs (once the shell has been asked).
  QTimer closer;
  closer.setInterval(1);
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (shell_->Calls("/slow") == 1) list.Cancel();
  });
  closer.start();
  bool ok = true;
  EXPECT_TRUE(list.ListPaths(u"/slow", &ok).empty());
  EXPECT_FALSE(ok);
  EXPECT_TRUE(list.ListPaths(u"/slow", &ok).empty());  // refused while cancelled
  EXPECT_EQ(shell_->Calls("/slow"), 1u);
  closer.stop();

  shell_->Open();
  list.Resume();
  EXPECT_EQ(list.ListPaths(u"/slow", &ok), (std::vector<WideString>{u"/slow/a", u"/slow/b"}));
  EXPECT_TRUE(ok);
  EXPECT_EQ(list.Count(), 0);  // no rows added
}

TEST_F(FileTreeTest, AHandlerListingAnotherFolderDuringAWaitEndsNeitherWaitEarly) {
  shell_->Set("/slow", {File("/slow/s", 1)});
  shell_->Set("/fast", {File("/fast/f", 1)});
  shell_->Block("/slow");
  TFileList& list = List();
  std::vector<WideString> inner;
  bool innerDone = false;
  // A check handler of the dialog runs while the first folder hangs, and lists another.
  QTimer handler;
  handler.setInterval(1);
  QObject::connect(&handler, &QTimer::timeout, [&] {
    if (innerDone || shell_->Calls("/slow") != 1) return;
    innerDone = true;
    inner = list.ListPaths(u"/fast");
    shell_->Open();  // then the hung folder answers too
  });
  handler.start();
  bool ok = false;
  EXPECT_EQ(list.ListPaths(u"/slow", &ok), (std::vector<WideString>{u"/slow/s"}));
  EXPECT_TRUE(ok);
  EXPECT_EQ(inner, (std::vector<WideString>{u"/fast/f"}));
}

TEST_F(FileTreeTest, FillingAnotherFolderAbandonsTheReadUnderWay) {
  shell_->Set("/slow", {File("/slow/old", 1)});
  shell_->Set("/h", {File("/h/new", 1)});
  shell_->Block("/slow");
  TFileList& list = List();
  list.Fill(u"/slow");
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return shell_->Calls("/slow") == 1; }));
  ASSERT_TRUE(list.FillAndWait(u"/h"));
  shell_->Open();
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return shell_->Returned() == 2; }));
  QCoreApplication::processEvents();  // anything the late answer could have posted
  EXPECT_EQ(ListColumn(kColumnName), (std::vector<std::string>{"new"}));
  EXPECT_EQ(list.Folder(), u"/h");
}

// The real file system: an archive is a file of the list and no folder of the tree; the type
// comes from the MIME database.
TEST(FileTreeLocal, AnArchiveIsListedAsAFileAndNeverAsAFolder) {
  bwtest::QtApp();
  namespace fs = std::filesystem;
  // Under the (private) home, which is a root of its own wherever the test root lies.
  const fs::path root = fs::path(std::getenv("HOME")) / "picker";
  fs::create_directories(root / "sub");
  std::ofstream(root / "bundle.zip", std::ios::binary) << "PK\x03\x04";
  std::ofstream(root / "notes.txt", std::ios::binary) << "hello";

  QTreeView treeView;
  TFileTree tree(&treeView);
  const WideString folder = platform::Utf8ToWide(root.string());
  tree.SelectPath(folder);
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return tree.CurrentNode() != nullptr && tree.CurrentNode()->Path() == root.string(); }));
  TFileNode* node = tree.CurrentNode();
  tree.Expand(node);
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return node->Enumerated; }));
  ASSERT_EQ(node->Count(), 1u);
  EXPECT_EQ(node->Child(0)->DisplayName(), "sub");

  QTreeView listView;
  TFileList list(&listView);
  ASSERT_TRUE(list.FillAndWait(folder));
  ASSERT_EQ(list.Count(), 2);
  TFileItem* zip = list.Item(0);
  EXPECT_EQ(zip->DisplayName(), "bundle.zip");
  EXPECT_NE(zip->TypeName(), "File");  // the MIME database knows archives
  EXPECT_EQ(list.Item(1)->Size(), 5);
  EXPECT_NE(list.Item(1)->Modified(), 0);
}

}  // namespace
