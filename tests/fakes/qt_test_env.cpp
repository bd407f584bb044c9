/*
 * Creates the single Qt application on first use and drives waits from Qt's event loop.
 * QtWaitUntil processes events in 10 ms steps. WhenModalShown leaves a named 10 ms timer under
 * qApp that hands the first visible modal widget to the callback, and CancelModalAnswers finds
 * those timers by that name and deletes them.
 */
#include "tests/fakes/qt_test_env.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <memory>

#include "ui/bw_application.h"

namespace bwtest {

QApplication& QtApp() {
  // Never destroyed: at process exit Qt's own globals (the platform plug-in) may already be
  // gone, and an application torn down after them crashes the test program on its way out.
  static TBWApplication* app = nullptr;
  if (!app) {
    const char* platform = std::getenv("BWTEST_QPA");
    // An unset or empty BWTEST_QPA gives "offscreen"; it is set before the application exists
    // because Qt reads it when it starts.
    setenv("QT_QPA_PLATFORM", platform && *platform ? platform : "offscreen", 1);
    // Static because the application keeps referring to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "bwtest";
    static char* argv[] = {name, nullptr};
    app = new TBWApplication(argc, argv);
    ApplyReferenceLook(*app);
  }
  return *app;
}

bool QtWaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
  QtApp();
  QElapsedTimer clock;
  clock.start();
  while (!condition()) {
    // The condition is checked once more after the deadline, so a success right at the end still
    // counts.
    if (clock.elapsed() > deadline.count()) return condition();
    QTest::qWait(10);
  }
  return true;
}

void WhenModalShown(std::function<void(QWidget* modal)> answer, std::chrono::milliseconds deadline) {
  QtApp();
  auto* timer = new QTimer(qApp);
  timer->setObjectName(QStringLiteral("bwtestModalAnswer"));
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  QObject::connect(timer, &QTimer::timeout, [timer, clock, answer, deadline] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal->isVisible()) {
      // The timer stops before `answer` runs, so it cannot fire a second time while `answer` is
      // running.
      timer->stop();
      timer->deleteLater();
      answer(modal);
    } else if (clock->elapsed() > deadline.count()) {
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start(10);
}

void CancelModalAnswers() {
  for (QTimer* timer : qApp->findChildren<QTimer*>(QStringLiteral("bwtestModalAnswer"), Qt::FindDirectChildrenOnly)) {
    timer->stop();
    delete timer;
  }
}

}  // namespace bwtest
