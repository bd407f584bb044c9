#pragma once
// The host's side of PluginProgressProc. The callback carries no context, so a job that calls a
// plug-in installs its receiver for the duration of its calls with a TPluginProgressScope and
// passes PluginHostProgress(). Only one job calls plug-ins at a time; the receiver is reachable
// from any thread, because a plug-in may report an upload's progress from its request thread.

#include <cstdint>

#include "pluginhost/plugin_abi.h"

class TPluginProgressSink {
 public:
  virtual ~TPluginProgressSink() = default;
  // Bytes done of the current item's total.
  virtual void PluginProgress(uint32_t done, uint32_t total) = 0;
  // True while the job is being stopped: the plug-in is then told to cancel the transfer.
  virtual bool PluginStopping() = 0;
};

// Makes `sink` the receiver of PluginHostProgress() until the scope ends (the receiver before it
// is restored then).
class TPluginProgressScope {
 public:
  explicit TPluginProgressScope(TPluginProgressSink& sink);
  ~TPluginProgressScope();
  TPluginProgressScope(const TPluginProgressScope&) = delete;
  TPluginProgressScope& operator=(const TPluginProgressScope&) = delete;

 private:
  TPluginProgressSink* FPrevious;
};

// The callback to hand to a plug-in. It always writes *cancel (when not null): BW_PLUGIN_CANCEL
// while the installed receiver is stopping, else BW_PLUGIN_CONTINUE; without a receiver the
// report is dropped and the transfer goes on.
PluginProgressProc PluginHostProgress();
