// Window placement on a real X server (run under xvfb-run with BWTEST_QPA=xcb; skipped on the
// offscreen platform, where positions are not a window system's to keep).

#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QWindow>

#include <cstdlib>
#include <string>

#include "tests/fakes/qt_test_env.h"
#include "ui/bubble_window.h"
#include "ui/message_box_window.h"

namespace {

// Reads BWTEST_QPA instead of asking Qt, so the check works before any application object exists;
// only the exact value "xcb" counts, and an unset variable skips.
bool OnRealX() {
  const char* platform = std::getenv("BWTEST_QPA");
  return platform && std::string(platform) == "xcb";
}

TEST(RealX, BubbleSitsAtTheLowerRightAndStaysOnTop) {
  if (!OnRealX()) GTEST_SKIP() << "needs an X server (run under xvfb-run with BWTEST_QPA=xcb)";
  bwtest::QtApp();
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  TFormBubble bubble;
  bubble.PlaceOnScreen();
  bubble.show();
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  // Position is only read once the window is exposed, since an X window manager places the frame
  // after mapping, not when show() returns.
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return bubble.isVisible() && bubble.windowHandle() && bubble.windowHandle()->isExposed(); }));
  EXPECT_TRUE(bubble.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(bwtest::QtWaitUntil([&] {
    const QRect at = bubble.frameGeometry();
    // The frame corner sits 25 pixels from the right edge and 50 from the bottom: a 300x100 bubble
    // on a 1280x1024 screen must be at 955,874.
    return at.x() == screen.width() - bubble.width() - 25 && at.y() == screen.height() - bubble.height() - 50;
  })) << bubble.frameGeometry().x() << "," << bubble.frameGeometry().y();
}

TEST(RealX, MessageBoxWithoutAVisibleMainWindowIsCentredOnTheScreen) {
  if (!OnRealX()) GTEST_SKIP() << "needs an X server (run under xvfb-run with BWTEST_QPA=xcb)";
  bwtest::QtApp();
  // The main-window getter returns null, so the box has no window to centre on and must fall back
  // to the primary screen.
  TQtMessageBoxPresenter presenter([] { return nullptr; }, nullptr);
  TMessageBoxRequest request;
  request.heading = u"Heading";
  request.text = u"Centred?";
  request.okCaption = u"OK";
  QPoint centre;
  QPoint screenCentre = QGuiApplication::primaryScreen()->geometry().center();
  // The callback runs while the box is modal; done(1) ends its loop from inside, so Present below
  // returns 1 instead of blocking.
  bwtest::WhenModalShown([&](QWidget* box) {
    bwtest::QtWaitUntil([&] { return box->windowHandle() && box->windowHandle()->isExposed(); });
    centre = box->geometry().center();
    static_cast<TFormMessageBox*>(box)->done(1);
  });
  EXPECT_EQ(presenter.Present(request).result, 1);
  // Up to 4 pixels of Manhattan distance are allowed for rounding: a centre of 642,511 against
  // 640,512 differs by 3 and passes.
  EXPECT_LE((centre - screenCentre).manhattanLength(), 4) << centre.x() << "," << centre.y();
}

}  // namespace
