#pragma once
// The full main window as the desktop start-up's main window (desktop_startup.h).

#include <memory>

#include "ui/desktop_startup.h"

std::unique_ptr<TDesktopMainWindow> MakeFormMainWindow(const TCommandLine& line, bool showAtStart);
