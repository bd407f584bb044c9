#include "socialphotos/plugin/plugin_windows.h"

#include "core/log.h"

TFcbWindows LoadPluginWindows(BWPluginWindow parent) {
  (void)parent;
  // The UI helper library is not part of this build yet: the plug-in runs headless (the login
  // follows the service's redirects, questions count as declined, the stored restore choice
  // holds).
  LogDebug("Photo plug-in: no window library; running without windows");
  return TFcbWindows{};
}
