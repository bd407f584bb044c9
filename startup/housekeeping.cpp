/*
 * Carries out the short runs the command line can ask for: install, uninstall, stop, the daily
 * check, finishing an update, and the re-login. Each routine is a chain of Step calls, and Step
 * logs a thrown exception so that the next step still runs. Order still matters: the uninstaller
 * starts its reports first, signals running copies and drops the autostart entry before deleting
 * keys and folders, and waits for the reports last. IsOwnFolder guards each folder deletion.
 */
#include "startup/housekeeping.h"

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "core/config_resource.h"
#include "core/date_time.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/log.h"
#include "core/ipc_names.h"
#include "core/named_objects.h"
#include "core/programs.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "core/settings.h"
#include "core/translate.h"
#include "core/updates.h"
#include "platform/file_info.h"
#include "platform/file_system.h"
#include "platform/known_folders.h"
#include "startup/command_line.h"

namespace {

// A report still running after 15000 ms is left behind.
constexpr uint32_t kReportWaitMs = 15000;
constexpr auto kAfterRunKeyPause = std::chrono::milliseconds(500);
constexpr auto kBeforeReplacePause = std::chrono::milliseconds(3000);
constexpr const char* kDataFolderName = "Brimstow";
constexpr const char* kUpdateFolderName = "Update";

// Runs one step; a failing step is skipped and the routine goes on.
template <class F>
void Step(F&& step) {
  try {
    step();
  } catch (...) {
    LogCaught("BW housekeeping step");
  }
}

void Pause(std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); }

// Waits for a report; one that has not finished is left running (freeing a running worker is
// not safe) and ends with the process.
void WaitForReport(std::unique_ptr<TStartupTask>& report) {
  // A null report, never started or whose start threw, is skipped. release drops ownership without
  // destroying the task.
  if (!report) return;
  if (!report->WaitFor(kReportWaitMs)) report.release();
}

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

bool IsOwnFolder(const std::string& folder, const std::string& ownName) {
  // Only absolute paths with a non-empty name are considered.
  if (folder.empty() || folder[0] != '/' || ownName.empty()) return false;
  const std::string path = WithoutTrailingSlash(folder);
  // Root and any path holding a "/../" or "/./" component are refused, so the name check below
  // sees a plain path.
  if (path == "/" || path.find("/../") != std::string::npos || path.find("/./") != std::string::npos) return false;
  // The path starts with '/', so rfind always finds a slash here.
  const size_t slash = path.rfind('/');
  if (path.substr(slash + 1) != ownName) return false;
  // With home "/home/u" and path "/home", "/home/" matches the start of home, so the folder is
  // refused even if its name matches.
  const std::string home = WithoutTrailingSlash(platform::HomeFolder());
  // The home folder itself, or a folder above it, is never the program's own.
  if (!home.empty() && (path == home || home.compare(0, path.size() + 1, path + "/") == 0)) return false;
  return true;
}

void StopRoutine() {
  Step([] { SignalEvents({kEventStopTray, kEventStopMain}, kStopSignalPauseMs); });
}

void InstallRoutine(TStartupServices& services) {
  Step([] {
    WriteText(THive::CurrentUser, kAppKey, regname::kDefault, "");
    WriteText(THive::LocalMachine, kAppKey, regname::kDefault, "");
  });
  Step([] { WriteText(THive::LocalMachine, kAppKey, regname::kInstalled, "1"); });
  Step([] {
    std::string uid;
    // The machine id is written only when missing or empty, so a reinstall keeps the existing id.
    if (!ReadText(THive::LocalMachine, kAppKey, regname::kUid, uid) || uid.empty()) {
      WriteText(THive::LocalMachine, kAppKey, regname::kUid, NewMachineId());
    }
  });
  std::unique_ptr<TStartupTask> report;
  // The install report runs alongside the remaining steps and is waited for only as the last step.
  Step([&] { report = services.StartInstallReport(); });
  Step([] { SaveSettings(); });
  Step([] { WriteDateTime(THive::LocalMachine, kAppKey, regname::kInstall, Now()); });
  Step([] {
    const std::string exe = platform::ExecutablePath();
    if (!exe.empty()) WriteText(THive::LocalMachine, kAppKey, regname::kAppPath, exe);
  });
  Step([] {
    // Each date is written only when absent, so a reinstall does not reset it.
    for (const char* name : {regname::kLastUpdate, regname::kLastBubble}) {
      if (!ValueExists(THive::CurrentUser, kAppKey, name)) WriteDateTime(THive::CurrentUser, kAppKey, name, Now());
    }
  });
  Step([] { WriteText(THive::LocalMachine, kAppKey, regname::kHideThankYou, "1"); });
  Step([] {
    std::string track;
    // The track-user value is copied from the configuration resource only when present and
    // non-empty.
    if (ConfigResourceValue(ConfigResourceText(), regname::kTrackUser, track) && !track.empty()) {
      WriteText(THive::LocalMachine, kAppKey, regname::kTrackUser, track);
    }
  });
  Step([] { SetRunAtLogon(true); });
  Step([] { ForceFolder(DataFolder()); });
  Step([] { ForceFolder(DataTempFolder()); });
  // In a system-wide install the program folder belongs to root: the update folder is then
  // left to the package manager.
  Step([] { ForceFolder(UpdateFolder()); });
  Step([] { ApplySetupLanguage(); });
  Step([&] { WaitForReport(report); });
}

void UninstallRoutine(TStartupServices& services) {
  std::unique_ptr<TStartupTask> daily;
  std::unique_ptr<TStartupTask> report;
  Step([&] {
    // The daily report is started only when tracking is on, before the stop routine runs.
    if (Settings().TrackUser) daily = services.StartDailyReportSendOnly();
  });
  Step([&] { report = services.StartUninstallReport(); });
  StopRoutine();
  Step([] { SetRunAtLogon(false); });
  Pause(kAfterRunKeyPause);
  Step([] { DeleteKeyTree(THive::CurrentUser, kAppKey, true); });
  Step([] { DeleteKeyTree(THive::LocalMachine, kAppKey, true); });
  Step([] {
    // The data folder is deleted only when IsOwnFolder accepts it.
    if (IsOwnFolder(DataFolder(), kDataFolderName)) DeleteTree(DataFolder(), true);
  });
  Step([] {
    if (IsOwnFolder(UpdateFolder(), kUpdateFolderName)) DeleteTree(UpdateFolder(), true);
  });
  Step([] { RemoveLeftovers(true); });
  Step([&] { WaitForReport(daily); });
  Step([&] { WaitForReport(report); });
}

void DailyCheckRoutine(TStartupServices& services) {
  Step([&] {
    TGlobalMutex check(kMutexCheck);
    // A zero wait means a held mutex ends this run at once rather than queueing it.
    if (!check.Wait(0)) return;  // another check runs
    TDateTime last = 0;
    if (!ReadDateTime(THive::CurrentUser, kAppKey, regname::kLastCheck, last)) last = 0;
    // Dates count in days, so a difference under 1.0 skips the check. fabs also skips a stored
    // date less than a day in the future; a check 1.5 days ago runs.
    if (std::fabs(Now() - last) < 1.0) return;
    // The date is written before the check runs, so a check that throws is not retried the same
    // day.
    WriteDateTime(THive::CurrentUser, kAppKey, regname::kLastCheck, Now());
    services.RunDailyCheck();
    if (services.UpdatePendingRestart()) RestartForPendingUpdate();
  });
}

void CompleteUpdateRoutine() {
  StopRoutine();
  // Waits 3000 ms after the stop signals before any file is replaced.
  Pause(kBeforeReplacePause);
  Step([] { RemoveLeftovers(false); });
  Step([] { ReplaceFromNew(MainProgramFile()); });
  Step([] { ReplaceFromNew(TrayProgramFile()); });
  Step([] { StartTray(); });
  // The plug-ins beside the running program (not the configured program folder: the copy
  // that finishes the update is the one whose files are replaced).
  Step([] {
    const std::string exe = platform::ExecutablePath();
    // For example, "/opt/bw/bw" gives "/opt/bw/Plugins/". An executable path without '/' gives a
    // relative "Plugins/".
    const std::string plugins = exe.substr(0, exe.rfind('/') + 1) + "Plugins/";
    std::vector<std::string> names;
    if (!platform::ListFolder(plugins, names)) return;
    std::vector<std::string> files;
    for (const std::string& name : names) {
      // Only names longer than three characters and ending in ".so" are taken; a bare ".so" is
      // not.
      if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0) files.push_back(plugins + name);
    }
    for (const std::string& file : files) {
      // A nested Step, so one plug-in failing does not stop the rest.
      Step([&] {
        // An old copy, file or folder, is removed before the new copy is put in place.
        if (platform::FileExists(OldCopyOf(file)) || platform::FolderExists(OldCopyOf(file))) ForceDelete(OldCopyOf(file));
        ReplaceFromNew(file);
      });
    }
  });
}

void AuthHitRoutine(TStartupServices& services) {
  Step([&] { services.RunAuthHitLogin(); });
}

void RestartForPendingUpdate() {
  Step([] {
    const std::string program = MainProgramFile();
    const std::string fresh = NewCopyOf(program);
    // Falls back to the installed program when the new copy is not an executable file.
    StartProgram(platform::IsExecutableFile(fresh) ? fresh : program, {kSwitchCompleteUpdateStart});
  });
}
