/*
 * Checks how the platform layer maps a Unix file's inode onto attribute bits, sizes and times in
 * ticks. Attributes come from the owner's write bit, a leading dot in the name and the file type,
 * and setting them changes the permission bits without ever widening them. Times convert exactly
 * between ticks and Unix seconds with nanoseconds, including before 1970, and the creation time
 * falls back to the write time where no birth time exists. Links report their target's data under
 * their own name, and are refused as a way to change attributes.
 */
#include "platform/file_info.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "tests/fakes/hermetic_env.h"

using namespace platform;

namespace {

// Returns the path so a test can create and name a file in one expression.
std::string MakeFile(const std::string& path, const std::string& text = "x") {
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// stat follows links, so for a link this reads the target's permission bits.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

}  // namespace

TEST(FileInfo, AttributesFollowTheInode) {
  const std::string dir = bwtest::MakeTempDir("attr");
  struct Case {
    const char* name;
    bool folder;
    mode_t mode;
    uint32_t expected;
  } cases[] = {
      {"plain.txt", false, 0644, kFileAttributeArchive},
      {"locked.txt", false, 0444, kFileAttributeArchive | kFileAttributeReadOnly},
      {"group-writable-only", false, 0464, kFileAttributeArchive | kFileAttributeReadOnly},
      {".hidden", false, 0600, kFileAttributeArchive | kFileAttributeHidden},
      {"folder", true, 0755, kFileAttributeDirectory},
      {".config", true, 0700, kFileAttributeDirectory | kFileAttributeHidden},
      {"sealed", true, 0555, kFileAttributeDirectory | kFileAttributeReadOnly},
  };
  for (const auto& c : cases) {
    const std::string path = dir + "/" + c.name;
    if (c.folder)
      ASSERT_EQ(mkdir(path.c_str(), c.mode), 0);
    else
      MakeFile(path);
    // chmod after creating, because the process umask may have removed bits from the requested
    // mode.
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    TFileInfo info;
    ASSERT_TRUE(GetFileInfo(path, info)) << c.name;
    EXPECT_EQ(info.attributes, c.expected) << c.name;
    EXPECT_EQ(info.isDirectory, c.folder) << c.name;
    // Never set on Linux, whatever the file.
    EXPECT_EQ(info.attributes & (kFileAttributeSystem | kFileAttributeCompressed |
                                 kFileAttributeEncrypted | kFileAttributeNotContentIndexed |
                                 kFileAttributeWholeFolder),
              0u)
        << c.name;
    uint32_t bits = 0;
    // A folder path with a trailing slash must give the same bits as without it.
    ASSERT_TRUE(GetFileAttributes(path + (c.folder ? "/" : ""), bits));
    EXPECT_EQ(bits, c.expected) << c.name << " (trailing slash)";
  }
}

TEST(FileInfo, SizeLinksAndMissingPaths) {
  const std::string dir = bwtest::MakeTempDir("info");
  const std::string file = MakeFile(dir + "/data.bin", std::string(1234, 'z'));
  const std::string link = dir + "/.link";
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);

  TFileInfo info;
  ASSERT_TRUE(GetFileInfo(file, info));
  EXPECT_EQ(info.size, 1234);
  EXPECT_FALSE(info.isSymlink);
  // The link's name ".link" makes it hidden, while its size comes from the 1234-byte target.
  ASSERT_TRUE(GetFileInfo(link, info));  // the target's data, the link's own name
  EXPECT_EQ(info.size, 1234);
  EXPECT_TRUE(info.isSymlink);
  EXPECT_EQ(info.attributes, kFileAttributeArchive | kFileAttributeHidden);

  ASSERT_TRUE(GetFileInfo(dir, info));
  // A folder reports size 0.
  EXPECT_EQ(info.size, 0);

  const std::string dangling = dir + "/dangling";
  ASSERT_EQ(symlink((dir + "/nowhere").c_str(), dangling.c_str()), 0);
  // A dangling link, a missing path and an empty path all fail.
  EXPECT_FALSE(GetFileInfo(dangling, info));
  EXPECT_FALSE(GetFileInfo(dir + "/missing", info));
  EXPECT_FALSE(GetFileInfo("", info));
}

TEST(FileInfo, WriteAndAccessTimesRoundTrip) {
  const std::string file = MakeFile(bwtest::MakeTempDir("times") + "/f");
  // 2003-04-05 06:07:08.1234567 UTC, and a time before 1970.
  const TFileTime written = FileTimeOfUnix(1049522828, 123456700);
  const TFileTime accessed = FileTimeOfUnix(-86400 * 365, 500);
  ASSERT_TRUE(SetFileTimes(file, written, &accessed));
  TFileInfo info;
  ASSERT_TRUE(GetFileInfo(file, info));
  EXPECT_EQ(info.lastWriteTime, written);
  EXPECT_EQ(info.lastAccessTime, accessed);

  // Without an access time only the write time moves.
  const TFileTime later = written + 42 * kTicksPerSecond;
  ASSERT_TRUE(SetFileTimes(file, later));
  ASSERT_TRUE(GetFileInfo(file, info));
  EXPECT_EQ(info.lastWriteTime, later);
  EXPECT_EQ(info.lastAccessTime, accessed);

  EXPECT_FALSE(SetFileTimes(file + ".missing", written));
}

TEST(FileInfo, UnixConversionIsExactBothWays) {
  EXPECT_EQ(FileTimeOfUnix(0, 0), kUnixEpochTicks);
  // Nanoseconds always land in [0, 1e9), even before the epoch: one tick before it gives seconds
  // -1 and nanoseconds 999999900, and tick 0 lies far earlier still.
  for (TFileTime t : {kUnixEpochTicks, kUnixEpochTicks + 1, kUnixEpochTicks - 1, TFileTime(0),
                      kUnixEpochTicks + 17 * kTicksPerSecond + 9999999}) {
    int64_t s = 0, ns = 0;
    UnixOfFileTime(t, s, ns);
    EXPECT_GE(ns, 0);
    EXPECT_LT(ns, 1000000000);
    EXPECT_EQ(FileTimeOfUnix(s, ns), t);
  }
}

TEST(FileInfo, CreationTimeIsTheBirthTimeElseTheWriteTime) {
  // procfs records no birth time: the creation time falls back to the write time.
  TFileInfo proc;
  // procfs records no birth time, so the creation time must equal the write time.
  ASSERT_TRUE(GetFileInfo("/proc/self/status", proc));
  EXPECT_FALSE(proc.hasBirthTime);
  EXPECT_EQ(proc.creationTime, proc.lastWriteTime);

  // Where the file system has a birth time, moving the write time leaves it alone.
  const std::string file = MakeFile(bwtest::MakeTempDir("birth") + "/f");
  TFileInfo before;
  ASSERT_TRUE(GetFileInfo(file, before));
  ASSERT_TRUE(SetFileTimes(file, FileTimeOfUnix(946684800, 0)));  // 2000-01-01
  TFileInfo after;
  ASSERT_TRUE(GetFileInfo(file, after));
  EXPECT_EQ(after.hasBirthTime, before.hasBirthTime);
  if (after.hasBirthTime) {
    EXPECT_EQ(after.creationTime, before.creationTime);
    EXPECT_NE(after.creationTime, after.lastWriteTime);
  } else {
    EXPECT_EQ(after.creationTime, after.lastWriteTime);
  }
}

TEST(FileInfo, ReadOnlyIsTheOwnersWriteBitAndNeverWidens) {
  const std::string dir = bwtest::MakeTempDir("ro");
  const std::string file = MakeFile(dir + "/f");
  ASSERT_EQ(chmod(file.c_str(), 0664), 0);
  // Setting read-only clears the write bit for everyone: 0664 becomes 0444.
  ASSERT_TRUE(SetFileAttributes(file, kFileAttributeReadOnly | kFileAttributeArchive));
  EXPECT_EQ(ModeOf(file), 0444u);
  // Clearing it gives write back to the owner only, so the group's earlier write bit does not
  // return.
  ASSERT_TRUE(SetFileAttributes(file, kFileAttributeNormal));
  EXPECT_EQ(ModeOf(file), 0644u);  // the owner gets write back, nobody else
  uint32_t bits = 0;
  ASSERT_TRUE(GetFileAttributes(file, bits));
  EXPECT_EQ(bits & kFileAttributeReadOnly, 0u);

  // A link is never a way to change its target.
  const std::string link = dir + "/link";
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  // Setting attributes through a link fails and leaves the target's mode alone.
  EXPECT_FALSE(SetFileAttributes(link, kFileAttributeReadOnly));
  EXPECT_EQ(ModeOf(file), 0644u);
  EXPECT_FALSE(SetFileAttributes(dir + "/missing", kFileAttributeReadOnly));
}

TEST(FileInfo, ExecutablePathNamesThisProgram) {
  // The path must be absolute, name this test binary and be executable.
  const std::string exe = ExecutablePath();
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(exe[0], '/');
  EXPECT_NE(exe.find("file_info_test"), std::string::npos) << exe;
  EXPECT_EQ(access(exe.c_str(), X_OK), 0);
}
