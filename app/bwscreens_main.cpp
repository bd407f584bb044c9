// bwscreens DIR [--look default|dark|large-font] [--only NAME]...: renders every window and page
// of the desktop programs to DIR/<name>.png with the texts of the configured language, in the
// reference look or with a dark palette or a 12 point font (scripts/screens runs it in a
// private world).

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
  TScreenOptions options;
  if (!ParseScreenOptions(argc, argv, "bwscreens", options)) return 2;
  TBWApplication app(argc, argv);
  ApplyReferenceLook(app, options.Look);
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
  return RenderScreens(screens, options) == 0 ? 0 : 1;
}
