// However a first run's set-up ends, the tray starts with the user's next login: the end leaves
// the user's autostart entry, and that entry starts the tray program.

#include "startup/setup_flow.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "core/folders.h"
#include "core/ipc_names.h"
#include "core/named_objects.h"
#include "core/programs.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "core/settings.h"
#include "tests/fakes/hermetic_env.h"

namespace {

std::string ReadAll(const std::string& file) {
  std::ifstream in(file);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// The value of `key` in the entry's text, empty when it has none.
std::string EntryValue(const std::string& entry, const std::string& key) {
  std::istringstream lines(entry);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  return std::string();
}

struct TNoWizardSteps : TWizardFinishSteps {
  void ShowFinishPage() override {}
  void SaveSelection() override {}
  void ReleaseSummary() override {}
  void Pump() override {}
};

struct TNoSignUpSteps : TSignUpFinishSteps {
  void HideDialog() override {}
  void ShowInitialBackupNotice() override {}
  void CloseDialog() override {}
};

class SetUpEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // A program folder whose BW only notes that it was started (the folder is settled once
    // per process).
    static const std::string dir = [] {
      const std::string folder = bwtest::MakeTempDir("program");
      const std::string bw = folder + "/BW";
      std::ofstream(bw) << "#!/bin/sh\necho \"$@\" >> '" << folder << "/started.txt'\n";
      chmod(bw.c_str(), 0755);
      WriteText(THive::LocalMachine, kAppKey, regname::kAppPath, bw);
      return folder;
    }();
    folder = dir;
    WriteText(THive::CurrentUser, kAppKey, regname::kSkipWizard, "0");
    LoadSettings();
    unlink(AutostartFile().c_str());
  }
  std::string folder;
};

TEST_F(SetUpEnd, EveryWayOfFinishingLeavesAnEntryThatStartsTheTray) {
  const struct {
    const char* what;
    std::function<void()> finish;
  } ways[] = {
      {"the setup wizard",
       [] {
         TGlobalMutex app(kMutexApp);
         ASSERT_TRUE(app.Wait(0));
         TNoWizardSteps steps;
         FinishWizardSetUp(app, ParseCommandLine({}), steps);
       }},
      {"the sign-up dialog",
       [] {
         TGlobalMutex app(kMutexApp);
         ASSERT_TRUE(app.Wait(0));
         TNoSignUpSteps steps;
         FinishSignUpSetUp(app, ParseCommandLine({}), steps);
       }},
      {"a skipped set-up", [] { SkipSetUpHandOver(ParseCommandLine({})); }},
  };
  for (const auto& way : ways) {
    SetUp();
    struct stat info {};
    ASSERT_NE(stat(AutostartFile().c_str(), &info), 0) << way.what;
    way.finish();
    const std::string entry = ReadAll(AutostartFile());
    ASSERT_FALSE(entry.empty()) << way.what;
    EXPECT_EQ(EntryValue(entry, "Exec"), DesktopExecValue(TrayProgramFile())) << way.what;
  }

  // What the desktop runs at login starts the tray program.
  const std::string tray = TrayProgramFile();
  ASSERT_EQ(tray, folder + "/" + kTrayProgramName);
  const std::string marker = folder + "/tray-started.txt";
  std::ofstream(tray) << "#!/bin/sh\necho started > '" << marker << "'\n";
  chmod(tray.c_str(), 0755);
  const std::string exec = EntryValue(ReadAll(AutostartFile()), "Exec");
  EXPECT_EQ(std::system(("/bin/sh -c '" + exec + "'").c_str()), 0) << exec;
  EXPECT_EQ(ReadAll(marker), "started\n");
  unlink(tray.c_str());
}

}  // namespace
