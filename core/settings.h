#pragma once
// The process-wide settings: one set per process, filled from the registry by LoadSettings and
// written back (the user's choices only) by SaveSettings. Also the machine identifier and the
// rule that gives the upload its speed.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/config_resource.h"
#include "core/date_time.h"
#include "platform/text.h"

// Page addresses without a configuration key; the server client expands the placeholders.
inline constexpr const char* kInstallReportUrl = "%API%/api/client.asmx/GetXML?action=%ACTION%&cr=%CU%";
inline constexpr const char* kDailyReportUrl = "%API%/api/client.asmx/SendLog?cr=%CU%";
inline constexpr const char* kTourUrl = "%HOMEPAGE%/lp/tour.aspx";

struct TBWSettings {
  std::string MachineId;                // UID (HKLM), generated when missing
  bool SkipWizard = false;              // SKIP_WIZARD: set-up done
  bool ShowSignup = false;              // SHOW_SIGNUP
  bool ScheduleEnabled = false;         // SCHEDULE_ENABLED: backups switched on
  TDateTime LastBackup = 0;             // LAST_BACKUP: the start of the last backup job
  TDateTime LastFinishedBackup = 0;     // LAST_FINISHED_BACKUP: the end of the last one that finished
  TDateTime LastScheduledBackup = 0;    // LAST_SCHEDULED_BACKUP
  TDateTime NextScheduledBackup = 0;    // NEXT_SCHEDULED_BACKUP
  uint8_t ScheduleType = 0;             // SCHEDULE_TYPE: 0 automatic, 1 at a set time, 2 manual
  bool ScheduleBattery = false;         // SCHEDULE_BATTERY: automatic backups on battery too
  uint8_t ScheduleInterval = 0;         // SCHEDULE_INTERVAL: 0 daily, 1 weekly, 2 monthly
  TDateTime ScheduleTime = 0.5;         // SCHEDULE_TIME: 12:00
  uint8_t RestoreConflict = 3;          // RESTORE_CONFLICT
  uint8_t RestoreDest = 0;              // RESTORE_DEST
  WideString RestoreDestPath;           // RESTOREDEST_PATH (stored as UTF-8 text)
  uint8_t LoginIgnore = 0;              // LOGIN_IGNORE: login reminder switched off
  TDateTime LoginLast = 0;              // LOGIN_LAST: last login reminder
  std::string SubId;                    // SubID (HKLM)
  bool TrackUser = false;               // TRACK_USER: usage tracking
  bool ShowLogin = false;               // SHOW_LOGIN: open the set-up on its login page
  std::string CfgId = "1";              // CFG_ID
  std::string HomeUrl = kDeploymentServiceUrl;       // HOME_URL, always ends with "/"
  std::string HomeSecUrl = kDeploymentServiceUrl;    // HOMESEC_URL, always ends with "/"
  std::string ApiGlobalUrl = kDeploymentServiceUrl;  // API_GLOBAL_URL, always ends with "/"
  std::string HelpUrl = "%HOMEPAGE%/Faqs.aspx?lng=%LNG%";
  std::string ForgotUrl = "%HOMESEC%/User/ForgotPassword.aspx?lng=%LNG%";
  std::string AccountUrl = "%HOMESEC%/user/myaccount.aspx?cu=%TOKEN%&lng=%LNG%";
  std::string SupportUrl = "%HOMESEC%/support.aspx?cu=%TOKEN%&lng=%LNG%";
  std::string TermsUrl = "%HOMEPAGE%/legal/TermsOfUse.aspx?lng=%LNG%";
  std::string PrivacyUrl = "%HOMEPAGE%/legal/Privacy.aspx?lng=%LNG%";
  std::string PhoneNonUs = kDeploymentPhoneNonUs;  // PHONE_NONUS
  std::string PhoneUs = kDeploymentPhoneUs;        // PHONE_US
  int64_t RenewUploadLimit = 75;          // RENEW_UPLOAD_LIMIT, kbit/s
  int64_t UploadLimit = 300;              // UPLOAD_LIMIT, kbit/s (the server's default)
  int64_t LargeBackupSize = 2000;         // LARGE_BACKUP_SIZE, MiB
  int64_t LargeBackupUploadLimit = 500;   // LARGE_BACKUP_UPLOAD_LIMIT, kbit/s
  std::string ShowNewWizard = "0";        // SHOWNEWWIZARD: "1" selects the sign-up dialog
};

// The process's settings.
TBWSettings& Settings();

// Refreshes `settings` (by default the process's) from HKCU, HKLM and the configuration
// resource. A field changes only when its value can be read; every step is guarded on its own
// and no error reaches the caller.
void LoadSettings(TBWSettings& settings);
void LoadSettings();

// Writes the user's choices to HKCU; errors are swallowed.
void SaveSettings(const TBWSettings& settings);
void SaveSettings();

// A new machine identifier: the decimal text of MachineIdHash of a new GUID (hex digits only)
// followed by the current time in milliseconds. Throws when no GUID can be made.
std::string NewMachineId();

// The fixed 64-bit table hash behind machine identifiers; MachineIdText is the decimal text of
// its absolute value read as a signed number.
uint64_t MachineIdHash(std::string_view text);
std::string MachineIdText(std::string_view text);

// The speed (bytes per second) the upload may use. `accountLimit` is the account's speed limit
// from the login answer in kbit/s ("0" for none; text that is not a number means the configured
// UPLOAD_LIMIT). Reads BACKUP_SIZE from HKCU; while the re-upload window is open
// (RenewLimitActive) the speed is at most RENEW_UPLOAD_LIMIT.
int64_t UploadSpeedLimit(const TBWSettings& settings, const std::string& accountLimit, TDateTime now);
int64_t UploadSpeedLimit(const std::string& accountLimit);

// The re-upload window lasts this many days from its start (UPLOAD_LIMIT_START).
inline constexpr double kRenewWindowDays = 7;

// True while the re-upload window is open: UPLOAD_LIMIT_START (HKCU) lies less than
// kRenewWindowDays back from `now` and no more than 90 % of UPLOAD_LIMIT_SIZE has been uploaded
// again (UPLOAD_SIZE). A window whose 90 % has been passed is closed here: its start is deleted
// and its size set to "0". Registry errors read as a closed window.
bool RenewLimitActive(TDateTime now);
bool RenewLimitActive();

// Unlimited speed, in bytes per second.
inline constexpr int64_t kUnlimitedUploadSpeed = int64_t{1} << 31;

// The speed rule and the re-upload window together, for one chunk of an upload: its size and its
// speed both follow the window, and each value behind them is read once (UploadSpeedLimit and
// RenewLimitActive each read the window again).
struct TUploadRule {
  int64_t Speed = kUnlimitedUploadSpeed;  // as UploadSpeedLimit(accountLimit)
  bool RenewWindowOpen = false;           // as RenewLimitActive()
};
TUploadRule CurrentUploadRule(const std::string& accountLimit);
