#include "startup/program_body.h"
#include "startup/setup_flow.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <thread>

#include "core/date_time.h"
#include "core/dispatcher.h"
#include "core/ipc_names.h"
#include "core/log.h"
#include "core/named_objects.h"
#include "core/programs.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "core/settings.h"
#include "core/updates.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "startup/connection_check.h"
#include "startup/housekeeping.h"
#include "startup/list_file.h"
#include "startup/process_setup.h"
#include "support/http.h"

namespace {

bool TextValueIs(THive hive, const char* name, const char* expected) {
  std::string value;
  return ReadText(hive, kAppKey, name, value) && value == expected;
}

// The scheduled run's pre-check. True when the run goes on to the instance lock.
bool ScheduledRunGoesOn(const TCommandLine& line, TStartupServices& services) {
  const TBWSettings& settings = Settings();
  if (!settings.ScheduleEnabled) return false;
  if (!IsConnected() || !ForcedConnectionCheck(settings.ApiGlobalUrl)) return false;
  if (line.Renew || settings.ScheduleType != 0) return true;
  if (!line.Force) {
    TDateTime last = 0;
    if (!ReadDateTime(THive::CurrentUser, kAppKey, regname::kLastForceAutoBackup, last)) last = 0;
    if (std::fabs(Now() - last) < 1.0) {
      // An automatic backup ran less than a day ago: start another only when there is
      // something to upload, and then through a forced run.
      size_t pending = 0;
      {
        TEngineSetup engine;
        pending = services.CountPendingItems();
      }
      if (pending > 0) StartBW({kSwitchScheduledBackup, kSwitchForce});
      return false;
    }
  }
  WriteDateTime(THive::CurrentUser, kAppKey, regname::kLastForceAutoBackup, Now());
  return true;
}

void Forward(const TCommandLine& line) {
  try {
    if (line.Switch == TRunSwitch::Add || line.Switch == TRunSwitch::Remove) {
      WriteText(THive::CurrentUser, kAppKey, regname::kFileList, line.Operand());
    }
    if (const char* event = ForwardedEvent(line)) SignalEvent(event);
  } catch (...) {
    LogCaught("BW forwarding");
  }
}

void ReleaseFully(TMutex& lock) {
  while (lock.Owned()) lock.Release();
}

void RunFirstInstanceRoles(const TCommandLine& line, TMutex& lock, TStartupWindows& windows,
                           TStartupServices& services);

// A first instance with no display to open windows on. The list of "/ADD" and "/REMOVE" needs
// no window and is processed; every other role would open the main window or a dialog, so the
// run says why and ends rather than holding the lock (the tray starts its duties again later).
void RunWithoutWindows(const TCommandLine& line) {
  if (line.Switch == TRunSwitch::Add || line.Switch == TRunSwitch::Remove) {
    TEngineSetup engine;
    TScopedHeadlessDispatcher dispatcher;
    ProcessListFileHeadless(line.Operand(), line.Switch == TRunSwitch::Add);
    return;
  }
  const char* reason = "BW cannot open its windows without a display (DISPLAY, WAYLAND_DISPLAY or "
                       "QT_QPA_PLATFORM): this run ends";
  LogError(reason);
  std::fprintf(stderr, "%s\n", reason);
}

// What a reminder run ("/BUBBLE") shows before it ends: the reminder bubble while backups are
// off (set-up done, or the setup wizard configured rather than the sign-up dialog), the sign-up
// dialog's thank-you page while the set-up through it is not done (unless SKIP_THANKYOU is "1"),
// otherwise nothing.
enum class TReminderWindow { None, Bubble, SignUpThankYou };

TReminderWindow ReminderOfThisRun() {
  const TBWSettings& settings = Settings();
  if (settings.SkipWizard || settings.ShowNewWizard != "1") {
    return settings.ScheduleEnabled ? TReminderWindow::None : TReminderWindow::Bubble;
  }
  return TextValueIs(THive::CurrentUser, regname::kSkipThankYou, "1") ? TReminderWindow::None
                                                                       : TReminderWindow::SignUpThankYou;
}

void RunFirstInstance(const TCommandLine& line, TMutex& lock, TStartupWindows& windows,
                      TStartupServices& services) {
  RemoveLeftovers(true);
  SettleRestoreDestination();
  // A reminder with nothing to show ends here: no window, no scan, no plug-in, no display needed.
  if (line.Switch == TRunSwitch::Bubble && ReminderOfThisRun() == TReminderWindow::None) return;
  if (!windows.CanShowWindows()) {
    RunWithoutWindows(line);
    return;
  }
  windows.PrepareWindows();
  // The plug-ins are loaded once, before the main window asks for the libraries, and stay
  // until the windows are gone.
  TEngineSetup engine;
  try {
    RunFirstInstanceRoles(line, lock, windows, services);
  } catch (...) {
    LogCaught("BW first instance", TLogLevel::Error);
  }
  windows.DestroyWindows();
}

void RunFirstInstanceRoles(const TCommandLine& line, TMutex& lock, TStartupWindows& windows,
                           TStartupServices& services) {
  const TBWSettings& settings = Settings();

  // A hidden run that would start no job ends here rather than holding the lock for ever.
  if ((line.Switch == TRunSwitch::ScheduledBackup || line.Switch == TRunSwitch::InitialBackup) &&
      services.SelectionIsEmpty()) {
    return;
  }

  windows.CreateMainWindow(line, line.ShowsMainWindow());

  if (line.Switch == TRunSwitch::Add || line.Switch == TRunSwitch::Remove) {
    windows.ProcessListFile(line.Operand(), line.Switch == TRunSwitch::Add);
    return;
  }
  if (line.Switch == TRunSwitch::Bubble) {
    switch (ReminderOfThisRun()) {
      case TReminderWindow::Bubble: windows.ShowReminderBubble(); break;
      case TReminderWindow::SignUpThankYou: windows.ShowSignUpDialog(true, lock, line); break;
      case TReminderWindow::None: break;
    }
    return;
  }

  StartTray();
  if (!settings.SkipWizard) {
    if (settings.ShowNewWizard != "1") {
      windows.ShowSetupWizard(lock, line);
    } else {
      bool thankYou = true;
      if (TextValueIs(THive::LocalMachine, regname::kHideThankYou, "1")) {
        WriteText(THive::LocalMachine, kAppKey, regname::kHideThankYou, "0");
        thankYou = false;
      }
      windows.ShowSignUpDialog(thankYou, lock, line);
    }
    return;
  }

  windows.RunMainWindow(TextValueIs(THive::CurrentUser, regname::kUserLogged, "1"));
  ReleaseFully(lock);
  if (services.UpdatePendingRestart()) RestartForPendingUpdate();
}

}  // namespace

const char* ForwardedEvent(const TCommandLine& line) {
  switch (line.Switch) {
    case TRunSwitch::Add: return kEventBackupAdd;
    case TRunSwitch::Remove: return kEventBackupRemove;
    case TRunSwitch::Backup: return kEventBackup;
    case TRunSwitch::ScheduledBackup: return kEventScheduledBackup;
    case TRunSwitch::Bubble: return nullptr;
    default: return kEventShowMain;
  }
}

void SettleRestoreDestination() {
  TBWSettings& settings = Settings();
  if (!settings.RestoreDestPath.empty()) return;
  std::string folder = platform::KnownFolder(platform::TKnownFolder::Personal);
  if (folder.empty()) folder = platform::HomeFolder();
  settings.RestoreDestPath = platform::Utf8ToWide(folder);
  SaveSettings();
}

void CompleteSetUpHandOver(TMutex& instanceLock, const TCommandLine& line) {
  MarkSetUpDone();
  // The tray is up and ready for its messages before the initial backup starts telling it.
  StartTrayAndWaitIdle();
  ReleaseFully(instanceLock);
  StartBW(HandOverArguments(line, true));
}

int RunProgramBody(const TCommandLine& line, TStartupWindows& windows, TStartupServices& services) {
  try {
    std::srand(static_cast<unsigned>(std::time(nullptr)) ^ platform::CurrentProcessId());
    SetUpLog("BW");
    SetUpProcessBasics(line.Arg(1));
    LogInfo("BW started" + (line.Args.empty() ? std::string() : " with " + line.Arg(1)));
    {
      // Workers of the window-less runs hand their window-thread steps to this thread; a first
      // instance's windows install their own dispatcher later.
      TScopedHeadlessDispatcher dispatcher;
      switch (line.Switch) {
        case TRunSwitch::Install: InstallRoutine(services); return 0;
        case TRunSwitch::Uninstall: UninstallRoutine(services); return 0;
        case TRunSwitch::Stop: StopRoutine(); return 0;
        case TRunSwitch::Check: DailyCheckRoutine(services); return 0;
        case TRunSwitch::CompleteUpdate: CompleteUpdateRoutine(); return 0;
        case TRunSwitch::AuthHit: AuthHitRoutine(services); return 0;
        default: break;
      }
      if (line.Switch == TRunSwitch::ScheduledBackup && !ScheduledRunGoesOn(line, services)) return 0;
    }

    TGlobalMutex lock(kMutexApp);
    if (line.Wait) {
      std::this_thread::sleep_for(kWaitLockPause);
      if (!lock.Wait(kInfinite)) return 0;
    }
    if (!lock.Wait(kInstanceLockWaitMs)) {
      Forward(line);
      return 0;
    }
    RunFirstInstance(line, lock, windows, services);
    ReleaseFully(lock);
  } catch (...) {
    LogCaught("BW start-up", TLogLevel::Error);
  }
  return 0;
}
