#include "ui/desktop_startup.h"

#include "core/settings.h"
#include "core/translate.h"
#include "ui/bw_application.h"
#include "ui/plain_main_window.h"
#include "ui/qt_dispatcher.h"

int RunDesktopProgram(int argc, char** argv) {
  TBWApplication app(argc, argv);
  ApplyDesktopLook(app);
  TScopedQtDispatcher dispatcher;
  LoadSettings();
  ApplyLanguage();
  TFormPlainMain window;
  window.show();
  app.exec();
  return 0;
}
