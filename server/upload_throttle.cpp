#include "server/upload_throttle.h"

#include <algorithm>
#include <string>

#include "core/registry.h"
#include "core/registry_names.h"
#include "core/settings.h"
#include "server/bw_server.h"
#include "server/session_util.h"

namespace {

constexpr THive kCU = THive::CurrentUser;

int64_t ReadStoredDecimal(const char* name) {
  std::string text;
  int64_t value = 0;
  if (ReadText(kCU, kAppKey, name, text) && srvutil::TryParseInt64(text, value)) return value;
  return 0;
}

}  // namespace

double UploadSpeedLimit(const TBWServer& session) {
  // The session keeps the account's limit as a number (a text that was no number has already
  // become the configured default); 0 means none.
  return static_cast<double>(::UploadSpeedLimit(std::to_string(session.ServiceSpeedLimit())));
}

int64_t MaxChunkSize(const TBWServer& session) {
  int64_t chunk = session.LargestChunk();
  if (chunk <= 0) chunk = bwwire::kDefaultLargestChunk;
  if (RenewLimitActive()) chunk = std::min(chunk, kRenewChunkLimit);
  return chunk;
}

bool RenewLimitActive(TDateTime now) {
  try {
    TDateTime start = 0;
    if (!ReadDateTime(kCU, kAppKey, regname::kUploadLimitStart, start)) return false;
    if (!(now - start < kRenewWindowDays)) return false;
    const int64_t windowSize = ReadStoredDecimal(regname::kUploadLimitSize);
    const int64_t uploaded = ReadStoredDecimal(regname::kUploadSize);
    // uploaded <= 0.9 * windowSize, without rounding.
    if (static_cast<__int128>(uploaded) * 10 <= static_cast<__int128>(windowSize) * 9) return true;
    DeleteValue(kCU, kAppKey, regname::kUploadLimitStart);
    WriteText(kCU, kAppKey, regname::kUploadLimitSize, "0");
    return false;
  } catch (...) {
    return false;
  }
}

bool RenewLimitActive() { return RenewLimitActive(Now()); }

void AddUploadedSize(int64_t bytes) {
  try {
    WriteText(kCU, kAppKey, regname::kUploadSize,
              std::to_string(ReadStoredDecimal(regname::kUploadSize) + bytes));
  } catch (...) {
  }
}
