#pragma once
// The update window ("FormUpdate"): the state of the running update, the item counter, the bar,
// the time left and the transfer rate, and a Cancel button. The update thread drives it through
// TUpdateWindow from its own thread: state changes run on the window thread, while the progress
// of a download only updates the shared state, which a 100 ms timer paints. So the download
// never waits for the window, and the window never sleeps.

#include <QDialog>
#include <QTimer>

#include <atomic>
#include <chrono>

#include "update/self_update.h"
#include "update/update_progress.h"

class QLabel;
class QProgressBar;
class QPushButton;
class TScreenList;

class TFormUpdate : public QDialog, public TUpdateWindow {
 public:
  explicit TFormUpdate(QWidget* parent = nullptr);
  ~TFormUpdate() override;

  // TUpdateWindow, from any thread.
  bool Visible() override { return visible_; }
  void Show() override;
  void Hide() override;
  void StartDownloads(int count) override;
  void NextItem() override;
  void Progress(int64_t bytes, int64_t total) override;
  void DownloadSucceeded() override;
  void StartInstalling() override;
  bool Cancelled() override { return cancelled_; }

  // Paints the current state at once (the timer's work; tests call it to skip the wait).
  void Repaint();
  void Paint(const TUpdateProgressView& view);
  TUpdateProgress& State() { return state_; }
  // On top of other windows: from its creation until it has been shown.
  bool KeptOnTop() const;

 protected:
  void reject() override;  // Cancel, Escape and closing the window
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  static int64_t NowMs();
  void OnWindowThread(const std::function<void()>& call);

  TUpdateProgress state_;
  std::atomic<bool> visible_{false};
  std::atomic<bool> cancelled_{false};
  QLabel* caption_ = nullptr;
  QLabel* stateText_ = nullptr;
  QLabel* index_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QLabel* estimate_ = nullptr;
  QLabel* speed_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QTimer repaintTimer_;
};

// "TFormUpdate-downloading", "TFormUpdate-installing", "TFormUpdate-starting".
void AddUpdateScreens(TScreenList& screens);
