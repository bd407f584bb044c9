#pragma once
// The start-up that every program of the engine makes (BW and bwcmd alike), in one place:
// first the basics (locale, settings, interface language, usage tracking, the run's switch for
// the message-box policy and the session), then, for the runs that work with libraries, the
// engine (plug-ins loaded once before anything asks for the libraries, the server-side
// libraries and the special folders).

#include <memory>
#include <string>

class TPluginSystem;

// `runSwitch`: argument 1 of the run (empty for bwcmd, which never runs hidden).
void SetUpProcessBasics(const std::string& runSwitch);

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
