#pragma once
// Window tests: one QApplication per test program, made on first use, on the offscreen
// platform (BWTEST_QPA names another one, e.g. "xcb" for the tests run under xvfb-run), in the
// reference look the windows are designed for (ApplyReferenceLook). Waits run Qt's events
// against a deadline; nothing sleeps a fixed time.

#include <QWidget>

#include <chrono>
#include <functional>

class QApplication;

namespace bwtest {

QApplication& QtApp();

// Runs Qt's events until `condition` holds or `deadline` passes; returns the last answer.
bool QtWaitUntil(const std::function<bool()>& condition,
                 std::chrono::milliseconds deadline = std::chrono::seconds(10));

// Answers the next modal window: as soon as one is shown (checked from the event loop, so it
// works while the code under test sits in exec()), `answer` runs with it.
void WhenModalShown(std::function<void(QWidget* modal)> answer,
                    std::chrono::milliseconds deadline = std::chrono::seconds(10));

// Drops every answer of WhenModalShown that has not been used (a test that expects no window
// calls it so its answer cannot reach the next test's window).
void CancelModalAnswers();

}  // namespace bwtest
