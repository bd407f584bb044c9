/*
 * Formats and paces progress output. TRateEstimator keeps recent (time, counter) samples;
 * FormatProgress builds a line from a snapshot and that rate, using HumanSize and HumanDuration;
 * TProgressLine decides when to print. On a terminal it redraws one line in place at most every
 * 200 ms; elsewhere it prints whole lines at the plain interval. A change of phase always prints
 * at once, and Clear, also run by the destructor, erases an open terminal line.
 */
#include "cmd/progress_line.h"

#include <cmath>

#include "platform/terminal.h"

namespace {

constexpr auto kTerminalInterval = std::chrono::milliseconds(200);

// Cuts a UTF-8 text to at most `width` bytes from the left, at a character boundary, marking
// the cut with "...".
std::string KeepRight(const std::string& text, size_t width) {
  if (text.size() <= width) return text;
  if (width <= 3) return std::string(width, '.');
  // Skipping UTF-8 continuation bytes (10xxxxxx) moves the start to a character boundary, so the
  // result may be shorter than `width` but never splits a character; e.g. "abcdefghij" at width 6
  // starts at 7 and gives "...hij".
  size_t from = text.size() - (width - 3);
  while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) ++from;
  return "..." + text.substr(from);
}

}  // namespace

void TRateEstimator::Add(TProgressClock::time_point at, int64_t bytesDone) {
  // A counter that went back (a new phase counting again) starts a new series.
  if (!samples_.empty() && bytesDone < samples_.back().second) samples_.clear();
  // The oldest sample is dropped while the second oldest is already a window old, so at least two
  // samples stay; with a 10 s window and samples at 0, 5, 12, 16 s, the 0 s one goes and the rate
  // spans 5 to 16 s.
  samples_.emplace_back(at, bytesDone);
  while (samples_.size() > 2 && at - samples_[1].first >= window_) samples_.pop_front();
}

double TRateEstimator::Rate() const {
  if (samples_.size() < 2) return 0;
  const auto span = samples_.back().first - samples_.front().first;
  const double seconds = std::chrono::duration<double>(span).count();
  // Under one second of samples no rate is shown, so the first readings give no figure.
  if (seconds < 1.0) return 0;
  return static_cast<double>(samples_.back().second - samples_.front().second) / seconds;
}

// 1536 gives "1.5 KB"; units stop at TB, so larger counts show as thousands of TB.
std::string HumanSize(int64_t bytes) {
  if (bytes < 0) bytes = 0;
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static const char* const kUnits[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1024.0;
  size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < sizeof(kUnits) / sizeof(kUnits[0])) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof(text), "%.1f %s", value, kUnits[unit]);
  return text;
}

// 75 gives "1:15"; 3723 gives "1:02:03".
std::string HumanDuration(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  char text[32];
  const int64_t h = seconds / 3600, m = (seconds / 60) % 60, s = seconds % 60;
  if (h > 0) {
    std::snprintf(text, sizeof(text), "%lld:%02lld:%02lld", static_cast<long long>(h),
                  static_cast<long long>(m), static_cast<long long>(s));
  } else {
    std::snprintf(text, sizeof(text), "%lld:%02lld", static_cast<long long>(m), static_cast<long long>(s));
  }
  return text;
}

std::string FormatProgress(const TProgressSnapshot& snapshot, double rate, size_t width) {
  std::string line;
  if (!snapshot.Phase.empty()) line += snapshot.Phase + ": ";
  line += std::to_string(snapshot.FilesDone) + "/" + std::to_string(snapshot.FilesTotal) + " files, " +
          HumanSize(snapshot.BytesDone) + "/" + HumanSize(snapshot.BytesTotal);
  if (rate > 0) {
    const bool work = snapshot.WorkTotal > 0;
    line += ", " + HumanSize(static_cast<int64_t>(rate)) + "/s";
    // Time left is the remaining work units (or bytes) divided by the rate, rounded up: 1000 left
    // at 300 per second shows "0:04".
    const int64_t left = work ? snapshot.WorkTotal - snapshot.WorkDone : snapshot.BytesTotal - snapshot.BytesDone;
    if (left > 0) {
      line += ", " + HumanDuration(static_cast<int64_t>(std::ceil(static_cast<double>(left) / rate))) + " left";
    }
  }
  if (!snapshot.Current.empty()) {
    const std::string separator = "  ";
    if (width == 0) {
      line += separator + snapshot.Current;
    } else if (line.size() + separator.size() + 8 <= width) {
      line += separator + KeepRight(snapshot.Current, width - line.size() - separator.size());
    }
  }
  // A line still too wide is cut from the left, which can drop the phase and counts first.
  if (width > 0 && line.size() > width) line = KeepRight(line, width);
  return line;
}

size_t TerminalWidth(FILE* out) {
  const size_t columns = platform::TerminalColumns(out);
  return columns > 0 ? columns : 80;
}

TProgressLine::TProgressLine(FILE* out, bool terminal, std::chrono::milliseconds plainInterval)
    : out_(out), terminal_(terminal), plain_interval_(plainInterval) {}

TProgressLine::~TProgressLine() { Clear(); }

void TProgressLine::Update(const TProgressSnapshot& snapshot, TProgressClock::time_point now) {
  // The sample is added before any throttling, so skipped updates still feed the rate.
  rate_.Add(now, snapshot.WorkTotal > 0 ? snapshot.WorkDone : snapshot.BytesDone);
  // Before a job knows anything there is nothing worth a line in a log.
  if (!terminal_ && snapshot.FilesTotal == 0 && snapshot.BytesTotal == 0 && snapshot.Phase.empty() &&
      snapshot.Current.empty()) {
    return;
  }
  const bool phaseChanged = snapshot.Phase != last_phase_;
  const auto interval = terminal_ ? std::chrono::duration_cast<std::chrono::milliseconds>(kTerminalInterval)
                                  : plain_interval_;
  // The first update always shows; after that a phase change overrides the interval.
  if (shown_ && !phaseChanged && now - last_ < interval) return;
  shown_ = true;
  last_ = now;
  last_phase_ = snapshot.Phase;
  if (terminal_) {
    // One column less than the width: writing the last column makes some terminals wrap.
    const size_t width = TerminalWidth(out_);
    const std::string line = FormatProgress(snapshot, rate_.Rate(), width > 1 ? width - 1 : width);
    // "\r" returns to column zero and "\033[K" erases to the end of the line; no newline is
    // written, so the line stays open for the next redraw or Clear.
    std::fprintf(out_, "\r\033[K%s", line.c_str());
    line_open_ = true;
  } else {
    // Plain output has no width limit, so the full file path goes into the log.
    std::fprintf(out_, "%s\n", FormatProgress(snapshot, rate_.Rate(), 0).c_str());
  }
  std::fflush(out_);
}

void TProgressLine::Clear() {
  // Only terminal mode opens a line, so in plain mode Clear writes nothing.
  if (line_open_) {
    std::fprintf(out_, "\r\033[K");
    std::fflush(out_);
    line_open_ = false;
  }
}
