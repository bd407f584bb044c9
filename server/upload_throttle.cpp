/*
 * Turns the session's account values into upload pacing. The speed and chunk rules come from the
 * settings, which are given the account's limit as text. The running total of uploaded bytes is
 * kept as decimal text under the application key of the current user's hive.
 */
#include "server/upload_throttle.h"

#include <algorithm>
#include <string>

#include "core/log.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "core/settings.h"
#include "server/bw_server.h"
#include "server/session_util.h"

namespace {

constexpr THive kCU = THive::CurrentUser;

// A missing value or one that does not parse as a 64-bit integer reads as 0, so the running total
// then starts over from 0.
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

// Uses the session's largest chunk, or the wire default when the session gives 0 or less. While
// the renew limit is active it is capped: 2097152 becomes 1048576, while 524288 stays 524288.
int64_t MaxChunkSize(const TBWServer& session) {
  int64_t chunk = session.LargestChunk();
  if (chunk <= 0) chunk = bwwire::kDefaultLargestChunk;
  if (RenewLimitActive()) chunk = std::min(chunk, kRenewChunkLimit);
  return chunk;
}

TChunkPace ChunkPace(const TBWServer& session) {
  // Reads the rule once, so the speed and the chunk cap come from the same reading even if the
  // window opens or closes meanwhile; the chunk follows the same steps as MaxChunkSize.
  const TUploadRule rule = CurrentUploadRule(std::to_string(session.ServiceSpeedLimit()));
  TChunkPace pace;
  pace.Speed = static_cast<double>(rule.Speed);
  pace.MaxChunk = session.LargestChunk();
  if (pace.MaxChunk <= 0) pace.MaxChunk = bwwire::kDefaultLargestChunk;
  if (rule.RenewWindowOpen) pace.MaxChunk = std::min(pace.MaxChunk, kRenewChunkLimit);
  return pace;
}

std::pair<std::string, std::string> UploadedSizeAfter(int64_t bytes) {
  // A stored "1000" plus 500 bytes gives the UPLOAD_SIZE name and "1500". Nothing is written here.
  return {regname::kUploadSize, std::to_string(ReadStoredDecimal(regname::kUploadSize) + bytes)};
}

void AddUploadedSize(int64_t bytes) {
  // A failed read or write is logged and swallowed, so callers never see an exception from it.
  try {
    const auto value = UploadedSizeAfter(bytes);
    WriteText(kCU, kAppKey, value.first, value.second);
  } catch (...) {
    BW_LOG_CAUGHT();
  }
}
