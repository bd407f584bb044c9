#pragma once
// The full main window as the desktop start-up's main window (desktop_startup.h).

#include <memory>

#include "ui/desktop_startup.h"

// Shown at start as the command line says, or as MainWindowShownAtStart (mainwin/main_rules.h)
// decides where the desktop has no system tray.
std::unique_ptr<TDesktopMainWindow> MakeFormMainWindow(const TCommandLine& line, bool showAtStart);

// Whether the desktop shows tray icons (Qt asks the desktop). The variable named here, "0" or
// "1", answers instead (tests, and desktops that claim a tray nobody sees).
inline constexpr const char* kSystemTrayOverrideEnv = "BRIMSTOW_SYSTEM_TRAY";
bool SystemTrayAvailable();
