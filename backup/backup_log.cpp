#include "backup/backup_log.h"

#include <cstdio>
#include <fstream>

#include "core/files.h"
#include "core/folders.h"

TBackupLog::TBackupLog(bool enabled, std::string path)
    : enabled_(enabled), path_(path.empty() ? BackupLogFile() : std::move(path)) {}

void TBackupLog::Clear() {
  std::lock_guard<std::mutex> hold(lock_);
  lines_.clear();
}

std::vector<std::string> TBackupLog::Lines() const {
  std::lock_guard<std::mutex> hold(lock_);
  return lines_;
}

void TBackupLog::Line(const WideString& text, bool force) {
  std::lock_guard<std::mutex> hold(lock_);
  lines_.push_back(platform::WideToUtf8(text));
  const auto now = std::chrono::steady_clock::now();
  if (force || !written_ || now - last_write_ > kWriteInterval) {
    Write();
    last_write_ = now;
    written_ = true;
  }
}

void TBackupLog::Write() {
  if (!enabled_) return;
  const std::string temp = path_ + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) {
      ForceFolder(DataFolder());
      out.open(temp, std::ios::binary | std::ios::trunc);
      if (!out) return;
    }
    for (const std::string& line : lines_) out << line << "\r\n";
    if (!out.flush()) return;
  }
  std::rename(temp.c_str(), path_.c_str());
}
