#pragma once
// backup.log in the data folder: the lines of the current backup job, written at most every 10
// seconds unless forced, so a long job keeps its log current without writing after every file.
// The first write of a job replaces the file whole; later writes add the lines that came since,
// so the job holds in memory only the lines not yet written (a job over many files logs a few
// lines per file).

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "platform/text.h"

class TBackupLog {
 public:
  // `path` empty: BackupLogFile(). With `enabled` false nothing is ever written to disk (the
  // count-only job must not replace the log of the last real backup); its lines stay in memory.
  explicit TBackupLog(bool enabled, std::string path = std::string());

  // Forgets the lines; the next write replaces the file.
  void Clear();
  void Line(const WideString& text, bool force = false);
  // Every line since the start or the last Clear: those written (read back from the file) and
  // those still waiting.
  std::vector<std::string> Lines() const;

  static constexpr std::chrono::milliseconds kWriteInterval{10000};

 private:
  void Write();
  const bool enabled_;
  std::string path_;
  mutable std::mutex lock_;
  std::vector<std::string> lines_;  // not written yet (every line when disabled)
  std::chrono::steady_clock::time_point last_write_;
  bool written_ = false;
  bool file_started_ = false;  // the file holds this log's first lines: later writes append
};
