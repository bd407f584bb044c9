// BW's switch table: which row decides, letter case, and where "/WAIT" and "/BUNDLE" count.

#include <gtest/gtest.h>

#include "startup/command_line.h"
#include "startup/housekeeping.h"

namespace {

// One row of the switch table: the arguments after the program name, then the switch, the Wait and
// Bundle flags and whether the main window shows that the parser must report for them.
struct TCase {
  std::vector<std::string> args;
  TRunSwitch row;
  bool wait;
  bool bundle;
  bool shows;
};

// Only the ScheduledBackup, InitialBackup, Bubble and CheckRenew rows expect no main window.
// "/WAIT" and "/BUNDLE" count in arguments 1 to 3 only. For example, {"/ADD", "list", "x",
// "/WAIT"} puts "/WAIT" in argument 4, so Wait stays false.
TEST(CommandLine, SwitchTable) {
  const TCase cases[] = {
      {{}, TRunSwitch::None, false, false, true},
      {{"/INSTALL"}, TRunSwitch::Install, false, false, true},
      {{"/install"}, TRunSwitch::Install, false, false, true},
      {{"/Uninstall"}, TRunSwitch::Uninstall, false, false, true},
      {{"/stop"}, TRunSwitch::Stop, false, false, true},
      {{"/CHECK"}, TRunSwitch::Check, false, false, true},
      {{"/CompleteUpdate"}, TRunSwitch::CompleteUpdate, false, false, true},
      {{"/completeupdate"}, TRunSwitch::CompleteUpdate, false, false, true},
      {{"/AUTHHIT"}, TRunSwitch::AuthHit, false, false, true},
      {{"/add", "/tmp/list"}, TRunSwitch::Add, false, false, true},
      {{"/REMOVE", "/tmp/list"}, TRunSwitch::Remove, false, false, true},
      {{"/backup"}, TRunSwitch::Backup, false, false, true},
      {{"/BACKUP", "/WAIT"}, TRunSwitch::Backup, true, false, true},
      {{"/SCHEDULED_BACKUP"}, TRunSwitch::ScheduledBackup, false, false, false},
      {{"/INITIAL_BACKUP", "/WAIT", "/BUNDLE"}, TRunSwitch::InitialBackup, true, true, false},
      {{"/bubble"}, TRunSwitch::Bubble, false, false, false},
      {{"/CHECK_RENEW"}, TRunSwitch::CheckRenew, false, false, false},
      // "/WAIT" counts in argument 1, 2 or 3 and in any letter case, not further back.
      {{"/ADD", "list", "/wait"}, TRunSwitch::Add, true, false, true},
      {{"/ADD", "list", "x", "/WAIT"}, TRunSwitch::Add, false, false, true},
      {{"/WAIT"}, TRunSwitch::None, true, false, true},
      // "/BUNDLE" only in exactly that spelling.
      {{"/BUNDLE"}, TRunSwitch::None, false, true, true},
      {{"/Bundle"}, TRunSwitch::None, false, false, true},
      {{"x", "y", "/BUNDLE"}, TRunSwitch::None, false, true, true},
      {{"x", "y", "z", "/BUNDLE"}, TRunSwitch::None, false, false, true},
      // A switch is looked for in argument 1 only.
      {{"/WAIT", "/BACKUP"}, TRunSwitch::None, true, false, true},
      {{"file.txt", "/INSTALL"}, TRunSwitch::None, false, false, true},
      {{"/INSTALLX"}, TRunSwitch::None, false, false, true},
  };
  for (const TCase& c : cases) {
    const TCommandLine line = ParseCommandLine(c.args);
    std::string shown;
    // The arguments are joined with spaces so a failing expectation names its row; a row without
    // arguments traces as an empty string.
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    EXPECT_EQ(line.Switch, c.row);
    EXPECT_EQ(line.Wait, c.wait);
    EXPECT_EQ(line.Bundle, c.bundle);
    EXPECT_EQ(line.ShowsMainWindow(), c.shows);
  }
}

// A modifier counts only in argument 2 after "/SCHEDULED_BACKUP". With "/WAIT" in argument 2,
// "/FORCE" falls to argument 3 and Force stays false. After "/BACKUP", argument 2 sets no Force.
TEST(CommandLine, ScheduledModifierAndListOperandComeFromArgument2) {
  EXPECT_TRUE(ParseCommandLine({"/scheduled_backup", "/force"}).Force);
  EXPECT_TRUE(ParseCommandLine({"/SCHEDULED_BACKUP", "/Renew"}).Renew);
  EXPECT_FALSE(ParseCommandLine({"/SCHEDULED_BACKUP", "/WAIT", "/FORCE"}).Force);
  EXPECT_FALSE(ParseCommandLine({"/BACKUP", "/FORCE"}).Force);
  // The operand is argument 2, handed back unchanged.
  EXPECT_EQ(ParseCommandLine({"/ADD", "/home/ann/list.txt"}).Operand(), "/home/ann/list.txt");
}

// A folder passes only when it is absolute, its last name equals `own` (a trailing slash or none),
// and it has no ".." part. The root, the home folder, a relative or empty path, and the parent of
// `own` are all refused. "/home/Brimstow" passes because only the last name is matched, not where
// it lies.
TEST(Uninstall, DeletesOnlyFoldersThatArePlainlyItsOwn) {
  const std::string home = getenv("HOME");
  const struct {
    std::string folder;
    const char* own;
    bool deletable;
  } cases[] = {
      {home + "/.config/Brimstow/", "Brimstow", true},
      {home + "/.config/Brimstow", "Brimstow", true},
      {"/opt/brimstow/Update/", "Update", true},
      {"/", "Brimstow", false},
      {home, "Brimstow", false},
      {home + "/", "Brimstow", false},
      {"relative/Brimstow/", "Brimstow", false},
      {"", "Brimstow", false},
      {home + "/.config/", "Brimstow", false},
      {home + "/.config/Brimstow/../Brimstow/", "Brimstow", false},
      {"/home/Brimstow", "Brimstow", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(IsOwnFolder(c.folder, c.own), c.deletable);
  }
}

}  // namespace
