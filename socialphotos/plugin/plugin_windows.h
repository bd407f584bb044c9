#pragma once
// The plug-in's windows (login window, questions, restore-settings dialog) live in a UI helper
// library that the plug-in loads only when the host gives it a parent window; the plug-in itself
// links no toolkit. This is the one place that binds that library.

#include "pluginhost/plugin_abi.h"
#include "socialphotos/fb_plugin.h"

// The window hooks for `parent`; empty hooks (the headless behaviour) when the helper library is
// not there or does not load. May set the client's wait hook, so that a wait on the window
// thread keeps the windows alive.
TFcbWindows LoadPluginWindows(BWPluginWindow parent, TFacebookClient& client);
