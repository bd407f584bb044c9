// The desktop dispatcher: worker steps run on the GUI thread, a pumping wait runs only them
// (never a window handler), and errors travel back to the worker.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMetaObject>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "tests/fakes/qt_test_env.h"
#include "ui/qt_dispatcher.h"

namespace {

TEST(QtDispatcher, WorkerStepRunsOnTheGuiThreadFromTheEventLoop) {
  bwtest::QtApp();
  TScopedQtDispatcher dispatcher;
  const std::thread::id gui = std::this_thread::get_id();
  std::thread::id ranOn;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    EXPECT_FALSE(MainDispatcher()->IsMainThread());
    RunOnMainThread([&] { ranOn = std::this_thread::get_id(); });
    done = true;
  });
  EXPECT_TRUE(bwtest::QtWaitUntil([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(ranOn, gui);
}

TEST(QtDispatcher, PumpingWaitRunsWorkerStepsButNoWindowHandler) {
  bwtest::QtApp();
  TScopedQtDispatcher dispatcher;
  bool handlerRan = false;
  // Stands for a timer or click that is due while the owner waits for its worker.
  QMetaObject::invokeMethod(qApp, [&] { handlerRan = true; }, Qt::QueuedConnection);

  std::atomic<int> steps{0};
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i) RunOnMainThread([&] { ++steps; });
    done = true;
  });
  // The owner's wait, as the jobs' owners poll their workers.
  while (!done) PumpOrSleep(std::chrono::milliseconds(20));
  worker.join();
  EXPECT_EQ(steps.load(), 3);
  EXPECT_FALSE(handlerRan) << "a pumping wait re-entered a handler of the event loop";
  EXPECT_TRUE(bwtest::QtWaitUntil([&] { return handlerRan; }));
}

TEST(QtDispatcher, ErrorOfAStepReachesTheWorkerAndCallsOnTheGuiThreadRunAtOnce) {
  bwtest::QtApp();
  TScopedQtDispatcher dispatcher;
  std::string caught;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    try {
      RunOnMainThread([] { throw std::runtime_error("no window"); });
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
    done = true;
  });
  EXPECT_TRUE(bwtest::QtWaitUntil([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(caught, "no window");

  bool inline_ran = false;
  RunOnMainThread([&] { inline_ran = true; });
  EXPECT_TRUE(inline_ran);
}

}  // namespace
