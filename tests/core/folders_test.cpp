/*
 * Checks where the program, update and plugin folders, the program files and the data folder with
 * its files are placed, judged by the APP_PATH value under LocalMachine and by XDG_CONFIG_HOME.
 * The program folders are fixed once per process, so cases that change APP_PATH get them from a
 * child started in the print_folders role. That child writes one path per line to a file, and
 * FoldersOfAChild reads the lines back. The backup cache cases check that any login and set id
 * become a name that stays directly inside the DataFolder.
 */
#include "core/folders.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/paths.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "platform/file_info.h"
#include "tests/fakes/hermetic_env.h"

namespace {

// The folders are fixed once per process, so each case that needs another APP_PATH asks a
// fresh child process for them.
BWTEST_CHILD_ROLE(print_folders) {
  // args.at(0) is the output file chosen by FoldersOfAChild; the cases index the lines in this
  // order: 0 program folder, 1 update folder, 3 main program file.
  std::ofstream out(args.at(0));
  out << ProgramFolder() << '\n'
      << UpdateFolder() << '\n'
      << PluginsFolder() << '\n'
      << MainProgramFile() << '\n'
      << TrayProgramFile() << '\n'
      << TranslationFile() << '\n';
  // A stream that failed at any point makes the child exit with 1, which FoldersOfAChild reports
  // as a failed expectation.
  return out ? 0 : 1;
}

std::vector<std::string> FoldersOfAChild() {
  const std::string file = bwtest::MakeTempDir("out") + "/folders.txt";
  EXPECT_EQ(bwtest::WaitChild(bwtest::SpawnChild("print_folders", {file})), 0);
  std::ifstream in(file);
  std::vector<std::string> lines;
  // If the child wrote nothing, the list comes back short or empty, and the callers' comparisons
  // and size checks show it.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

TEST(Folders, ProgramFolderComesFromTheInstalledPath) {
  // Every path derives from the folder of the APP_PATH file: "/opt/brimstow/BW" gives
  // "/opt/brimstow/", and each other path is that folder plus a fixed name.
  ASSERT_TRUE(WriteText(THive::LocalMachine, kAppKey, regname::kAppPath, "/opt/brimstow/BW"));
  EXPECT_EQ(FoldersOfAChild(),
            (std::vector<std::string>{"/opt/brimstow/", "/opt/brimstow/Update/",
                                      "/opt/brimstow/Plugins/", "/opt/brimstow/BW",
                                      "/opt/brimstow/BWTray", "/opt/brimstow/translate.ini"}));
}

TEST(Folders, ProgramFolderFallsBackToTheExecutablesFolder) {
  // ExtractFilePath keeps the trailing slash, which the assertions below need when they append
  // "Update/" and "BW".
  const std::string exeFolder = ExtractFilePath(platform::ExecutablePath());
  ASSERT_FALSE(exeFolder.empty());
  ASSERT_EQ(exeFolder.back(), '/');

  auto check = [&](const char* what) {
    const auto lines = FoldersOfAChild();
    ASSERT_EQ(lines.size(), 6u) << what;
    EXPECT_EQ(lines[0], exeFolder) << what;
    EXPECT_EQ(lines[1], exeFolder + "Update/") << what;
    EXPECT_EQ(lines[3], exeFolder + "BW") << what;
  };
  DeleteValue(THive::LocalMachine, kAppKey, regname::kAppPath);
  check("no APP_PATH");
  // Values that do not name an absolute file cannot locate anything.
  ASSERT_TRUE(WriteText(THive::LocalMachine, kAppKey, regname::kAppPath, ""));
  check("empty APP_PATH");
  ASSERT_TRUE(WriteText(THive::LocalMachine, kAppKey, regname::kAppPath, "relative/BW"));
  check("relative APP_PATH");
}

TEST(Folders, DataFolderAndItsFiles) {
  const std::string data = std::string(std::getenv("XDG_CONFIG_HOME")) + "/Brimstow/";
  EXPECT_EQ(DataFolder(), data);
  EXPECT_EQ(SettingsFile(), data + "settings.xml");
  EXPECT_EQ(BackupIndexFile(), data + "backup.ini");
  EXPECT_EQ(BackupLogFile(), data + "backup.log");
  EXPECT_EQ(DataTempFolder(), data + "Temp/");
  // The login and set id sit inside the parentheses, separated by '#'.
  EXPECT_EQ(BackupCacheFile("joe@example.com", "42"), data + "backup(joe@example.com#42).dat");
}

TEST(Folders, BackupCacheNameCannotLeaveTheDataFolder) {
  struct Case {
    const char* login;
    const char* setId;
    const char* name;
  } cases[] = {
      {"../../etc", "passwd", "backup(______etc#passwd).dat"},
      {"a/b", "..", "backup(a_b#__).dat"},
      {"x", "/abs", "backup(x#_abs).dat"},
      {"back\\slash", "line\nbreak", "backup(back_slash#line_break).dat"},
      {"", "", "backup(#).dat"},
      {"o'neil #1", "set (2)", "backup(o'neil #1#set (2)).dat"},  // harmless, kept as is
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BackupCacheFileName(c.login, c.setId), c.name) << c.login << " / " << c.setId;
    const std::string path = BackupCacheFile(c.login, c.setId);
    EXPECT_EQ(ExtractFilePath(path), DataFolder()) << path;
    // The search starts at the DataFolder's own trailing slash, so a "/.." right after it would be
    // found.
    EXPECT_EQ(path.find("/..", DataFolder().size() - 1), std::string::npos) << path;
  }
  // A login embedding NUL characters is handled too.
  EXPECT_EQ(BackupCacheFileName(std::string("a\0b", 3), "1"), "backup(a_b#1).dat");
}

// The answer must match the pointer width of the test build itself.
TEST(Folders, SixtyFourBitMeansThisBuild) {
  EXPECT_EQ(Is64BitSystem(), sizeof(void*) == 8);
}
