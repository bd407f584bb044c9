#pragma once
// The plug-ins' start-up query as the main window runs it: the library set of the window is
// the one a plug-in that is not ready loses its library from, and the one that keeps the totals.

#include "pluginhost/plugin_startup.h"

class TLibraries;

class TLibrariesPluginAccess : public TPluginLibraryAccess {
 public:
  explicit TLibrariesPluginAccess(TLibraries& libraries) : libraries_(libraries) {}
  bool LibrarySelected(const WideString& id) override;
  void DeselectLibrary(const WideString& id) override;
  void SetPluginTotals(const WideString& id, int32_t count, int64_t size) override;

 private:
  TLibraries& libraries_;
};
