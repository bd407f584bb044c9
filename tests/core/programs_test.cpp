#include "core/programs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/folders.h"
#include "core/ipc_names.h"
#include "core/named_objects.h"
#include "core/registry.h"
#include "platform/tray_channel.h"
#include "tests/fakes/hermetic_env.h"
#include "tests/fakes/program_folder.h"
#include "tests/fakes/test_files.h"

namespace {

using bwtest::ReadFile;

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }
void Touch(const std::string& path) { std::ofstream(path) << "x"; }

// Mode 0755 makes the script executable, so the starters can run it through its #! line.
void WriteScript(const std::string& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  chmod(path.c_str(), 0755);
}

// readlink adds no terminating NUL, so the returned length n builds the string. One byte of the
// buffer is left spare. On failure the result is empty.
std::string SelfPath() {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  return n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
}

// A program file that runs this test program in `role`, passing its own arguments on.
void WriteRoleProgram(const std::string& path, const std::string& role) {
  // exec replaces the shell, so the started process is the test binary itself. "$@" forwards each
  // argument unchanged, and the binary path is wrapped in single quotes.
  WriteScript(path, "exec '" + SelfPath() + "' --bwtest-child " + role + " \"$@\"\n");
}

// The installed program folder, empty, with a trailing '/'.
std::string InstallFolder() {
  // The check against ProgramFolder confirms that the functions under test look in this same
  // folder.
  const std::string dir = bwtest::FreshProgramFolder();
  EXPECT_EQ(ProgramFolder(), dir);
  return dir;
}

}  // namespace

// A stand-in tray: listens, and ends at the first message it receives.
BWTEST_CHILD_ROLE(fake_tray) {
  (void)args;
  platform::TrayListener tray;
  // The exit code tells the parent what happened: 2 when the listener could not be opened, 1 when
  // no message arrived within 60 seconds.
  if (tray.Open() != platform::TrayListener::OpenResult::Listening) return 2;
  return tray.Receive(60000).has_value() ? 0 : 1;
}

// A stand-in main program: takes the instance lock and keeps it until the file args[0] exists.
BWTEST_CHILD_ROLE(fake_main) {
  // Holds the same global mutex as the real main program, so IsLockFree(kMutexApp) reports it
  // taken until this role returns.
  TGlobalMutex instance(kMutexApp);
  if (!instance.Wait(kInfinite)) return 2;
  return bwtest::WaitUntil([&] { return Exists(args.at(0)); }, std::chrono::seconds(60)) ? 0 : 1;
}

TEST(StartProgram, MissingProgramStartsNothing) {
  const std::string dir = bwtest::MakeTempDir();
  EXPECT_FALSE(StartProgram(dir + "/BW", {"/BACKUP"}));
  // A missing file makes both starters fail at once. The 100 ms limit keeps the second call short.
  EXPECT_FALSE(StartProgramAndWaitIdle(dir + "/BWTray", {}, 100));
}

TEST(StartProgram, StartsTheFileWithItsArguments) {
  const std::string dir = bwtest::MakeTempDir();
  // printf with '%s|' writes each argument followed by '|'. Writing to out.tmp and then renaming
  // it makes out appear only when complete.
  WriteScript(dir + "/tool", "printf '%s|' \"$@\" > '" + dir + "/out.tmp'; mv '" + dir + "/out.tmp' '" + dir + "/out'\n");
  ASSERT_TRUE(StartProgram(dir + "/tool", {"/INITIAL_BACKUP", "/WAIT", "/BUNDLE"}));
  ASSERT_TRUE(bwtest::WaitUntil([&] { return Exists(dir + "/out"); }));
  EXPECT_EQ(ReadFile(dir + "/out"), "/INITIAL_BACKUP|/WAIT|/BUNDLE|");
}

TEST(StartBW, StartsTheInstalledMainProgramOnlyWhenItExists) {
  const std::string dir = InstallFolder();
  // The main program file does not exist yet, so this call must fail.
  EXPECT_FALSE(StartBW({"/SCHEDULED_BACKUP", "/FORCE"}));
  WriteScript(dir + kMainProgramName, "printf '%s ' \"$@\" > '" + dir + "ran.tmp'; mv '" + dir + "ran.tmp' '" + dir + "ran'\n");
  ASSERT_TRUE(StartBW({"/SCHEDULED_BACKUP", "/FORCE"}));
  ASSERT_TRUE(bwtest::WaitUntil([&] { return Exists(dir + "ran"); }));
  EXPECT_EQ(ReadFile(dir + "ran"), "/SCHEDULED_BACKUP /FORCE ");
}

TEST(StartProgramAndWaitIdle, WaitsUntilTheMainProgramHoldsItsInstanceLock) {
  const std::string dir = InstallFolder();
  WriteRoleProgram(dir + kMainProgramName, "fake_main");
  ASSERT_TRUE(IsLockFree(kMutexApp));
  // The quit file path is fake_main's only argument; it holds the lock until that file exists.
  ASSERT_TRUE(StartProgramAndWaitIdle(MainProgramFile(), {dir + "quit"}));
  EXPECT_FALSE(IsLockFree(kMutexApp));  // ready means: it already holds the lock
  Touch(dir + "quit");
  // Creating the quit file ends the child, and its exit frees the lock.
  EXPECT_TRUE(bwtest::WaitUntil([] { return IsLockFree(kMutexApp); }));
}

TEST(StartProgramAndWaitIdle, GivesUpWhenTheProgramNeverBecomesReady) {
  const std::string dir = InstallFolder();
  WriteScript(dir + kMainProgramName, "exit 0\n");
  // The script exits without ever taking the instance lock, so the wait runs out after 200 ms and
  // the call reports failure.
  EXPECT_FALSE(StartProgramAndWaitIdle(MainProgramFile(), {}, 200));
}

TEST(StartTray, StartsTheTrayOnlyWhenItsFileExistsAndNoTrayRuns) {
  const std::string dir = InstallFolder();
  EXPECT_FALSE(StartTray());  // no file

  const std::string marker = dir + "started";
  // The script records $#, the number of arguments it got, so the test can check that the tray is
  // started with none.
  WriteScript(dir + kTrayProgramName, "printf '%s' \"$#\" > '" + marker + "'\n");
  {
    // While this listener is open a tray counts as running, so StartTray refuses. Leaving the
    // block destroys the listener.
    platform::TrayListener running;
    ASSERT_EQ(running.Open(), platform::TrayListener::OpenResult::Listening);
    EXPECT_FALSE(StartTray());
  }
  ASSERT_TRUE(StartTray());
  ASSERT_TRUE(bwtest::WaitUntil([&] { return Exists(marker) && !ReadFile(marker).empty(); }));
  EXPECT_EQ(ReadFile(marker), "0");  // no arguments
}

TEST(StartTray, AndWaitIdleReturnsOnceTheNewTrayListens) {
  const std::string dir = InstallFolder();
  EXPECT_FALSE(StartTrayAndWaitIdle(100));  // no file, no tray
  WriteRoleProgram(dir + kTrayProgramName, "fake_tray");
  ASSERT_TRUE(StartTrayAndWaitIdle());
  EXPECT_TRUE(TrayIsRunning());
  // A second call finds a tray already listening and still returns true.
  EXPECT_TRUE(StartTrayAndWaitIdle());  // already running: nothing more is started
  PostToTray(kMsgRefreshTray);          // the stand-in ends at its first message
  EXPECT_TRUE(bwtest::WaitUntil([] { return !TrayIsRunning(); }));
}

TEST(SetRunAtLogon, WritesAndRemovesTheAutostartEntry) {
  const std::string dir = InstallFolder();
  const std::string file = AutostartFile();
  // The autostart path is built from XDG_CONFIG_HOME, which the test environment sets.
  EXPECT_EQ(file, std::string(std::getenv("XDG_CONFIG_HOME")) + "/autostart/Brimstow.desktop");
  ASSERT_FALSE(Exists(file));

  ASSERT_TRUE(SetRunAtLogon(true));
  const std::string entry = ReadFile(file);
  EXPECT_EQ(entry, AutostartEntry(dir + kTrayProgramName));
  EXPECT_NE(entry.find("\nExec=\"" + dir + kTrayProgramName + "\"\n"), std::string::npos) << entry;
  EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u);
  EXPECT_NE(entry.find("\nType=Application\n"), std::string::npos);

  // Writing over an existing entry must leave exactly one file in the autostart folder, as the
  // directory listing below checks.
  ASSERT_TRUE(SetRunAtLogon(true));  // written again over the old one
  EXPECT_EQ(ReadFile(file), entry);
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(file.substr(0, file.rfind('/'))))
    names.push_back(item.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"Brimstow.desktop"});  // no temporary copy left

  ASSERT_TRUE(SetRunAtLogon(false));
  EXPECT_FALSE(Exists(file));
  // Removing an entry that is already gone still reports success.
  EXPECT_TRUE(SetRunAtLogon(false));  // already gone
}

TEST(SetRunAtLogon, FallsBackToHomeConfigWhenXdgConfigHomeIsUnset) {
  // With XDG_CONFIG_HOME unset, the entry moves under $HOME/.config.
  const bwtest::ScopedEnv unset("XDG_CONFIG_HOME", nullptr);
  EXPECT_EQ(AutostartFile(), std::string(std::getenv("HOME")) + "/.config/autostart/Brimstow.desktop");
}

TEST(DesktopExecValue, QuotesAndEscapesEveryReservedCharacter) {
  // Expected Exec values, written as C++ literals. The path is wrapped in double quotes. A double
  // quote, dollar sign or backquote gets two backslashes in front, and one backslash becomes four.
  // % becomes %%, and a newline becomes the two characters backslash and n.
  struct Case {
    const char* path;
    const char* exec;
  } cases[] = {
      {"/opt/brimstow/BWTray", "\"/opt/brimstow/BWTray\""},
      {"/home/a b/BWTray", "\"/home/a b/BWTray\""},
      {"/x/\"q\"/BWTray", "\"/x/\\\\\"q\\\\\"/BWTray\""},
      {"/x/$HOME/`id`/BWTray", "\"/x/\\\\$HOME/\\\\`id\\\\`/BWTray\""},
      {"/x/back\\slash/BWTray", "\"/x/back\\\\\\\\slash/BWTray\""},
      {"/x/100%/BWTray", "\"/x/100%%/BWTray\""},
      {"/x/new\nline/BWTray", "\"/x/new\\nline/BWTray\""},
  };
  for (const auto& c : cases) EXPECT_EQ(DesktopExecValue(c.path), c.exec) << c.path;
}
