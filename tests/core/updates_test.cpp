/*
 * Tests the update helpers that swap in new program copies: naming a file's .new and .old copies,
 * replacing a file from its new copy while keeping its mode, keeping the new copy when it cannot
 * be read, and removing leftover copies of the program's own files. The Updates fixture records a
 * program folder in the machine hive before the folders are first computed and empties that folder
 * before each case.
 */
#include "core/updates.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

#include "core/folders.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "tests/fakes/hermetic_env.h"
#include "tests/fakes/test_files.h"

namespace {

using bwtest::ReadFile;

void WriteFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << text;
  // The mode is set after writing, so a file can be written and then made unreadable, as the
  // failed-copy case needs.
  chmod(path.c_str(), mode);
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

// Points the ProgramFolder at a folder of this test program before the folders are first
// computed, and starts every test with that folder empty.
class Updates : public ::testing::Test {
 protected:
  void SetUp() override {
    // The static runs once, on the first SetUp, so the app path is stored before ProgramFolder is
    // first computed; later cases reuse that folder.
    static const std::string folder = [] {
      const std::string path = bwtest::TempRoot() + "/program/";
      mkdir(path.c_str(), 0755);
      WriteText(THive::LocalMachine, kAppKey, regname::kAppPath, path + "BW");
      return path;
    }();
    program_ = folder;
    ASSERT_EQ(ProgramFolder(), program_);
    // Empties the folder; an entry that unlink cannot remove, such as a subfolder, fails the case.
    for (const auto& name : Entries(program_)) ASSERT_EQ(unlink((program_ + name).c_str()), 0);
  }
  std::string program_;
};

}  // namespace

TEST(UpdateCopies, SuffixIsAppendedOrReplacesTheExtension) {
  EXPECT_EQ(NewCopyOf("/opt/bw/BW"), "/opt/bw/BW.new");
  EXPECT_EQ(OldCopyOf("/opt/bw/BWTray"), "/opt/bw/BWTray.old");
  // A name with an extension has it replaced, so "socialphotos.so" becomes "socialphotos.new".
  EXPECT_EQ(NewCopyOf("/opt/bw/Plugins/socialphotos.so"), "/opt/bw/Plugins/socialphotos.new");
  // A dot in a folder name is not taken as an extension.
  EXPECT_EQ(OldCopyOf("/opt/b.w/BW"), "/opt/b.w/BW.old");
}

TEST_F(Updates, WithoutANewCopyNothingChanges) {
  WriteFile(program_ + "BW", "current", 0755);
  WriteFile(program_ + "BW.old", "older");
  EXPECT_FALSE(ReplaceFromNew(program_ + "BW"));
  EXPECT_EQ(ReadFile(program_ + "BW"), "current");
  EXPECT_EQ(ReadFile(program_ + "BW.old"), "older");
  EXPECT_EQ(Entries(program_), (std::set<std::string>{"BW", "BW.old"}));
  EXPECT_FALSE(ReplaceFromNew(program_ + "BWTray"));  // neither file nor copy
  EXPECT_EQ(Entries(program_), (std::set<std::string>{"BW", "BW.old"}));
}

TEST_F(Updates, NewCopyTakesThePlaceOfTheFile) {
  WriteFile(program_ + "BW", "version 1", 0755);
  WriteFile(program_ + "BW.new", "version 2", 0755);
  EXPECT_TRUE(ReplaceFromNew(program_ + "BW"));
  EXPECT_EQ(ReadFile(program_ + "BW"), "version 2");
  struct stat st {};
  ASSERT_EQ(stat((program_ + "BW").c_str(), &st), 0);
  // The replaced file keeps the 0755 mode, and no .new or .old copy is left.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(Entries(program_), (std::set<std::string>{"BW"}));

  // A file that is not there yet is simply installed.
  WriteFile(program_ + "BWTray.new", "tray 2", 0755);
  EXPECT_TRUE(ReplaceFromNew(program_ + "BWTray"));
  EXPECT_EQ(ReadFile(program_ + "BWTray"), "tray 2");
  EXPECT_EQ(Entries(program_), (std::set<std::string>{"BW", "BWTray"}));
}

TEST_F(Updates, AFailedCopyKeepsTheNewCopyForTheNextRun) {
  WriteFile(program_ + "BW", "version 1", 0755);
  WriteFile(program_ + "BW.new", "version 2", 0000);  // unreadable: the copy must fail
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Without the privilege that reads anything, as an ordinary user would be.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) == 0) {
      data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
      syscall(SYS_capset, &header, data);
    }
    // _exit skips the exit handlers the child inherited; exit code 0 means ReplaceFromNew reported
    // failure.
    _exit(ReplaceFromNew(program_ + "BW") ? 1 : 0);
  }
  EXPECT_EQ(bwtest::WaitChild(pid), 0);
  EXPECT_TRUE(Entries(program_).count("BW.new"));
  EXPECT_EQ(ReadFile(program_ + "BW.new"), "version 2");
}

TEST_F(Updates, RemoveLeftoversDeletesOnlyTheProgramsCopies) {
  for (const char* name : {"BW", "BWTray", "BW.old", "BWTray.old", "BW.new", "BWTray.new",
                           "other.old", "other.new"})
    WriteFile(program_ + name, name);
  // false removes only the .old copies of the program's own files; other files' copies stay.
  RemoveLeftovers(false);
  EXPECT_EQ(Entries(program_), (std::set<std::string>{"BW", "BWTray", "BW.new", "BWTray.new",
                                                      "other.old", "other.new"}));
  // true also removes the program's .new copies.
  RemoveLeftovers(true);
  EXPECT_EQ(Entries(program_),
            (std::set<std::string>{"BW", "BWTray", "other.old", "other.new"}));
  EXPECT_EQ(UpdatableProgramFiles(), (std::vector<std::string>{program_ + "BW", program_ + "BWTray"}));
}
