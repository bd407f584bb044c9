#pragma once
// How fast and in how large pieces the upload may go. The speed rule itself (large backups,
// the re-upload window, the account's own limit) lives with the settings; these read it with
// the session's values.

#include <cstdint>

#include "core/date_time.h"

class TBWServer;

// While the re-upload window is open no chunk is larger than this.
inline constexpr int64_t kRenewChunkLimit = 1048576;
// The re-upload window lasts this many days from its start.
inline constexpr double kRenewWindowDays = 7;

// Bytes per second the upload may use now, with the account's limit from the last login.
double UploadSpeedLimit(const TBWServer& session);

// The largest chunk the service accepts, at most kRenewChunkLimit while the window is open.
int64_t MaxChunkSize(const TBWServer& session);

// True while the re-upload window is open: UPLOAD_LIMIT_START lies less than 7 days back and no
// more than 90 % of UPLOAD_LIMIT_SIZE has been uploaded again (UPLOAD_SIZE). A window whose 90 %
// has been reached is closed here: its start is deleted and its size set to "0".
bool RenewLimitActive(TDateTime now);
bool RenewLimitActive();

// Adds `bytes` to UPLOAD_SIZE, the bytes uploaded while a window is open.
void AddUploadedSize(int64_t bytes);
