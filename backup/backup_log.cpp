#include "backup/backup_log.h"

#include "core/files.h"
#include "core/folders.h"
#include "core/paths.h"
#include "platform/file_system.h"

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
  std::string text;
  for (const std::string& line : lines_) text += line + kLineEnd;
  if (file_started_) {
    // The file holds the lines before these: only the new ones are added. Lines that cannot
    // be written wait for the next write.
    platform::FileDescriptor out = platform::OpenFile(path_, platform::OpenMode::Append, 0600);
    if (!out.Valid() || !platform::WriteAll(out.Get(), text.data(), text.size()) || !out.Close()) return;
    lines_.clear();
    return;
  }
  // The job's first write replaces the last job's log in one step. The log names every file
  // backed up, so it is the user's alone, like its folder.
  const std::string folder = ExtractFilePath(path_);
  if ((!folder.empty() && !ForceFolder(folder)) || !platform::ReplaceFile(path_, text)) return;
  file_started_ = true;
  lines_.clear();
}
