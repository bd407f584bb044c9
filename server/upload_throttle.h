#pragma once
// How fast and in how large pieces the upload may go. The speed rule itself (large backups,
// the re-upload window with RenewLimitActive, the account's own limit) lives with the settings;
// these read it with the session's values.

#include <cstdint>
#include <string>
#include <utility>

#include "core/settings.h"

class TBWServer;

// While the re-upload window is open no chunk is larger than this.
inline constexpr int64_t kRenewChunkLimit = 1048576;

// Bytes per second the upload may use now, with the account's limit from the last login.
double UploadSpeedLimit(const TBWServer& session);

// The largest chunk the service accepts, at most kRenewChunkLimit while the window is open.
int64_t MaxChunkSize(const TBWServer& session);

// The largest chunk and the speed for the next chunk, with the settings behind both read once
// (as MaxChunkSize and UploadSpeedLimit would give them).
struct TChunkPace {
  int64_t MaxChunk = 0;
  double Speed = 0;
};
TChunkPace ChunkPace(const TBWServer& session);

// Adds `bytes` to UPLOAD_SIZE, the bytes uploaded while a window is open.
void AddUploadedSize(int64_t bytes);
// The name and new text of UPLOAD_SIZE with `bytes` added, for a caller that writes it together
// with other values of the application key.
std::pair<std::string, std::string> UploadedSizeAfter(int64_t bytes);
