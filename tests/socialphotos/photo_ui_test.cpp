// The plug-in's side of its window library without a screen: where the library is looked for,
// what is refused as one, and the rule behind the restore question's OK button.

#include "socialphotos/photo_ui.h"

#include <gtest/gtest.h>

#include <string>

#include "socialphotos/restore_choice.h"
#include "tests/fakes/hermetic_env.h"
#include "tests/fakes/test_files.h"

namespace {

TEST(PhotoUi, LibraryPathAndRefusedLibraries) {
  EXPECT_EQ(PhotoUiLibraryPath("/opt/bw/Plugins/"), "/opt/bw/Plugins/socialphotos/socialphotos_ui.so");
  EXPECT_EQ(PhotoUiLibraryPath("/opt/bw/Plugins"), "/opt/bw/Plugins/socialphotos/socialphotos_ui.so");

  const std::string folder = bwtest::MakeTempDir("ui");
  bwtest::WriteFile(folder + "/garbage.so", "not a library");
  TPhotoUi ui;
  // Missing, not a library, and a library without the window exports (this test's own C
  // library stands in): none loads, and every call answers "unavailable" without a window.
  for (const std::string& path : {folder + "/missing.so", folder + "/garbage.so", std::string("/lib/x86_64-linux-gnu/libm.so.6")}) {
    EXPECT_FALSE(ui.Load(path)) << path;
    EXPECT_FALSE(ui.Loaded());
  }
  std::string outcome = "stale";
  EXPECT_EQ(ui.Login(nullptr, "https://x/", "https://x/ok", outcome), BW_PHOTOUI_UNAVAILABLE);
  EXPECT_EQ(outcome, "");
  bool toAccount = true;
  std::string chosen = "/keep";
  EXPECT_EQ(ui.RestoreDialog(nullptr, toAccount, chosen), BW_PHOTOUI_UNAVAILABLE);
  EXPECT_TRUE(toAccount);
  EXPECT_EQ(chosen, "/keep");
  ui.Pump(1);
}

#ifdef BW_PHOTOUI_LIBRARY
TEST(PhotoUi, WithoutAnApplicationNoWindowOpens) {
  // A process without a Qt application (bwcmd): the library loads, but every window call says
  // "unavailable" at once, so the plug-in falls back to its headless login.
  TPhotoUi ui;
  ASSERT_TRUE(ui.Load(BW_PHOTOUI_LIBRARY));
  std::string outcome;
  EXPECT_EQ(ui.Login(nullptr, "http://127.0.0.1:1/dialog/oauth", "http://127.0.0.1:1/ok", outcome),
            BW_PHOTOUI_UNAVAILABLE);
  bool toAccount = false;
  std::string folder = "/keep";
  EXPECT_EQ(ui.RestoreDialog(nullptr, toAccount, folder), BW_PHOTOUI_UNAVAILABLE);
  EXPECT_FALSE(ui.AskYesNo(nullptr, "title", "text"));
  ui.Pump(1);
}
#endif

TEST(RestoreChoice, LocalFolderMustExist) {
  const std::string folder = bwtest::MakeTempDir("dest");
  bwtest::WriteFile(folder + "/file.jpg", "x");
  const struct {
    bool toAccount;
    std::string folder;
    TRestoreChoiceCheck expected;
  } cases[] = {
      {true, "", TRestoreChoiceCheck::Accept},
      {true, folder + "/missing", TRestoreChoiceCheck::Accept},
      {false, folder, TRestoreChoiceCheck::Accept},
      {false, folder + "/", TRestoreChoiceCheck::Accept},
      {false, "", TRestoreChoiceCheck::FolderMissing},
      {false, folder + "/missing", TRestoreChoiceCheck::FolderMissing},
      {false, folder + "/file.jpg", TRestoreChoiceCheck::FolderMissing},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckRestoreChoice(c.toAccount, c.folder), c.expected) << c.toAccount << " " << c.folder;
  }
}

}  // namespace
