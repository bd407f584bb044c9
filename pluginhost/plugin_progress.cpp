#include "pluginhost/plugin_progress.h"

#include <mutex>

#include "core/log.h"

namespace {

// The mutex also keeps a scope from ending while a report is being delivered to its receiver.
std::mutex& SinkLock() {
  static std::mutex lock;
  return lock;
}

TPluginProgressSink*& CurrentSink() {
  static TPluginProgressSink* sink = nullptr;
  return sink;
}

extern "C" int32_t HostProgress(uint32_t done, uint32_t total, int32_t* cancel) {
  bool stop = false;
  try {
    std::lock_guard<std::mutex> hold(SinkLock());
    if (TPluginProgressSink* sink = CurrentSink()) {
      sink->PluginProgress(done, total);
      stop = sink->PluginStopping();
    }
  } catch (...) {
    BW_LOG_CAUGHT();
    // Nothing may unwind into the plug-in; a receiver that fails stops the transfer.
    stop = true;
  }
  if (cancel) *cancel = stop ? BW_PLUGIN_CANCEL : BW_PLUGIN_CONTINUE;
  return 0;
}

}  // namespace

TPluginProgressScope::TPluginProgressScope(TPluginProgressSink& sink) {
  std::lock_guard<std::mutex> hold(SinkLock());
  FPrevious = CurrentSink();
  CurrentSink() = &sink;
}

TPluginProgressScope::~TPluginProgressScope() {
  std::lock_guard<std::mutex> hold(SinkLock());
  CurrentSink() = FPrevious;
}

PluginProgressProc PluginHostProgress() { return &HostProgress; }
