// The dialogs' rules without windows: answers, usage actions, the folder checks.

#include "mainwin/dialog_rules.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/text.h"
#include "tests/fakes/hermetic_env.h"

namespace {

WideString W(const std::string& text) { return platform::Utf8ToWide(text); }

// Each choice has two answer codes in a row, and the second, odd one is for all: Replace gives 100
// or 101, Skip 102 or 103, and KeepBoth 104 or 105.
TEST(DialogRules, ConflictAnswersAndTheForAllStep) {
  struct Case { TConflictChoice choice; bool all; int answer; };
  for (const Case& c : {Case{TConflictChoice::Replace, false, 100}, Case{TConflictChoice::Replace, true, 101},
                        Case{TConflictChoice::Skip, false, 102}, Case{TConflictChoice::Skip, true, 103},
                        Case{TConflictChoice::KeepBoth, false, 104}, Case{TConflictChoice::KeepBoth, true, 105}}) {
    EXPECT_EQ(ConflictAnswer(c.choice, c.all), c.answer);
  }
}

// Only kModalOk (1) and kModalYes (2) pick something; Cancel and a plain zero result both give 0,
// meaning no choice.
TEST(DialogRules, BackupSetModalResults) {
  EXPECT_EQ(SetSelectionFromModalResult(kModalOk), 1);
  EXPECT_EQ(SetSelectionFromModalResult(kModalYes), 2);
  EXPECT_EQ(SetSelectionFromModalResult(kModalCancel), 0);
  EXPECT_EQ(SetSelectionFromModalResult(0), 0);
}

// Two ones give "OK", and the other pairs each give their own code. For restore options, 3 and 3
// give only "OK", and 3 with 0 gives only "RCO". Otherwise there are two codes: an RC code from
// the second and third arguments, then an RD code from the fourth (0 gives RDO, 1 RDS, 2 RDN).
TEST(DialogRules, UsageActions) {
  EXPECT_EQ(ScheduleUsageAction(1, 1), "OK");
  EXPECT_EQ(ScheduleUsageAction(1, 0), "AB");
  EXPECT_EQ(ScheduleUsageAction(0, 1), "SC");
  EXPECT_EQ(ScheduleUsageAction(0, 2), "NB");

  using V = std::vector<std::string>;
  EXPECT_EQ(RestoreOptionsUsageActions(3, 3, 0, 0), V{"OK"});
  EXPECT_EQ(RestoreOptionsUsageActions(3, 0, 0, 0), V{"RCO"});
  EXPECT_EQ(RestoreOptionsUsageActions(0, 3, 0, 2), (V{"RCS", "RDN"}));
  EXPECT_EQ(RestoreOptionsUsageActions(0, 1, 2, 1), (V{"RCR", "RDS"}));
  EXPECT_EQ(RestoreOptionsUsageActions(0, 2, 1, 0), (V{"RCA", "RDO"}));
}

// MakeTempDir makes a real folder for good; missing is a path below it that is never created.
// Modes 1 and 2 turn the destination edit on, and 0 turns it off.
TEST(DialogRules, RestoreFoldersAreCheckedOnlyWhenInUseAndThePluginFolderWins) {
  const std::string dir = bwtest::MakeTempDir("dest");
  const WideString good = W(dir);
  const WideString missing = W(dir + "/not-there");
  EXPECT_FALSE(DestinationFolderEnabled(0));
  EXPECT_TRUE(DestinationFolderEnabled(1));
  EXPECT_TRUE(DestinationFolderEnabled(2));

  struct Case { bool destOn; WideString dest; bool plugOn; WideString plug; TRestoreFolderFault fault; };
  // The rows fix the order. An enabled plug-in folder is checked first, so it is the one reported
  // when both folders are missing. A disabled folder is never looked at, and an empty destination
  // counts as a fault.
  const Case cases[] = {
      // The original folders: whatever the disabled edit holds is not looked at.
      {false, missing, false, missing, TRestoreFolderFault::None},
      {true, good, false, missing, TRestoreFolderFault::None},
      {true, good + u"/", false, {}, TRestoreFolderFault::None},
      {true, missing, false, good, TRestoreFolderFault::Destination},
      {true, u"", false, good, TRestoreFolderFault::Destination},
      {true, good, true, missing, TRestoreFolderFault::PluginFolder},
      {true, missing, true, missing, TRestoreFolderFault::PluginFolder},
      {false, missing, true, good, TRestoreFolderFault::None},
  };
  for (const Case& c : cases) {
    TRestoreFolderCheck check;
    check.DestinationEnabled = c.destOn;
    check.Destination = c.dest;
    check.PluginEnabled = c.plugOn;
    check.PluginFolder = c.plug;
    // The destination is printed with a failure so the failing row can be told apart from the
    // others.
    EXPECT_EQ(CheckRestoreFolders(check), c.fault) << platform::WideToUtf8(c.dest);
  }
}

// A folder passes with or without a trailing slash, while a file, a missing path or an empty
// string fails. The answer always ends in exactly one slash, so "//" folds to "/".
TEST(DialogRules, AReplacementFolderMustExist) {
  const std::string dir = bwtest::MakeTempDir("drive");
  std::ofstream(dir + "/file.txt") << "x";
  EXPECT_TRUE(ReplacementFolderAcceptable(W(dir)));
  EXPECT_TRUE(ReplacementFolderAcceptable(W(dir + "/")));
  EXPECT_FALSE(ReplacementFolderAcceptable(W(dir + "/file.txt")));
  EXPECT_FALSE(ReplacementFolderAcceptable(W(dir + "/gone")));
  EXPECT_FALSE(ReplacementFolderAcceptable(u""));
  EXPECT_EQ(ReplacementFolderAnswer(W(dir)), W(dir + "/"));
  EXPECT_EQ(ReplacementFolderAnswer(W(dir + "//")), W(dir + "/"));
}

}  // namespace

namespace {

// The words name the folder, and for the structured mode where a real file lands, so nobody is
// surprised by the whole original path below the folder.
TEST(DialogRules, TheRestoreDestinationIsSaidPlainly) {
  struct Case {
    int dest;
    const char16_t* folder;
    const char16_t* example;
    const char16_t* text;
  };
  // Mode 0 ignores the folder. Mode 1 with an example shows that path joined below the folder;
  // with an empty example the sentence stops after "path". The folder is quoted as typed, trailing
  // slash included. An empty or relative folder brings the prompt instead in any mode.
  const Case cases[] = {
      {0, u"/tmp/r", u"/home/u/a.txt", u"Files go back to the folders they came from."},
      {1, u"/tmp/r", u"/home/u/Recipes/Desserts/cr\u00e8me.txt",
       u"Files go below /tmp/r, each with its whole original path: /home/u/Recipes/Desserts/cr\u00e8me.txt "
       u"becomes /tmp/r/home/u/Recipes/Desserts/cr\u00e8me.txt."},
      {1, u"/tmp/r/", u"", u"Files go below /tmp/r/, each with its whole original path."},
      {2, u"/tmp/r", u"/home/u/a.txt", u"Files go straight into /tmp/r, without their folders."},
      {1, u"", u"/home/u/a.txt", u"Choose the folder to restore into."},
      {2, u"relative/r", u"/home/u/a.txt", u"Choose the folder to restore into."},
  };
  for (const Case& c : cases) {
    // The texts are compared as UTF-8 so a failure prints readably, including the non-ASCII "è".
    EXPECT_EQ(platform::WideToUtf8(RestoreDestinationText(c.dest, c.folder, c.example)),
              platform::WideToUtf8(c.text))
        << c.dest << " " << platform::WideToUtf8(c.folder);
  }
}

}  // namespace
