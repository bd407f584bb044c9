// bwscreens DIR: renders every window and page of the desktop programs to DIR/<name>.png with
// the texts of the configured language (scripts/screens runs it in a private world).

#include <cstdio>
#include <string>

#include "core/settings.h"
#include "core/translate.h"
#include "tray/qt/tray_screens.h"
#include "ui/bw_application.h"
#include "ui/dialog_screens.h"
#include "ui/file_tree_screens.h"
#include "selection/server_libraries.h"
#include "ui/form_mainwin_screens.h"
#include "ui/form_update.h"
#include "ui/foundation_screens.h"
#include "ui/qt_dispatcher.h"
#include "ui/screens.h"
#include "ui/setup_screens.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bwscreens DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  TBWApplication app(argc, argv);
  ApplyDesktopLook(app);
  TScopedQtDispatcher dispatcher;
  LoadSettings();
  ApplyLanguage();

  TScreenList screens;
  AddFoundationScreens(screens);
  AddTrayScreens(screens);
  InstallServerLibraries();
  AddMainWindowScreens(screens);
  AddUpdateScreens(screens);
  AddFileTreeScreens(screens);
  AddSetupScreens(screens);
  AddDialogScreens(screens);
  return RenderScreens(screens, dir) == 0 ? 0 : 1;
}
