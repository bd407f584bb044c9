#pragma once
// The smallest main window the interactive first instance can run: it answers the requests of
// other processes that every main window must answer ("BWShowMain" brings it to the front,
// "BWStopMain" hides it and ends the program), polled every 200 ms like the full main window.
// The program uses it when no richer main window has been plugged in.

#include <QTimer>
#include <QWidget>

#include <memory>

class TEvent;

class TFormPlainMain : public QWidget {
 public:
  explicit TFormPlainMain(QWidget* parent = nullptr);
  ~TFormPlainMain() override;

  // One polling round (the timer's work); public so tests can drive it without waiting.
  void PollEvents();
  void BringToFront();

 private:
  std::unique_ptr<TEvent> show_main_;
  std::unique_ptr<TEvent> stop_main_;
  QTimer timer_;
};
