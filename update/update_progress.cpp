/*
 * Holds one update's progress under a mutex and turns it into display values on request. The
 * download side calls StartDownloads once, then NextItem per further item with SetBytes as data
 * arrives and DownloadSucceeded when an item ends, then StartInstalling. Redraw reads that state
 * and also keeps the rate, its timing and the time left between calls.
 */
#include "update/update_progress.h"

#include <cmath>
#include <cstdio>

#include "core/format.h"
#include "core/translate.h"
#include "update/self_update.h"

namespace {

std::string CounterText(int index, int count) { return std::to_string(index) + "/" + std::to_string(count); }

// The search resumes after the inserted text, so a replacement that contains the macro is not
// replaced again.
WideString ReplaceAll(WideString text, const WideString& what, const WideString& with) {
  for (size_t at = text.find(what); at != WideString::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

}  // namespace

void TUpdateProgress::StartDownloads(int count, int64_t nowMs) {
  std::lock_guard<std::mutex> guard(lock_);
  stateText_ = Translate("UpdateDownloading", u"Downloading updates...");
  installing_ = false;
  finished_ = false;
  index_ = 0;
  count_ = count;
  bytes_ = total_ = 0;
  rate_ = 0;
  startMs_ = nowMs;
}

void TUpdateProgress::NextItem(int64_t nowMs) {
  std::lock_guard<std::mutex> guard(lock_);
  ++index_;
  finished_ = false;
  bytes_ = total_ = 0;
  rate_ = 0;
  startMs_ = nowMs;
}

void TUpdateProgress::SetBytes(int64_t bytes, int64_t total) {
  std::lock_guard<std::mutex> guard(lock_);
  bytes_ = bytes;
  total_ = total;
}

void TUpdateProgress::DownloadSucceeded() {
  std::lock_guard<std::mutex> guard(lock_);
  finished_ = true;
}

void TUpdateProgress::StartInstalling() {
  std::lock_guard<std::mutex> guard(lock_);
  stateText_ = Translate("UpdateInstalling", u"Installing updates...");
  installing_ = true;
  index_ = 0;
}

// The view starts with "-" for time and rate, and those stay when installing, when the size is
// unknown or when the item has finished.
TUpdateProgressView TUpdateProgress::Redraw(int64_t nowMs) {
  std::lock_guard<std::mutex> guard(lock_);
  TUpdateProgressView view;
  view.StateText = stateText_;
  // Built from a count and a character: GCC 12 at -O3 takes the assignment of the one-letter
  // literal for an overlapping copy (-Wrestrict) and the Release build stops there.
  view.TimeLeft = WideString(1, u'-');
  view.Rate = "-";
  if (installing_) {
    view.Marquee = true;
    // The marquee mode shows no per-item count, always "1/count".
    view.Counter = CounterText(1, count_);
    return view;
  }
  view.Counter = CounterText(index_ + 1, count_);
  // Until a total is known, the clock restarts at every redraw, so the rate is measured from the
  // first report that has a size, not from the item's start.
  if (total_ == 0) {
    startMs_ = nowMs;
    lastRateMs_ = 0;
    return view;
  }
  // Rate is the average since the item began: started at 0 ms, at 2000 ms with 1048576 of 4194304
  // bytes, the rate is 524288 B/s, the time left is 3145728 / 524288 = 6 s and the rate shows
  // "512.0 kB/s".
  if (nowMs - lastRateMs_ > 1000 || rate_ == 0) {
    const double seconds = static_cast<double>(nowMs - startMs_) / 1000.0;
    rate_ = seconds > 0 ? static_cast<double>(bytes_) / seconds : 0;
    remaining_ = rate_ > 0 ? static_cast<int64_t>(std::llround(static_cast<double>(total_ - bytes_) / rate_)) : 0;
    lastRateMs_ = nowMs;
  }
  view.BarMax = total_;
  view.BarPos = bytes_;
  // A finished item keeps a full bar but no time or rate text.
  if (finished_) return view;
  if (rate_ != 0) {
    WideString text = Translate("UpdateProgress", u"%TIME% (%POS% of %TOTAL% downloaded)");
    text = ReplaceAll(text, u"%TIME%", platform::Utf8ToWide(DurationText(remaining_)));
    text = ReplaceAll(text, u"%POS%", FormatSize(bytes_));
    text = ReplaceAll(text, u"%TOTAL%", FormatSize(total_));
    view.TimeLeft = text;
  }
  char rate[32];
  std::snprintf(rate, sizeof rate, "%.1f kB/s", rate_ / 1024.0);
  view.Rate = rate;
  return view;
}

int64_t TUpdateProgress::Bytes() const {
  std::lock_guard<std::mutex> guard(lock_);
  return bytes_;
}
int64_t TUpdateProgress::Total() const {
  std::lock_guard<std::mutex> guard(lock_);
  return total_;
}
int TUpdateProgress::Index() const {
  std::lock_guard<std::mutex> guard(lock_);
  return index_;
}
int TUpdateProgress::Count() const {
  std::lock_guard<std::mutex> guard(lock_);
  return count_;
}
