// Listing real folders for the browser, and the listing worker that a window can abandon.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "shelltree/enum_object_thread.h"
#include "shelltree/shell_enumerator.h"
#include "tests/fakes/hermetic_env.h"

namespace fs = std::filesystem;

namespace {

// Binary mode writes the bytes exactly as given, so "hello" is 5 bytes on disk, the Size checked
// later. The stream closes at the end of the statement.
void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

const TShellEntry* Find(const std::vector<TShellEntry>& entries, const std::string& name) {
  auto it = std::find_if(entries.begin(), entries.end(), [&](const TShellEntry& e) { return e.Name == name; });
  return it == entries.end() ? nullptr : &*it;
}

// A small real folder: files, an archive, an empty and a full subfolder, a hidden file and
// folder, a link to a folder and one to nothing.
fs::path MakeFixture() {
  // "full" holds a visible "inner" and a hidden ".only-hidden", while "dotonly" holds only ".git".
  // That is how the tests check that hidden subfolders do not count towards HasSubfolders.
  const fs::path root = bwtest::MakeTempDir("shell");
  WriteFile(root / "notes.txt", "hello");
  WriteFile(root / "bundle.zip", "PK\x03\x04");
  WriteFile(root / ".hidden.txt", "x");
  fs::create_directories(root / "full" / "inner");
  fs::create_directories(root / "full" / ".only-hidden");
  fs::create_directories(root / "empty");
  fs::create_directories(root / "dotonly" / ".git");
  fs::create_directories(root / ".secret");
  // link-to-full points at a real folder; dangling points at a path that is never created, so it
  // resolves to neither a file nor a folder.
  fs::create_directory_symlink(root / "full", root / "link-to-full");
  fs::create_symlink(root / "missing", root / "dangling");
  return root;
}

TEST(LocalShellEnumerator, ListsFoldersAndFilesAsTheBrowserShowsThem) {
  const fs::path root = MakeFixture();
  TLocalShellEnumerator enumerator;
  std::atomic<bool> cancel{false};

  std::vector<TShellEntry> folders;
  // Each listing here asks for one kind of entry; kEnumFolders and kEnumFiles are flags that
  // another test combines with |.
  ASSERT_TRUE(enumerator.Enumerate(root.string(), kEnumFolders, cancel, folders));
  std::vector<std::string> names;
  for (const TShellEntry& e : folders) names.push_back(e.Name);
  std::sort(names.begin(), names.end());
  // The names are sorted before comparing because the listing order is not part of the contract.
  // The hidden ".secret" is absent from the result.
  EXPECT_EQ(names, (std::vector<std::string>{"dotonly", "empty", "full", "link-to-full"}));
  EXPECT_TRUE(Find(folders, "full")->HasSubfolders);
  EXPECT_FALSE(Find(folders, "empty")->HasSubfolders);
  EXPECT_FALSE(Find(folders, "dotonly")->HasSubfolders);  // only a hidden folder inside
  // A linked folder is shown, never opened.
  const TShellEntry* link = Find(folders, "link-to-full");
  EXPECT_TRUE(link->Link);
  EXPECT_TRUE(link->Folder);
  // HasSubfolders is false even though the target "full" has a subfolder, so the enumerator does
  // not look inside a linked folder.
  EXPECT_FALSE(link->HasSubfolders);
  EXPECT_EQ(Find(folders, "full")->Path, (root / "full").string());

  std::vector<TShellEntry> files;
  ASSERT_TRUE(enumerator.Enumerate(root.string(), kEnumFiles, cancel, files));
  names.clear();
  for (const TShellEntry& e : files) names.push_back(e.Name);
  std::sort(names.begin(), names.end());
  // The archive is a file here (never a folder of the tree); the dangling link is nothing.
  EXPECT_EQ(names, (std::vector<std::string>{"bundle.zip", "notes.txt"}));
  const TShellEntry* notes = Find(files, "notes.txt");
  EXPECT_EQ(notes->Size, 5);
  EXPECT_NE(notes->LastWrite, 0u);
  EXPECT_FALSE(notes->Folder);
}

TEST(LocalShellEnumerator, FailsOnAMissingFolderAndStopsWhenCancelled) {
  TLocalShellEnumerator enumerator;
  std::atomic<bool> cancel{false};
  std::vector<TShellEntry> entries;
  // cancel is still false here, so this failure comes from the missing path alone.
  EXPECT_FALSE(enumerator.Enumerate(bwtest::TempRoot() + "/no/such/folder", kEnumFiles, cancel, entries));
  // With cancel set before the call, even an existing folder's listing returns false.
  cancel = true;
  EXPECT_FALSE(enumerator.Enumerate(MakeFixture().string(), kEnumFiles | kEnumFolders, cancel, entries));
}

TEST(LocalShellEnumerator, RootsStartWithHomeAndHoldTheFileSystem) {
  TLocalShellEnumerator enumerator;
  std::atomic<bool> cancel{false};
  std::vector<TShellEntry> roots;
  // Passing kShellRootFolder as the folder asks for the list of roots rather than the contents of
  // a real path.
  ASSERT_TRUE(enumerator.Enumerate(kShellRootFolder, kEnumFolders, cancel, roots));
  ASSERT_GE(roots.size(), 2u);
  EXPECT_EQ(roots[0].Root, TShellRootKind::Home);
  EXPECT_EQ(roots[0].Path, std::string(std::getenv("HOME")));
  EXPECT_TRUE(std::any_of(roots.begin(), roots.end(), [](const TShellEntry& e) {
    return e.Path == "/" && e.Root == TShellRootKind::FileSystem;
  }));
}

// Blocks every listing until released; stands for a share that does not answer.
class TGateEnumerator : public TShellEnumerator {
 public:
  // Ignores the flags and the cancel flag. It marks itself entered, wakes WaitEntered, then blocks
  // until Open, and returns a single entry "a" under the given folder. Since the cancel flag is
  // not read, only Open ends the wait.
  bool Enumerate(const std::string& folder, unsigned, const std::atomic<bool>&,
                 std::vector<TShellEntry>& entries) override {
    std::unique_lock<std::mutex> lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    // The predicate covers spurious wakeups and also the case where Open ran before this wait
    // began.
    changed_.wait(lock, [this] { return open_; });
    TShellEntry entry;
    entry.Name = "a";
    entry.Path = folder + "/a";
    entries.push_back(entry);
    return true;
  }
  // Returns once Enumerate has started, so the test knows the worker thread is inside the blocking
  // call.
  void WaitEntered() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return entered_; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // Both flags are read and written only under mutex_, and each only ever goes from false to true.
  bool entered_ = false;
  bool open_ = false;
};

// Polls Finished for up to 10 seconds and then returns the last state, so a worker that hangs
// fails the test instead of stalling it.
bool WaitFinished(const TEnumObjectThread& read) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!read.Finished() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  return read.Finished();
}

TEST(EnumObjectThread, DeliversTheListing) {
  auto gate = std::make_shared<TGateEnumerator>();
  std::shared_ptr<TEnumObjectThread> read = TEnumObjectThread::Start(gate, "/x", kEnumFiles);
  gate->WaitEntered();
  // While the gate is shut, the worker is still inside Enumerate: it has not finished and its
  // result is kPending.
  EXPECT_FALSE(read->Finished());
  EXPECT_EQ(read->Result(), TEnumObjectThread::kPending);
  gate->Open();
  ASSERT_TRUE(WaitFinished(*read));
  EXPECT_EQ(read->Result(), TEnumObjectThread::kSucceeded);
  // The gate builds its one entry from the folder "/x", so the path is "/x/a".
  const std::vector<TShellEntry> entries = read->TakeEntries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Path, "/x/a");
}

TEST(EnumObjectThread, AnAbandonedListingEndsOnItsOwnAndDeliversNothing) {
  auto gate = std::make_shared<TGateEnumerator>();
  std::shared_ptr<TEnumObjectThread> read = TEnumObjectThread::Start(gate, "/x", kEnumFiles);
  gate->WaitEntered();
  // Terminate is called while the worker is blocked inside Enumerate, and the gate cannot return
  // early.
  read->Terminate();
  std::weak_ptr<TEnumObjectThread> watch = read;
  read.reset();  // the owner forgets it, as a closing dialog does
  // After the test drops its pointer, the object is still alive, so the worker thread holds its
  // own share of ownership.
  EXPECT_FALSE(watch.expired());  // the stuck thread still holds it
  gate->Open();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!watch.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_TRUE(watch.expired());  // freed by its thread once the call returned
}

}  // namespace
