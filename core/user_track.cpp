/*
 * Keeps usage counters as "name=count" lines in one text value of the current user's registry.
 * Every public operation takes the same path: take TStoreLock (the named global mutex, then the
 * process-wide timed mutex), read the whole value, parse it into TLine records, change them, then
 * join them and write the value back. Increment is the shared read-modify-write step and takes no
 * lock of its own. Like countedThisVisit_, it is only reached while a TStoreLock is held. A busy
 * lock or any exception ends as false or an empty string.
 */
#include "core/user_track.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "core/log.h"
#include "core/named_objects.h"
#include "core/registry.h"
#include "core/registry_names.h"

namespace {

constexpr const char* kHiveShortName = "HKCU";
constexpr const char* kMutexPrefix = "BW_TRACK";
constexpr const char* kLineEnd = "\r\n";
// Bound for each of the two waits in TStoreLock, so a busy store costs at most about 200 ms before
// the count is dropped.
constexpr uint32_t kStoreWaitMs = 100;

// Fixed odd multiplier of TableHash32.
constexpr uint32_t kHashMultiplier = 0x01000193u;

// The table is derived from a fixed seed at compile time (splitmix64), so every build of BW and
// BWTray has the same entries without carrying 256 literals around.
constexpr std::array<uint32_t, 256> MakeHashTable() {
  std::array<uint32_t, 256> table{};
  uint64_t state = 0x42574D5554455831ull;  // fixed seed
  for (auto& entry : table) {
    state += 0x9E3779B97F4A7C15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    entry = static_cast<uint32_t>(z >> 32);
  }
  return table;
}
constexpr std::array<uint32_t, 256> kHashTable = MakeHashTable();

// The critical section shared by every TUserTrack of the process.
std::timed_mutex& ProcessLock() {
  static std::timed_mutex lock;
  return lock;
}

// One parsed line, with name and count split at the first '='. For a line without '=', the whole
// line sits in name and JoinLines writes it back unchanged.
struct TLine {
  std::string name;
  std::string count;
  bool hasEquals = true;  // a line without '=' is kept as it was, never matched
};

std::vector<TLine> ParseLines(const std::string& text, const std::string& separator) {
  std::vector<TLine> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find(separator, pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + separator.size();
    // Be lenient about a store written with bare LF.
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    // Empty pieces are dropped, such as the one after a trailing separator, so "A=3;B=1;" parses
    // to two lines.
    if (line.empty()) continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
      lines.push_back({line, std::string(), false});
    } else {
      lines.push_back({line.substr(0, eq), line.substr(eq + 1), true});
    }
  }
  return lines;
}

std::string JoinLines(const std::vector<TLine>& lines) {
  std::string text;
  for (const auto& line : lines) {
    text += line.name;
    if (line.hasEquals) text += "=" + line.count;
    text += kLineEnd;
  }
  return text;
}

// A stored count as an integer; text that is not a decimal number counts as 1.
int64_t CountValue(const std::string& text) {
  // More than 18 characters is refused so strtoll never overflows, since 18 digits stay below the
  // int64_t maximum. Example: "abc" or "-" gives 1, and "+7" gives 7.
  if (text.empty() || text.size() > 18) return 1;
  size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (i == text.size()) return 1;
  for (size_t k = i; k < text.size(); ++k) {
    if (text[k] < '0' || text[k] > '9') return 1;
  }
  return std::strtoll(text.c_str(), nullptr, 10);
}

TLine* FindLine(std::vector<TLine>& lines, const std::string& name) {
  for (auto& line : lines) {
    if (line.hasEquals && line.name == name) return &line;
  }
  return nullptr;
}

// A missing value (or one of another type) is an empty store.
void ReadStore(std::string& text) {
  if (!ReadText(THive::CurrentUser, kAppKey, regname::kTrackData, text)) text.clear();
}

bool WriteStore(const std::vector<TLine>& lines) {
  return WriteText(THive::CurrentUser, kAppKey, regname::kTrackData, JoinLines(lines));
}

}  // namespace

uint32_t TableHash32(std::string_view text) {
  uint32_t state = 1;
  // Each byte goes through unsigned char, so bytes above 127 index entries 128..255. The empty
  // string hashes to the starting state 1.
  for (unsigned char byte : text) state = (state * kHashMultiplier) ^ kHashTable[byte];
  return state;
}

// Holds the global mutex and then the process-wide critical section, each waited for at most
// 100 ms; `Held()` is false when either wait failed.
class TUserTrack::TStoreLock {
 public:
  TStoreLock() {
    try {
      // The global mutex is taken first and the in-process section second. When the mutex wait
      // fails the lock stays unheld and the section is never tried.
      mutex_ = std::make_unique<TGlobalMutex>(TUserTrack::MutexName());
      if (!mutex_->Wait(kStoreWaitMs)) {
        mutex_.reset();
        return;
      }
      // Set before the section wait, so the destructor releases the global mutex even when the
      // section times out or something throws.
      owned_ = true;
      section_ = std::unique_lock<std::timed_mutex>(
          ProcessLock(), std::chrono::milliseconds(kStoreWaitMs));
    } catch (...) {
      BW_LOG_CAUGHT();
      section_ = std::unique_lock<std::timed_mutex>();
    }
  }
  ~TStoreLock() {
    if (section_.owns_lock()) section_.unlock();
    if (owned_ && mutex_) mutex_->Release();
  }
  TStoreLock(const TStoreLock&) = delete;
  TStoreLock& operator=(const TStoreLock&) = delete;

  bool Held() const { return owned_ && section_.owns_lock(); }

 private:
  std::unique_ptr<TGlobalMutex> mutex_;
  bool owned_ = false;
  std::unique_lock<std::timed_mutex> section_;
};

TUserTrack::TUserTrack(bool tracking) : tracking_(tracking) {}

void TUserTrack::SetTracking(bool on) { tracking_ = on; }

bool TUserTrack::Tracking() const { return tracking_; }

std::string TUserTrack::MutexName() {
  // Only ASCII A-Z is lower-cased, which makes the name independent of how the hive, key and value
  // names are cased, as long as both programs build it here.
  std::string place = std::string(kHiveShortName) + "\\" + kAppKey + " " + regname::kTrackData;
  std::transform(place.begin(), place.end(), place.begin(), [](unsigned char c) {
    return static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
  });
  return kMutexPrefix + std::to_string(TableHash32(place));
}

// Rewrites the whole store and locks nothing itself, so callers must hold TStoreLock. A missing
// name is appended with count 1. An existing "4" becomes "5", and a non-numeric count becomes "2".
bool TUserTrack::Increment(const std::string& name) {
  std::string text;
  ReadStore(text);
  std::vector<TLine> lines = ParseLines(text, kLineEnd);
  if (TLine* line = FindLine(lines, name)) {
    line->count = std::to_string(CountValue(line->count) + 1);
  } else {
    lines.push_back({name, "1", true});
  }
  return WriteStore(lines);
}

bool TUserTrack::CountEvent(const std::string& page, const std::string& action,
                            bool oncePerVisit) {
  if (!tracking_) return false;
  try {
    TStoreLock lock;
    if (!lock.Held()) return false;
    const std::string key = page + "." + action;
    // The key is recorded before the write, so a second press on this visit is not tried again
    // even if Increment fails.
    if (oncePerVisit) {
      if (std::find(countedThisVisit_.begin(), countedThisVisit_.end(), key) !=
          countedThisVisit_.end()) {
        return false;
      }
      countedThisVisit_.push_back(key);
    }
    return Increment(key);
  } catch (...) {
    BW_LOG_CAUGHT();
    return false;
  }
}

bool TUserTrack::CountPageVisit(const std::string& page) {
  if (!tracking_) return false;
  try {
    TStoreLock lock;
    if (!lock.Held()) return false;
    // The dot in the prefix keeps page "DB" from clearing keys of a page such as "DBX". For "DB",
    // "DB.OK" is cleared.
    const std::string prefix = page + ".";
    countedThisVisit_.erase(
        std::remove_if(countedThisVisit_.begin(), countedThisVisit_.end(),
                       [&](const std::string& key) { return key.compare(0, prefix.size(), prefix) == 0; }),
        countedThisVisit_.end());
    return Increment(page);
  } catch (...) {
    BW_LOG_CAUGHT();
    return false;
  }
}

std::string TUserTrack::ReportText() {
  try {
    TStoreLock lock;
    if (!lock.Held()) return std::string();
    std::string text;
    ReadStore(text);
    std::string report;
    size_t pos = 0;
    // Each CR LF becomes ';', so "A=3\r\nB=1\r\n" gives "A=3;B=1;". Any text after the last CR LF
    // is appended as it is.
    for (size_t hit = text.find(kLineEnd); hit != std::string::npos; hit = text.find(kLineEnd, pos)) {
      report.append(text, pos, hit - pos);
      report += ';';
      pos = hit + 2;
    }
    report.append(text, pos, std::string::npos);
    return report;
  } catch (...) {
    BW_LOG_CAUGHT();
    return std::string();
  }
}

bool TUserTrack::SubtractReported(const std::string& reportText) {
  try {
    TStoreLock lock;
    if (!lock.Held()) return false;
    std::string text;
    ReadStore(text);
    std::vector<TLine> lines = ParseLines(text, kLineEnd);
    for (const TLine& reported : ParseLines(reportText, ";")) {
      if (!reported.hasEquals) continue;
      auto stored = std::find_if(lines.begin(), lines.end(), [&](const TLine& line) {
        return line.hasEquals && line.name == reported.name;
      });
      if (stored == lines.end()) continue;
      // Equal text removes the line. Otherwise the reported count is subtracted: stored "5" with
      // reported "3" keeps "2", while a result of 0 or less (stored "2", reported "3") removes the
      // line.
      if (stored->count != reported.count) {
        const int64_t rest = CountValue(stored->count) - CountValue(reported.count);
        if (rest > 0) {
          stored->count = std::to_string(rest);
          continue;
        }
      }
      lines.erase(stored);
    }
    return WriteStore(lines);
  } catch (...) {
    BW_LOG_CAUGHT();
    return false;
  }
}

TUserTrack& UserTrack() {
  static TUserTrack track;
  return track;
}
