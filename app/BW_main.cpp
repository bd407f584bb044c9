// BW, the desktop program. The start-up's decisions live in Qt-free code (startup/); this file
// only plugs in the windows and hands over the command line.

#include "ui/desktop_startup.h"
#include "ui/form_mainwin_desktop.h"
#include "ui/setup_dialogs.h"

int main(int argc, char** argv) {
  SetMainWindowFactory(MakeFormMainWindow);
  InstallLoginWindows();
  return RunDesktopProgram(argc, argv);
}
