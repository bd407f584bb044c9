#pragma once
// What the update window shows, computed without a toolkit: the item counter, the time left,
// the transfer rate and the bar. The window feeds it the download's progress from any thread
// and repaints from its own timer, so a fast stream of progress reports never floods or stalls
// the window thread.

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/text.h"

struct TUpdateProgressView {
  WideString StateText;
  std::string Counter;   // "2/3"
  WideString TimeLeft;   // "2 min 5 sec (1.0 MB of 4.0 MB downloaded)" or "-"
  std::string Rate;      // "12.5 kB/s" or "-"
  int64_t BarMax = 0;    // 0 with Marquee: a moving bar
  int64_t BarPos = 0;
  bool Marquee = false;
};

class TUpdateProgress {
 public:
  // Every operation takes the current tick in milliseconds (a monotonic clock).
  void StartDownloads(int count, int64_t nowMs);
  void NextItem(int64_t nowMs);
  void SetBytes(int64_t bytes, int64_t total);
  void DownloadSucceeded();
  void StartInstalling();
  // Recomputes the rate at most once a second (or while it is 0) and returns what to show.
  TUpdateProgressView Redraw(int64_t nowMs);

  int64_t Bytes() const;
  int64_t Total() const;
  int Index() const;
  int Count() const;

 private:
  mutable std::mutex lock_;
  WideString stateText_;
  bool installing_ = false;
  bool finished_ = false;  // the current download ended well: values "-"
  int index_ = 0;
  int count_ = 0;
  int64_t bytes_ = 0;
  int64_t total_ = 0;
  int64_t startMs_ = 0;
  int64_t lastRateMs_ = 0;
  double rate_ = 0;  // bytes per second
  int64_t remaining_ = 0;
};
