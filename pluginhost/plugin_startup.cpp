/*
 * Runs each plug-in's start-up sequence in list order, so that every plug-in ends up uninitialised
 * again.
 */
#include "pluginhost/plugin_startup.h"

#include "pluginhost/plugin_system.h"

void QueryPluginsAtStartup(TPluginSystem& plugins, BWPluginWindow window,
                           TPluginLibraryAccess& libraries) {
  for (int i = 0; i < plugins.Count(); ++i) {
    TPlugin& plugin = plugins.Item(i);
    plugin.Init(window, BW_PLUGIN_MODE_STARTUP, nullptr);
    if (libraries.LibrarySelected(plugin.Name())) {
      // When Init failed, Start is refused and returns 0, so the library stays selected and the
      // totals are the last ones the plug-in reported.
      if (plugin.Start() != 0) libraries.DeselectLibrary(plugin.Name());
      libraries.SetPluginTotals(plugin.Name(), plugin.FilesCount(), plugin.FilesSize());
    }
    plugin.UnInit(BW_PLUGIN_MODE_STARTUP, nullptr);
  }
}
