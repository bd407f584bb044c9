#pragma once
// The progress of a long job as bwcmd shows it: on a terminal one line that is rewritten in
// place (files, bytes, rate, time left, current file); otherwise (a log, a pipe) a plain line
// now and then, so a log stays readable and small.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>

// What a job reports; counts that are not known yet are 0.
struct TProgressSnapshot {
  int64_t FilesDone = 0;
  int64_t FilesTotal = 0;
  int64_t BytesDone = 0;
  int64_t BytesTotal = 0;
  // Units that move smoothly with the transfer (e.g. a job's work units, which grow with every
  // block sent); rate and time left follow them when WorkTotal is set, else the bytes.
  int64_t WorkDone = 0;
  int64_t WorkTotal = 0;
  std::string Phase;    // e.g. "checking", "preparing"; empty for the transfer itself
  std::string Current;  // the file being worked on (UTF-8)
};

using TProgressClock = std::chrono::steady_clock;

// The transfer rate over the last few seconds, from the byte counter's samples.
class TRateEstimator {
 public:
  explicit TRateEstimator(std::chrono::milliseconds window = std::chrono::seconds(10)) : window_(window) {}
  void Add(TProgressClock::time_point at, int64_t bytesDone);
  // Bytes per second; 0 until two samples lie at least a second apart.
  double Rate() const;

 private:
  std::chrono::milliseconds window_;
  std::deque<std::pair<TProgressClock::time_point, int64_t>> samples_;
};

// "1.5 MB" style sizes (1024 based, one decimal from KB on); negative counts as 0.
std::string HumanSize(int64_t bytes);
// "0:07", "12:34", "1:02:03"; negative counts as 0.
std::string HumanDuration(int64_t seconds);
// The text of one progress line, at most `width` characters (0: no limit); the current file is
// shortened from the left, so its name stays visible. `rate` is per second, in work units when
// the snapshot has them, else in bytes.
std::string FormatProgress(const TProgressSnapshot& snapshot, double rate, size_t width);

class TProgressLine {
 public:
  // `terminal`: rewrite one line in place; otherwise print a line every `plainInterval`.
  TProgressLine(FILE* out, bool terminal,
                std::chrono::milliseconds plainInterval = std::chrono::seconds(10));
  ~TProgressLine();
  TProgressLine(const TProgressLine&) = delete;
  TProgressLine& operator=(const TProgressLine&) = delete;

  // Shows the snapshot when enough time has passed since the last one (200 ms on a terminal).
  void Update(const TProgressSnapshot& snapshot, TProgressClock::time_point now = TProgressClock::now());
  // Clears the in-place line so that ordinary output can follow.
  void Clear();

 private:
  FILE* out_;
  bool terminal_;
  std::chrono::milliseconds plain_interval_;
  TRateEstimator rate_;
  bool shown_ = false;
  bool line_open_ = false;
  TProgressClock::time_point last_;
  std::string last_phase_;
};

// The width of the terminal on `out`, or 80 when unknown.
size_t TerminalWidth(FILE* out);
