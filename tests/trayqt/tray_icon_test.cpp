// The tray's icon is the program's own picture: the shield of its windows and of its entry in
// the desktop's application menu, so the user knows it in the notification area.

#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>
#include <QSystemTrayIcon>

#include "tests/fakes/qt_test_env.h"
#include "tray/qt/tray_binding.h"

namespace {

TEST(TrayIcon, IsTheShieldOfTheDesktopEntry) {
  bwtest::QtApp();
  TQtTrayIcon tray;
  const QImage entry = QImage(QStringLiteral(QT_TESTCASE_SOURCEDIR "/../app/brimstow.png"))
                           .convertToFormat(QImage::Format_ARGB32_Premultiplied);
  ASSERT_FALSE(entry.isNull());
  const QImage shown =
      tray.Icon().icon().pixmap(entry.size()).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  EXPECT_EQ(shown, entry);
}

}  // namespace
