// BWTray: the tray companion. One per user: a second one beeps and ends.

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <string>

#include "core/log.h"
#include "core/settings.h"
#include "core/translate.h"
#include "core/user_track.h"
#include "platform/file_info.h"
#include "platform/quit_signals.h"
#include "platform/tray_channel.h"
#include "tray/qt/tray_binding.h"
#include "tray/tray_app.h"
#include "tray/tray_system.h"

// The version the build stamps into the program.
extern const char kBWVersionStamp[];

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("BWTray"));
  QApplication::setQuitOnLastWindowClosed(false);

  SetUpLog("BWTray");
  LogInfo(std::string("BWTray ") + kBWVersionStamp + " started");
  LoadSettings();
  ApplyLanguage();
  // The usage counters, on when tracking is.
  UserTrack().SetTracking(Settings().TrackUser);

  // SIGTERM (logout, a service manager) and SIGHUP (the session gone) end the tray cleanly,
  // from its own loop. Watched before the channel opens: whoever sees the tray listening may
  // stop it at once.
  const int quitSignals = platform::WatchQuitSignals();

  platform::TrayListener channel;
  switch (channel.Open()) {
    case platform::TrayListener::OpenResult::Listening:
      break;
    case platform::TrayListener::OpenResult::AlreadyRunning:
      QApplication::beep();
      LogInfo("A tray already runs for this user");
      return 0;
    case platform::TrayListener::OpenResult::Failed:
      LogError("The tray channel cannot be opened");
      return 1;
  }

  // The copy an update left of this program.
  DeleteOwnOldCopy(platform::ExecutablePath());


  int result = 0;
  {
    TSystemTray system;
    TTrayBinding tray(system, Settings(), &channel);
    QSocketNotifier quitSignal(quitSignals, QSocketNotifier::Read);
    quitSignal.setEnabled(quitSignals >= 0);
    QObject::connect(&quitSignal, &QSocketNotifier::activated, &tray, [&tray] {
      platform::TakeQuitSignal();
      tray.App().RequestQuit();
      tray.App().Stop();
      QCoreApplication::quit();
    });
    // The session ending (the desktop's logout) ends the tray too.
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &tray, [&tray] {
      tray.App().RequestQuit();
      tray.App().Stop();
      QCoreApplication::quit();
    });
    tray.Start();
    result = application.exec();
    tray.App().Stop();
  }
  channel.Close();
  LogInfo("BWTray ended");
  return result;
}
