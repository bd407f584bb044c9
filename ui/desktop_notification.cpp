/*
 * Sends one Notify call over the session bus to the desktop notification service and keeps the id
 * the service returns. The next call passes that id back, so the service replaces the earlier
 * notification instead of adding another; an id of 0 asks for a new one.
 */
#include "ui/desktop_notification.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

#include "core/brand.h"

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr int kCallTimeoutMs = 2000;
constexpr int kShownMs = 10000;

}  // namespace

bool TDesktopNotification::Show(const QString& heading, const QString& text, bool warning) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
  QVariantMap hints;
  // Under the notification specification, urgency 1 is normal and 0 is low, so warnings rank above
  // information.
  hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(warning ? 1 : 0));
  QString body = text;
  body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  // Servers may read the body as markup: ours is plain text.
  call << QString::fromUtf16(kBrandName) << static_cast<uint>(id_)
       << (warning ? QStringLiteral("dialog-warning") : QStringLiteral("dialog-information")) << heading
       << body.toHtmlEscaped() << QStringList() << hints << kShownMs;
  // Blocks the calling thread for at most two seconds; an error reply, a timeout or an empty
  // answer leaves id_ unchanged and returns false.
  const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
  id_ = reply.arguments().first().toUInt();
  return true;
}
