// The file environment's nameless files: created only in a private folder, never over
// anything already there (a planted file or link), owner-only, and without a name once made.

#include "platform/file_env.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/fakes/hermetic_env.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

}  // namespace

TEST(FileEnvUnlinked, MadeExclusivelyInAPrivateFolderAndNamelessAtOnce) {
  platform::TFileEnv& env = platform::RealFileEnv();
  const std::string folder = bwtest::MakeTempDir("private");
  const mode_t umaskBefore = ::umask(0);
  auto file = env.CreateUnlinked(folder + "/", "BWB_00000001");
  ::umask(umaskBefore);
  ASSERT_TRUE(file);
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  ASSERT_TRUE(file->Write("abc", 3));
  EXPECT_EQ(file->Size(), 3);
  ASSERT_EQ(file->Seek(0, SEEK_SET), 0);
  char back[3] = {};
  EXPECT_EQ(file->Read(back, 3), 3);
  EXPECT_EQ(std::string(back, 3), "abc");

  // Something already at the name, a link above all, is never opened or followed.
  const std::string victim = bwtest::MakeTempDir("victim") + "/victim.txt";
  std::ofstream(victim) << "keep me";
  ASSERT_EQ(::symlink(victim.c_str(), (folder + "/BWB_00000002").c_str()), 0);
  std::ofstream(folder + "/BWB_00000003") << "planted";
  for (const char* name : {"BWB_00000002", "BWB_00000003"}) {
    errno = 0;
    EXPECT_FALSE(env.CreateUnlinked(folder, name)) << name;
    EXPECT_EQ(errno, EEXIST) << name;
  }
  EXPECT_EQ(ReadAll(victim), "keep me");
  EXPECT_EQ(ReadAll(folder + "/BWB_00000003"), "planted");
}

TEST(FileEnvUnlinked, RefusedInAFolderThatIsNotPrivate) {
  platform::TFileEnv& env = platform::RealFileEnv();
  const std::string base = bwtest::MakeTempDir("base");
  const std::string open = base + "/open";
  ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  const std::string target = bwtest::MakeTempDir("target");
  const std::string link = base + "/link";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  errno = 0;
  EXPECT_FALSE(env.CreateUnlinked(open, "BWB_00000004"));
  EXPECT_EQ(errno, EPERM);
  // Through a link, with or without a trailing separator.
  EXPECT_FALSE(env.CreateUnlinked(link, "BWB_00000005"));
  EXPECT_FALSE(env.CreateUnlinked(link + "/", "BWB_00000006"));
  EXPECT_TRUE(std::filesystem::is_empty(open));
  EXPECT_TRUE(std::filesystem::is_empty(target));
}
