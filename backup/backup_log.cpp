#include "backup/backup_log.h"

#include <cstdio>
#include <fstream>

#include "core/files.h"
#include "core/folders.h"

namespace {

constexpr const char* kLineEnd = "\r\n";

}  // namespace

TBackupLog::TBackupLog(bool enabled, std::string path)
    : enabled_(enabled), path_(path.empty() ? BackupLogFile() : std::move(path)) {}

void TBackupLog::Clear() {
  std::lock_guard<std::mutex> hold(lock_);
  lines_.clear();
  file_started_ = false;
}

std::vector<std::string> TBackupLog::Lines() const {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<std::string> lines;
  if (enabled_ && file_started_) {
    std::string text;
    ReadWholeFile(path_, text);
    const std::string end(kLineEnd);
    for (size_t at = 0; at < text.size();) {
      size_t stop = text.find(end, at);
      if (stop == std::string::npos) stop = text.size();
      lines.push_back(text.substr(at, stop - at));
      at = stop + end.size();
    }
  }
  lines.insert(lines.end(), lines_.begin(), lines_.end());
  return lines;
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
  if (file_started_) {
    // The file holds the lines before these: only the new ones are added. Lines that cannot
    // be written wait for the next write.
    std::ofstream out(path_, std::ios::binary | std::ios::app);
    if (!out) return;
    for (const std::string& line : lines_) out << line << kLineEnd;
    if (!out.flush()) return;
    lines_.clear();
    return;
  }
  // The job's first write replaces the last job's log in one step.
  const std::string temp = path_ + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) {
      ForceFolder(DataFolder());
      out.open(temp, std::ios::binary | std::ios::trunc);
      if (!out) return;
    }
    for (const std::string& line : lines_) out << line << kLineEnd;
    if (!out.flush()) return;
  }
  if (std::rename(temp.c_str(), path_.c_str()) != 0) return;
  file_started_ = true;
  lines_.clear();
}
