#pragma once
// The start-up that every program of the engine makes (BW and bwcmd alike), in one place:
// first the basics (locale, settings, interface language, usage tracking, the run's switch for
// the message-box policy and the session, the retry policy of its calls to the service), then,
// for the runs that work with libraries, the engine (plug-ins loaded once before anything asks
// for the libraries, the server-side libraries and the special folders).

#include <memory>
#include <string>

#include "server/passing_failures.h"

class TPluginSystem;

// `runSwitch`: argument 1 of the run (empty for bwcmd, which never runs hidden and sets its
// retry policy from its own options).
void SetUpProcessBasics(const std::string& runSwitch);

// How a run with this switch rides out calls to the service that fail for a reason that may
// pass: the runs nobody watches (a scheduled backup, the re-upload check) try them again
// (server/passing_failures.h); every other run asks the user instead.
TRetryPolicy RetryPolicyOfRun(const std::string& runSwitch);

class TEngineSetup {
 public:
  TEngineSetup();
  ~TEngineSetup();
  TEngineSetup(const TEngineSetup&) = delete;
  TEngineSetup& operator=(const TEngineSetup&) = delete;

  TPluginSystem& Plugins() { return *plugins_; }

 private:
  std::unique_ptr<TPluginSystem> plugins_;
};
