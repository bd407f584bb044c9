#pragma once
// backup.log in the data folder: the lines of the current backup job, written whole, at most
// every 10 seconds unless forced, so a long job keeps its log current without rewriting it
// after every file.

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "platform/text.h"

class TBackupLog {
 public:
  // `path` empty: BackupLogFile(). With `enabled` false nothing is ever written to disk (the
  // count-only job must not replace the log of the last real backup).
  explicit TBackupLog(bool enabled, std::string path = std::string());

  void Clear();
  void Line(const WideString& text, bool force = false);
  std::vector<std::string> Lines() const;

  static constexpr std::chrono::milliseconds kWriteInterval{10000};

 private:
  void Write();
  const bool enabled_;
  std::string path_;
  mutable std::mutex lock_;
  std::vector<std::string> lines_;
  std::chrono::steady_clock::time_point last_write_;
  bool written_ = false;
};
