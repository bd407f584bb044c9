#include "core/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "core/folders.h"
#include "tests/fakes/hermetic_env.h"
#include "tests/fakes/test_files.h"

namespace {

using bwtest::WriteFile;
using bwtest::ReadFile;

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::set<std::string> Entries(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* e = readdir(dir))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
    closedir(dir);
  }
  return names;
}

// Runs `body` in a child process that has lost the root privileges which ignore file
// permissions, so that permission-refused paths really are refused even when the tests run as
// root. The child's gtest failures are reported by its exit code.
void AsOrdinaryUser(const std::function<void()>& body) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) == 0) {
      const unsigned drop = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) |
                            (1u << CAP_FOWNER);
      data[0].effective &= ~drop;
      syscall(SYS_capset, &header, data);
    }
    body();
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  EXPECT_EQ(bwtest::WaitChild(pid), 0) << "the unprivileged part failed (see above)";
}

}  // namespace

TEST(ForceCopy, CopiesContentsModeAndWriteTime) {
  const std::string dir = bwtest::MakeTempDir("copy");
  const std::string source = dir + "/BW";
  WriteFile(source, std::string(200000, 'b') + "end");
  ASSERT_EQ(chmod(source.c_str(), 0777), 0);
  const timespec times[2] = {{1000000000, 0}, {1100000000, 500}};
  ASSERT_EQ(utimensat(AT_FDCWD, source.c_str(), times, 0), 0);

  const std::string target = dir + "/copy";
  ASSERT_TRUE(ForceCopy(source, target, false));
  EXPECT_EQ(ReadFile(target), ReadFile(source));
  EXPECT_EQ(ModeOf(target), 0755u);  // executable stays executable, never world-writable
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1100000000);
  EXPECT_EQ(Entries(dir), (std::set<std::string>{"BW", "copy"}));  // no temporary left over
}

TEST(ForceCopy, ExistingTargetOnlyReplacedWhenAsked) {
  const std::string dir = bwtest::MakeTempDir("copy");
  WriteFile(dir + "/new", "new");
  WriteFile(dir + "/target", "old");
  ASSERT_EQ(chmod((dir + "/target").c_str(), 0444), 0);

  EXPECT_FALSE(ForceCopy(dir + "/new", dir + "/target", false));
  EXPECT_EQ(ReadFile(dir + "/target"), "old");
  EXPECT_TRUE(ForceCopy(dir + "/new", dir + "/target", true));  // read-only is no obstacle
  EXPECT_EQ(ReadFile(dir + "/target"), "new");
  EXPECT_EQ(Entries(dir), (std::set<std::string>{"new", "target"}));
}

TEST(ForceCopy, FailsWithoutASourceAndNeverWritesThroughALink) {
  const std::string dir = bwtest::MakeTempDir("copy");
  EXPECT_FALSE(ForceCopy(dir + "/missing", dir + "/target", true));
  EXPECT_FALSE(Exists(dir + "/target"));
  ASSERT_EQ(mkdir((dir + "/folder").c_str(), 0700), 0);
  EXPECT_FALSE(ForceCopy(dir + "/folder", dir + "/target", true));
  EXPECT_FALSE(Exists(dir + "/target"));

  // A target that is a link is replaced as a name; the file it pointed to keeps its data.
  const std::string outside = bwtest::MakeTempDir("outside") + "/precious";
  WriteFile(outside, "precious");
  WriteFile(dir + "/src", "update");
  ASSERT_EQ(symlink(outside.c_str(), (dir + "/link").c_str()), 0);
  ASSERT_TRUE(ForceCopy(dir + "/src", dir + "/link", true));
  EXPECT_EQ(ReadFile(outside), "precious");
  EXPECT_EQ(ReadFile(dir + "/link"), "update");
  EXPECT_NE(ModeOf(dir + "/link") & S_IFMT, mode_t(S_IFLNK));

  // A folder in the target's place is never replaced.
  EXPECT_FALSE(ForceCopy(dir + "/src", dir + "/folder", true));
  EXPECT_FALSE(ForceCopy(dir + "/src", dir + "/no-such-folder/target", true));
}

TEST(ForceDelete, DeletesFilesAndLinksButNotFolders) {
  const std::string dir = bwtest::MakeTempDir("del");
  WriteFile(dir + "/plain", "x");
  WriteFile(dir + "/locked", "x");
  ASSERT_EQ(chmod((dir + "/locked").c_str(), 0400), 0);
  const std::string outside = bwtest::MakeTempDir("outside") + "/target";
  WriteFile(outside, "kept");
  ASSERT_EQ(symlink(outside.c_str(), (dir + "/link").c_str()), 0);
  ASSERT_EQ(mkdir((dir + "/folder").c_str(), 0700), 0);

  EXPECT_TRUE(ForceDelete(dir + "/plain"));
  EXPECT_TRUE(ForceDelete(dir + "/locked"));
  EXPECT_TRUE(ForceDelete(dir + "/link"));
  EXPECT_EQ(ReadFile(outside), "kept");
  EXPECT_FALSE(ForceDelete(dir + "/folder"));
  EXPECT_FALSE(ForceDelete(dir + "/plain"));  // already gone
  EXPECT_FALSE(ForceDelete(""));
  EXPECT_EQ(Entries(dir), (std::set<std::string>{"folder"}));
}

TEST(ForceDelete, RefusedDeleteRetriesWithOwnerRightsOnly) {
  const std::string dir = bwtest::MakeTempDir("del");
  const std::string sealed = dir + "/sealed";
  ASSERT_EQ(mkdir(sealed.c_str(), 0700), 0);
  WriteFile(sealed + "/file", "x");
  WriteFile(sealed + "/other", "x");
  ASSERT_EQ(chmod((sealed + "/file").c_str(), 0444), 0);
  ASSERT_EQ(chmod(sealed.c_str(), 0555), 0);

  AsOrdinaryUser([&] {
    ASSERT_NE(unlink((sealed + "/other").c_str()), 0) << "the plain delete must be refused here";
    EXPECT_TRUE(ForceDelete(sealed + "/file"));
  });
  EXPECT_FALSE(Exists(sealed + "/file"));
  EXPECT_TRUE(Exists(sealed + "/other"));
  EXPECT_EQ(ModeOf(sealed), 0555u);  // the folder is given its mode back
}

TEST(DeleteTree, RemovesEverythingBelowIncludingReadOnlyParts) {
  const std::string root = bwtest::MakeTempDir("tree");
  const std::string tree = root + "/tree";
  ASSERT_TRUE(ForceFolder(tree + "/a/b/c"));
  WriteFile(tree + "/top.txt", "x");
  WriteFile(tree + "/a/.hidden", "x");
  WriteFile(tree + "/a/b/c/deep.txt", "x");
  WriteFile(tree + "/a/b/locked.txt", "x");
  ASSERT_EQ(chmod((tree + "/a/b/locked.txt").c_str(), 0444), 0);
  ASSERT_EQ(chmod((tree + "/a/b/c").c_str(), 0500), 0);
  ASSERT_EQ(chmod((tree + "/a/b").c_str(), 0555), 0);
  ASSERT_EQ(chmod(root.c_str(), 0555), 0);  // even the folder holding the tree

  AsOrdinaryUser([&] { EXPECT_TRUE(DeleteTree(tree + "/", false)); });
  EXPECT_FALSE(Exists(tree));
  EXPECT_EQ(ModeOf(root), 0555u);
  EXPECT_FALSE(DeleteTree(tree, true));  // nothing left to delete
}

TEST(DeleteTree, NeverFollowsLinksOutOfTheTree) {
  const std::string outside = bwtest::MakeTempDir("outside");
  WriteFile(outside + "/keep.txt", "kept");
  ASSERT_TRUE(ForceFolder(outside + "/sub"));
  WriteFile(outside + "/sub/keep2.txt", "kept");

  const std::string tree = bwtest::MakeTempDir("tree");
  ASSERT_TRUE(ForceFolder(tree + "/inner"));
  ASSERT_EQ(symlink(outside.c_str(), (tree + "/inner/to-folder").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/keep.txt").c_str(), (tree + "/to-file").c_str()), 0);
  ASSERT_EQ(symlink("/nowhere", (tree + "/dangling").c_str()), 0);

  EXPECT_TRUE(DeleteTree(tree, false));
  EXPECT_FALSE(Exists(tree));
  EXPECT_EQ(ReadFile(outside + "/keep.txt"), "kept");
  EXPECT_EQ(ReadFile(outside + "/sub/keep2.txt"), "kept");

  // A link given as the tree itself loses only the link.
  const std::string link = bwtest::MakeTempDir("l") + "/link";
  ASSERT_EQ(symlink(outside.c_str(), link.c_str()), 0);
  EXPECT_TRUE(DeleteTree(link + "/", false));
  EXPECT_FALSE(Exists(link));
  EXPECT_EQ(Entries(outside), (std::set<std::string>{"keep.txt", "sub"}));
}

TEST(DeleteTree, ReportsWhatCannotBeDeleted) {
  const std::string tree = bwtest::MakeTempDir("tree");
  WriteFile(tree + "/file", "x");
  EXPECT_FALSE(DeleteTree(tree + "/file", false));  // a file is not a tree
  EXPECT_TRUE(Exists(tree + "/file"));

  // A folder of another user that we may not write cannot be emptied: the rest still does.
  ASSERT_TRUE(ForceFolder(tree + "/others/foreign"));
  WriteFile(tree + "/others/foreign/f", "x");
  ASSERT_EQ(chown((tree + "/others/foreign").c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod((tree + "/others/foreign").c_str(), 0755), 0);
  ASSERT_EQ(chown((tree + "/others/foreign/f").c_str(), 65534, 65534), 0);
  AsOrdinaryUser([&] { EXPECT_FALSE(DeleteTree(tree, true)); });
  EXPECT_TRUE(Exists(tree + "/others/foreign/f"));
  EXPECT_FALSE(Exists(tree + "/file"));
}

TEST(ForceFolder, CreatesTheChainPrivateUnderTheDataFolder) {
  const std::string base = bwtest::MakeTempDir("ff");
  const mode_t mask = umask(022);
  EXPECT_TRUE(ForceFolder(base + "/x/y/z/"));
  EXPECT_EQ(ModeOf(base + "/x"), 0755u);
  EXPECT_EQ(ModeOf(base + "/x/y/z"), 0755u);
  EXPECT_TRUE(ForceFolder(base + "/x/y"));  // existing is fine

  ASSERT_FALSE(Exists(DataFolder()));
  EXPECT_TRUE(ForceFolder(DataFolder() + "Temp"));
  EXPECT_EQ(ModeOf(DataFolder()), 0700u);
  EXPECT_EQ(ModeOf(DataFolder() + "Temp"), 0700u);
  // The folder above the DataFolder is the user's own and keeps its mode.
  EXPECT_EQ(ModeOf(std::getenv("XDG_CONFIG_HOME")), 0700u);
  umask(mask);

  WriteFile(base + "/file", "x");
  EXPECT_FALSE(ForceFolder(base + "/file"));
  EXPECT_FALSE(ForceFolder(base + "/file/below"));
  EXPECT_FALSE(ForceFolder(""));
}

TEST(ForceFolder, TightensWhatOthersMayReachInTheDataFolderOnly) {
  // As an older version under umask 022 left it: the data folder and a folder in it open to
  // others, beside a folder of another user's, a link to a folder outside and a folder outside.
  const std::string outside = bwtest::MakeTempDir("outside");
  ASSERT_TRUE(ForceFolder(DataFolder() + "Logs"));
  const std::string foreign = DataFolder() + "Foreign";
  const std::string link = DataFolder() + "Linked";
  ASSERT_TRUE(ForceFolder(foreign));
  ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
  ASSERT_EQ(symlink(outside.c_str(), link.c_str()), 0);
  for (const std::string& folder : {DataFolder(), DataFolder() + "Logs", foreign, outside})
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);

  EXPECT_TRUE(ForceFolder(DataFolder() + "Logs/"));
  EXPECT_TRUE(ForceFolder(foreign));
  EXPECT_TRUE(ForceFolder(link));
  EXPECT_TRUE(ForceFolder(outside));
  EXPECT_EQ(ModeOf(DataFolder()), 0700u);
  EXPECT_EQ(ModeOf(DataFolder() + "Logs"), 0700u);
  EXPECT_EQ(ModeOf(foreign), 0755u);  // not ours to change
  EXPECT_EQ(ModeOf(outside), 0755u);  // neither through the link nor outside the data folder
  EXPECT_TRUE(DeleteTree(foreign, false));
  EXPECT_TRUE(ForceDelete(link));
}

TEST(ReplaceFileContents, WritesWholeIntoANewChainAndReplacesWithoutLeftovers) {
  const std::string dir = bwtest::MakeTempDir("replace") + "/a/b";
  const std::string path = dir + "/settings.xml";
  ASSERT_TRUE(ReplaceFileContents(path, "first"));
  ASSERT_TRUE(ReplaceFileContents(path, std::string(300000, 'x')));
  EXPECT_EQ(ReadFile(path), std::string(300000, 'x'));
  EXPECT_EQ(Entries(dir), (std::set<std::string>{"settings.xml"}));  // no temporary left over
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_FALSE(ReplaceFileContents(dir, "a folder is not replaced"));
  EXPECT_EQ(Entries(dir), (std::set<std::string>{"settings.xml"}));
}

TEST(ReadWholeFile, ReadsEveryByteOfSmallAndLargeFiles) {
  // Sizes around the point where a large text asks for large pages, and one that ends inside a
  // large page; the bytes differ from place to place so a misplaced piece shows.
  const std::string dir = bwtest::MakeTempDir("readwhole");
  for (const size_t size : {size_t{0}, size_t{1}, size_t{65537}, (size_t{8} << 20) - 1, size_t{8} << 20,
                            (size_t{11} << 20) + 12345}) {
    SCOPED_TRACE(size);
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 131) >> 7);
    const std::string path = dir + "/f" + std::to_string(size);
    WriteFile(path, text);
    std::string read = "left over";
    ASSERT_TRUE(ReadWholeFile(path, read));
    EXPECT_TRUE(read == text);
  }
  std::string read;
  EXPECT_FALSE(ReadWholeFile(dir + "/missing", read));
}
