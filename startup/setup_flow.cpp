#include "startup/setup_flow.h"

#include "core/log.h"
#include "core/programs.h"
#include "core/settings.h"
#include "startup/login_rules.h"
#include "startup/program_body.h"

void MarkSetUpDone() {
  TBWSettings& settings = Settings();
  settings.SkipWizard = true;
  settings.ShowSignup = false;
  SaveSettings();
  // From now on the tray starts with every login, or no backup starts by itself after the next.
  if (!SetRunAtLogon(true)) LogMessage(TLogLevel::Warning, "The tray's start at login could not be set up");
}

std::vector<std::string> HandOverArguments(const TCommandLine& line, bool initialBackup) {
  std::vector<std::string> args;
  if (initialBackup) args.push_back(kSwitchInitialBackup);
  args.push_back(kSwitchWait);
  if (line.Bundle) args.push_back(kSwitchBundle);
  return args;
}

void SkipSetUpHandOver(const TCommandLine& line) {
  MarkSetUpDone();
  // A BW that cannot be started is not reported: the set-up counts as done all the same.
  if (!StartBW(HandOverArguments(line, false))) LogMessage(TLogLevel::Warning, "BW could not be started");
}

void FinishWizardSetUp(TMutex& instanceLock, const TCommandLine& line, TWizardFinishSteps& steps) {
  CountUsageVisit(loginusage::kFinish);
  MarkSetUpDone();
  steps.ShowFinishPage();
  steps.SaveSelection();
  steps.ReleaseSummary();
  steps.Pump();
  CompleteSetUpHandOver(instanceLock, line);
}

void FinishSignUpSetUp(TMutex& instanceLock, const TCommandLine& line, TSignUpFinishSteps& steps) {
  CompleteSetUpHandOver(instanceLock, line);
  steps.HideDialog();
  steps.ShowInitialBackupNotice();
  steps.CloseDialog();
}
