#pragma once
// The tray's Qt side: the notification-area icon with its menu (built when it opens), balloons
// through the desktop's notification service, the channel from the main program read through
// a socket notifier, the 10-second timer and the watch for "BWStopTray". All decisions stay in
// TAppClass; this only draws and forwards.

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/settings.h"
#include "platform/tray_channel.h"
#include "tray/tray_app.h"
#include "tray/tray_system.h"

class QMenu;
class QSocketNotifier;
class QSystemTrayIcon;
class QTimer;

// Balloons as desktop notifications (org.freedesktop.Notifications on the session bus), each
// replacing the previous one; where no notification service answers, the tray icon's own
// message. A click on a notification or the icon's message counts as a click on the balloon.
class TQtTrayIcon : public QObject, public TTrayIconBackend {
  Q_OBJECT
 public:
  TQtTrayIcon();
  ~TQtTrayIcon() override;

  void AddOrModify(const WideString& tip) override;
  void Remove() override;
  void ShowBalloon(const WideString& title, const WideString& text, uint32_t timeoutMs,
                   TBalloonIcon icon) override;
  void HideBalloon() override;

  QSystemTrayIcon& Icon() { return *icon_; }
  // The id of the notification showing (0: none, or shown by the icon itself).
  uint32_t NotificationId() const { return notification_id_; }

 signals:
  void BalloonClicked();

 private slots:
  void OnActionInvoked(uint id, const QString& action);
  void OnNotificationClosed(uint id, uint reason);

 private:
  bool Notify(const QString& title, const QString& text, uint32_t timeoutMs, TBalloonIcon icon);

  std::unique_ptr<QSystemTrayIcon> icon_;
  uint32_t notification_id_ = 0;
  bool signals_connected_ = false;
};

// Fills `menu` with the tray's items: separators, the default item in bold, disabled items
// greyed; `onCommand` runs (queued, after the menu has closed) with the chosen command.
void FillTrayMenu(QMenu& menu, const std::vector<TTrayMenuItem>& items, QObject* context,
                  std::function<void(int command)> onCommand);

class TTrayBinding : public QObject {
  Q_OBJECT
 public:
  // `channel`: the open tray channel the main program posts to (may be null).
  TTrayBinding(TTraySystem& system, TBWSettings& settings, platform::TrayListener* channel);
  ~TTrayBinding() override;

  // Shows the icon and starts the timers. The application quits when the tray should.
  void Start();

  TAppClass& App() { return *app_; }
  QMenu& Menu() { return *menu_; }
  TQtTrayIcon& TrayIcon() { return *icon_; }

 private:
  void RebuildMenu();
  void ReadChannel();
  void CheckQuit();

  std::unique_ptr<TQtTrayIcon> icon_;
  std::unique_ptr<TAppClass> app_;
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QTimer> duties_;
  std::unique_ptr<QTimer> stop_watch_;
  std::unique_ptr<QSocketNotifier> channel_;
  platform::TrayListener* listener_ = nullptr;
};
