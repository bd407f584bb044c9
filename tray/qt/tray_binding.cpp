/*
 * Ties the tray application object to Qt: a system tray icon whose balloons go to the desktop
 * notification service over the session D-Bus, with the icon's own messages as a fallback when
 * that call fails. TTrayBinding owns the icon, the menu, two timers and, when the tray channel is
 * open, a socket notifier. Clicks, menu commands, timer ticks and channel messages are all passed
 * to the app object, and each of these paths then calls CheckQuit, which stops the timers and the
 * app and ends the Qt loop once the app wants to quit. The menu is refilled from the app's items
 * each time it opens.
 */
#include "tray/qt/tray_binding.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QFont>
#include <QIcon>
#include <QMenu>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTimer>

#include "platform/text.h"

// The picture lives in a static library: nothing would pull it into the program unless it is
// registered explicitly (outside any namespace, as the resource's own function is).
static void RegisterTrayPictures() { Q_INIT_RESOURCE(tray_pictures); }

namespace {

// Names of the freedesktop notification service; each call to it blocks for at most 2 s.
constexpr const char* kNotifyService = "org.freedesktop.Notifications";
constexpr const char* kNotifyPath = "/org/freedesktop/Notifications";
constexpr const char* kNotifyInterface = "org.freedesktop.Notifications";
constexpr int kNotifyCallTimeoutMs = 2000;
// A second, short timer, so a quit request is noticed within 0.1 s even between duty ticks.
constexpr int kStopWatchMs = 100;

QString ToQt(const WideString& text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// Texts come with CR LF line breaks; the desktop wants plain LF.
QString PlainText(const WideString& text) {
  QString out = ToQt(text);
  out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return out;
}

// The product's icon: the shield of the program's logo and of its desktop entry, so the tray
// shows the same picture as the windows and the application menu.
QIcon ProductIcon() {
  // A function-local static, so the resource is registered once, when the first icon is made.
  static const bool registered = (RegisterTrayPictures(), true);
  (void)registered;
  return QIcon(QStringLiteral(":/tray/brimstow.png"));
}

}  // namespace

// ---- the icon and its balloons ----------------------------------------------------------------------

TQtTrayIcon::TQtTrayIcon() : icon_(std::make_unique<QSystemTrayIcon>()) {
  icon_->setIcon(ProductIcon());
  connect(icon_.get(), &QSystemTrayIcon::messageClicked, this, &TQtTrayIcon::BalloonClicked);
}

// HideBalloon may make a blocking D-Bus call; the destructor lets no exception out.
TQtTrayIcon::~TQtTrayIcon() {
  try {
    HideBalloon();
  } catch (...) {
  }
}

void TQtTrayIcon::AddOrModify(const WideString& tip) {
  icon_->setToolTip(ToQt(tip));
  icon_->show();
}

void TQtTrayIcon::Remove() { icon_->hide(); }

bool TQtTrayIcon::Notify(const QString& title, const QString& text, uint32_t timeoutMs, TBalloonIcon icon) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  // The server's signals are connected once per object, on the first balloon.
  if (!signals_connected_) {
    bus.connect(kNotifyService, kNotifyPath, kNotifyInterface, QStringLiteral("ActionInvoked"), this,
                SLOT(OnActionInvoked(uint, QString)));
    bus.connect(kNotifyService, kNotifyPath, kNotifyInterface, QStringLiteral("NotificationClosed"), this,
                SLOT(OnNotificationClosed(uint, uint)));
    signals_connected_ = true;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kNotifyService, kNotifyPath, kNotifyInterface,
                                                      QStringLiteral("Notify"));
  QVariantMap hints;
  // Urgency 1 (normal) for warnings and 0 (low) otherwise; notification_id_ goes out as the id to
  // replace, so a new balloon takes the place of the last one, and 0 asks for a new one.
  hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(icon == TBalloonIcon::Warning ? 1 : 0));
  const QString iconName = icon == TBalloonIcon::Warning ? QStringLiteral("dialog-warning")
                           : icon == TBalloonIcon::Info  ? QStringLiteral("dialog-information")
                                                         : QString();
  // Servers may read the body as markup: the texts are plain, so escape them.
  call << QStringLiteral("Brimstow") << static_cast<uint>(notification_id_) << iconName << title
       << text.toHtmlEscaped() << QStringList{QStringLiteral("default"), QStringLiteral("Open")} << hints
       << static_cast<int>(timeoutMs);
  const QDBusMessage reply = bus.call(call, QDBus::Block, kNotifyCallTimeoutMs);
  // False means no server reply, and ShowBalloon then falls back to the icon's message; the
  // reply's first argument is the id the server gave.
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
  notification_id_ = reply.arguments().first().toUInt();
  return true;
}

void TQtTrayIcon::ShowBalloon(const WideString& title, const WideString& text, uint32_t timeoutMs,
                              TBalloonIcon icon) {
  const QString qtTitle = PlainText(title);
  const QString qtText = PlainText(text);
  if (Notify(qtTitle, qtText, timeoutMs, icon)) return;
  // With the id cleared, HideBalloon takes the icon path, and late signals for the old
  // notification are ignored.
  notification_id_ = 0;
  const QSystemTrayIcon::MessageIcon kind = icon == TBalloonIcon::Warning ? QSystemTrayIcon::Warning
                                            : icon == TBalloonIcon::Info  ? QSystemTrayIcon::Information
                                                                          : QSystemTrayIcon::NoIcon;
  icon_->showMessage(qtTitle, qtText, kind, static_cast<int>(timeoutMs));
}

void TQtTrayIcon::HideBalloon() {
  // A nonzero id means the last balloon went through D-Bus; the id is cleared even when the bus is
  // gone.
  if (notification_id_ != 0) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
      QDBusMessage call = QDBusMessage::createMethodCall(kNotifyService, kNotifyPath, kNotifyInterface,
                                                          QStringLiteral("CloseNotification"));
      call << static_cast<uint>(notification_id_);
      bus.call(call, QDBus::Block, kNotifyCallTimeoutMs);
    }
    notification_id_ = 0;
    return;
  }
  // The icon's own message: an empty one with the shortest time-out replaces it.
  if (icon_->isVisible()) icon_->showMessage(QString(), QString(), QSystemTrayIcon::NoIcon, 1);
}

void TQtTrayIcon::OnActionInvoked(uint id, const QString& action) {
  // Only the current notification's "default" action counts; 0 means no D-Bus balloon is showing.
  if (id == notification_id_ && id != 0 && action == QStringLiteral("default")) emit BalloonClicked();
}

void TQtTrayIcon::OnNotificationClosed(uint id, uint) {
  // The server closed it already, so HideBalloon will not ask again; the close reason is not used.
  if (id == notification_id_) notification_id_ = 0;
}

// ---- the tray ---------------------------------------------------------------------------------------------

TTrayBinding::TTrayBinding(TTraySystem& system, TBWSettings& settings, platform::TrayListener* channel)
    : icon_(std::make_unique<TQtTrayIcon>()),
      menu_(std::make_unique<QMenu>()),
      duties_(std::make_unique<QTimer>()),
      stop_watch_(std::make_unique<QTimer>()),
      listener_(channel) {
  // Made after icon_ because the app keeps a reference to it; the destructor resets app_ before
  // icon_.
  app_ = std::make_unique<TAppClass>(system, *icon_, settings);
  menu_->setObjectName(QStringLiteral("TrayMenu"));

  // The menu is built when it opens, from the state at that moment.
  connect(menu_.get(), &QMenu::aboutToShow, this, [this] {
    app_->PrepareMenu();
    RebuildMenu();
  });
  icon_->Icon().setContextMenu(menu_.get());
  connect(&icon_->Icon(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    // A single click opens the menu at the cursor; a double click goes to the app instead.
    if (reason == QSystemTrayIcon::Trigger) {
      menu_->popup(QCursor::pos());
    } else if (reason == QSystemTrayIcon::DoubleClick) {
      app_->OnMouse(kMouseLeftDoubleClick);
    }
  });
  connect(icon_.get(), &TQtTrayIcon::BalloonClicked, this, [this] { app_->OnMouse(kBalloonClick); });

  connect(duties_.get(), &QTimer::timeout, this, [this] {
    app_->OnTimer();
    CheckQuit();
  });
  connect(stop_watch_.get(), &QTimer::timeout, this, &TTrayBinding::CheckQuit);

  // Without an open listener there is no notifier, so ReadChannel is never triggered.
  if (listener_ && listener_->IsOpen()) {
    channel_ = std::make_unique<QSocketNotifier>(listener_->Descriptor(), QSocketNotifier::Read);
    connect(channel_.get(), &QSocketNotifier::activated, this, &TTrayBinding::ReadChannel);
  }
}

TTrayBinding::~TTrayBinding() {
  // Notifier and timers go first, so no callback reaches a half-destroyed app; then the app goes
  // before the icon it refers to.
  channel_.reset();
  duties_.reset();
  stop_watch_.reset();
  menu_.reset();
  app_.reset();
  icon_.reset();
}

void TTrayBinding::Start() {
  // The app starts before the first menu fill and before the timers, so the first tick sees it
  // started.
  app_->Start();
  RebuildMenu();
  duties_->start(static_cast<int>(TAppClass::kTimerIntervalMs));
  stop_watch_->start(kStopWatchMs);
}

void FillTrayMenu(QMenu& menu, const std::vector<TTrayMenuItem>& items, QObject* context,
                  std::function<void(int command)> onCommand) {
  menu.clear();
  for (const TTrayMenuItem& item : items) {
    if (item.Separator()) {
      menu.addSeparator();
      continue;
    }
    QAction* action = menu.addAction(ToQt(item.Text));
    // Command 12 gives the object name "TrayCommand12".
    action->setObjectName(QStringLiteral("TrayCommand%1").arg(item.Command));
    action->setEnabled(item.Enabled);
    if (item.Default) {
      QFont bold = action->font();
      bold.setBold(true);
      action->setFont(bold);
      menu.setDefaultAction(action);
    }
    const int command = item.Command;
    // Queued: a command may wait for the main program, which must not happen while the menu
    // is still closing.
    QObject::connect(action, &QAction::triggered, context, [context, command, onCommand] {
      // A zero-time single shot runs after control is back in the event loop, and not at all once
      // context is destroyed.
      QTimer::singleShot(0, context, [command, onCommand] { onCommand(command); });
    });
  }
}

void TTrayBinding::RebuildMenu() {
  FillTrayMenu(*menu_, app_->Menu(), this, [this](int command) {
    app_->RunCommand(command);
    CheckQuit();
  });
}

void TTrayBinding::ReadChannel() {
  if (!listener_) return;
  while (auto message = listener_->Receive(0)) app_->HandleMessage(message->name, message->wParam);
  CheckQuit();
}

void TTrayBinding::CheckQuit() {
  if (!app_->ShouldQuit()) return;
  // Stopping both timers first keeps any further tick from reaching the stopped app.
  duties_->stop();
  stop_watch_->stop();
  app_->Stop();
  QCoreApplication::quit();
}
