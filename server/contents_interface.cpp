/*
 * Picks and implements the session's contents object. MakeServerContents asks a process-wide
 * factory, set and read under a lock, and falls back to TListingText. TListingText keeps a listing
 * as raw lines, finds its section markers, counts the lines of its file section and sums their
 * leading size fields. It reads and writes the cache file under a named global mutex, and
 * SplitLines turns the read text back into lines.
 */
#include "server/contents_interface.h"

#include <fstream>
#include <mutex>
#include <sstream>
#include <utility>

#include "core/files.h"
#include "core/named_objects.h"
#include "server/session_util.h"

using namespace srvutil;

namespace {

std::mutex g_factory_lock;
TServerContentsFactory g_factory;

constexpr const char* kByteOrderMark = "\xEF\xBB\xBF";

bool IsSectionLine(const std::string& line) {
  const std::string text = Trim(line);
  return EqualsNoCase(text, kListingFolders) || EqualsNoCase(text, kListingFiles) ||
         EqualsNoCase(text, kListingEnd);
}

}  // namespace

void SetServerContentsFactory(TServerContentsFactory factory) {
  std::lock_guard<std::mutex> hold(g_factory_lock);
  g_factory = std::move(factory);
}

std::unique_ptr<TServerContents> MakeServerContents() {
  TServerContentsFactory factory;
  {
    std::lock_guard<std::mutex> hold(g_factory_lock);
    factory = g_factory;
  }
  // The copied factory is called after the lock is released, so a slow factory never blocks
  // SetServerContentsFactory. A factory that returns null also falls back to TListingText.
  if (factory) {
    if (auto contents = factory()) return contents;
  }
  return std::make_unique<TListingText>();
}

// Example: "a\r\nb\n\nc" gives "a", "b", "", "c". A CR LF pair counts as one break, and text that
// ends in a break adds no empty last line.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string current;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(std::move(current));
      current.clear();
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) lines.push_back(std::move(current));
  return lines;
}

void TListingText::ClearContents() {
  lines_.clear();
  file_count_ = 0;
  file_size_ = 0;
}

bool TListingText::ParseListing(const std::vector<std::string>& lines, const WideString&, int32_t,
                                uint8_t) {
  std::vector<std::string> copy = lines;
  // Only the first line can carry the byte order mark; stripping it lets a marker on that line
  // match.
  if (!copy.empty() && copy.front().compare(0, 3, kByteOrderMark) == 0) copy.front().erase(0, 3);
  long folders = -1, files = -1, end = -1;
  for (size_t i = 0; i < copy.size(); ++i) {
    const std::string line = Trim(copy[i]);
    if (folders < 0 && EqualsNoCase(line, kListingFolders)) folders = static_cast<long>(i);
    if (files < 0 && EqualsNoCase(line, kListingFiles)) files = static_cast<long>(i);
    if (end < 0 && EqualsNoCase(line, kListingEnd)) end = static_cast<long>(i);
  }
  // Both [FOLDERS] and [FILES] must appear. The old contents are cleared only after this check, so
  // a rejected listing leaves them in place.
  if (folders < 0 || files < 0) return false;
  ClearContents();
  int64_t count = 0;
  int64_t size = 0;
  for (size_t i = static_cast<size_t>(files) + 1; i < copy.size(); ++i) {
    if (Trim(copy[i]).empty() || IsSectionLine(copy[i])) break;
    ++count;
    const std::string& line = copy[i];
    // The size is the text before the first tab, or 0 when that is no number. A line without a tab
    // is parsed whole. Example: "120\tdocs/a.txt" adds 120.
    size += ParseInt64Or(line.substr(0, line.find('\t')), 0);
  }
  lines_ = std::move(copy);
  file_count_ = count;
  file_size_ = size;
  return true;
}

bool TListingText::LoadContentsFile(const std::string& path) {
  // Clearing first leaves the contents empty when the file cannot be opened.
  ClearContents();
  std::string text;
  {
    TGlobalMutex guard(kMutexBackupSet);
    guard.Wait(kInfinite);
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
  }
  return ParseListing(SplitLines(text), WideString(), 0, 0);
}

bool TListingText::SaveContentsFile(const std::string& path) {
  std::string text;
  // Every line, the last included, ends with CR LF. The text is built before the mutex is taken,
  // so the mutex is held only for the write.
  for (const std::string& line : lines_) text += line + "\r\n";
  TGlobalMutex guard(kMutexBackupSet);
  guard.Wait(kInfinite);
  return ReplaceFileContents(path, text);  // the listing names the user's files: theirs alone
}
