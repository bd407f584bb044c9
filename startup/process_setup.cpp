#include "startup/process_setup.h"

#include <clocale>

#include "core/message_box.h"
#include "core/settings.h"
#include "core/strings.h"
#include "core/translate.h"
#include "core/user_track.h"
#include "pluginhost/plugin_system.h"
#include "selection/path_macros.h"
#include "selection/server_libraries.h"
#include "server/bw_server.h"
#include "startup/command_line.h"

TRetryPolicy RetryPolicyOfRun(const std::string& runSwitch) {
  TRetryPolicy policy;
  // Nobody watches these runs: a question about a failed call would only end them.
  if (EqualsNoCase(runSwitch, kSwitchScheduledBackup) || EqualsNoCase(runSwitch, kSwitchCheckRenew)) {
    policy.Attempts = kUnattendedRetries;
  }
  return policy;
}

void SetUpProcessBasics(const std::string& runSwitch) {
  std::setlocale(LC_ALL, "");
  SetRunSwitch(runSwitch);
  // The daily re-login must not put the account's messages in front of the user.
  SetAuthHitRun(EqualsNoCase(runSwitch, kSwitchAuthHit));
  SetUnattendedRetryPolicy(RetryPolicyOfRun(runSwitch));
  LoadSettings();
  ApplyLanguage();
  UserTrack().SetTracking(Settings().TrackUser);
}

TEngineSetup::TEngineSetup() : plugins_(std::make_unique<TPluginSystem>()) {
  plugins_->LoadPlugins();
  SetPluginSystem(plugins_.get());
  InstallServerLibraries();
  InitSpecialFolders();
}

TEngineSetup::~TEngineSetup() { SetPluginSystem(nullptr); }
