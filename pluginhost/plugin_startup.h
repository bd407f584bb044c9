#pragma once
// The main window's start-up query of the plug-ins: each plug-in reports the totals of its
// library, and a plug-in that is not ready (for the photo plug-in: not logged in) gets its
// library deselected. The library set lives above this layer, so it is reached through
// TPluginLibraryAccess.

#include <cstdint>

#include "platform/text.h"
#include "pluginhost/plugin_abi.h"

class TPluginSystem;

class TPluginLibraryAccess {
 public:
  virtual ~TPluginLibraryAccess() = default;
  // True when a library with this id exists and its selection is not none.
  virtual bool LibrarySelected(const WideString& id) = 0;
  // Sets the library's selection to none and saves the selection.
  virtual void DeselectLibrary(const WideString& id) = 0;
  // The library's totals as the plug-in reported them (-1: unknown).
  virtual void SetPluginTotals(const WideString& id, int32_t count, int64_t size) = 0;
};

// For every loaded plug-in, in list order: Init(window, start-up mode, no buffer); when its
// library is selected: Start, a non-zero result deselecting the library, then the reported
// totals; UnInit(start-up mode, no buffer) in any case. Runs on the main thread.
void QueryPluginsAtStartup(TPluginSystem& plugins, BWPluginWindow window,
                           TPluginLibraryAccess& libraries);
