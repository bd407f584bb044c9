// BW's own desktop notifications, against a fake notification service on a private bus.

#include "tests/trayqt/fake_notification_service.h"  // before any Qt header

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/fakes/qt_test_env.h"
#include "ui/desktop_notification.h"

namespace {

TEST(DesktopNotification, EachReplacesTheOneBeforeAndTheTextStaysPlain) {
  bwtest::PrivateBus bus;
  if (!bus.Ok()) GTEST_SKIP() << "dbus-daemon not available";
  bwtest::FakeNotificationService service(bus.Address());
  ASSERT_TRUE(service.Ok());
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str(), 1);
  bwtest::QtApp();

  TDesktopNotification notification;
  ASSERT_TRUE(notification.Show(QStringLiteral("Backup has been completed"),
                                QStringLiteral("2 files (9 bytes) backed up:\r\n<b>2</b> uploaded."), false));
  const uint32_t first = notification.Id();
  // The fake hands out ids from 1, so zero would mean no id came back from Notify.
  EXPECT_NE(first, 0u);
  ASSERT_TRUE(notification.Show(QStringLiteral("Restore has been completed with errors"), QStringLiteral("1 file could not be restored."), true));
  // Same id: the second Show sent the first id as its replaces id, and the fake returns it
  // unchanged.
  EXPECT_EQ(notification.Id(), first);

  const auto calls = service.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].summary, "Backup has been completed");
  // "\r\n" arrives as "\n" and the angle brackets as entities, so a server that reads markup shows
  // them as written.
  EXPECT_EQ(calls[0].body, "2 files (9 bytes) backed up:\n&lt;b&gt;2&lt;/b&gt; uploaded.");  // never read as markup
  EXPECT_EQ(calls[0].replacesId, 0u);
  EXPECT_EQ(calls[1].replacesId, first);
}

}  // namespace
