#pragma once
// The name of every registry value the system reads or writes, each defined here once. Unless a
// comment names another key, values live under kAppKey ("Software\Brimstow") in the hive given.

namespace regname {

// The key's default (unnamed) value; written empty by the install routine to create the key.
inline constexpr const char* kDefault = "";

// Machine-wide (HKLM).
inline constexpr const char* kInstalled = "INSTALLED";
inline constexpr const char* kInstall = "INSTALL";
inline constexpr const char* kAppPath = "APP_PATH";
inline constexpr const char* kUid = "UID";
inline constexpr const char* kSubId = "SubID";
inline constexpr const char* kHideThankYou = "HIDE_THANKYOU";

// Both hives.
inline constexpr const char* kLanguage = "LANGUAGE";
inline constexpr const char* kShellMenuItemAdd = "ShellMenuItemAdd";
inline constexpr const char* kShellMenuItemRemove = "ShellMenuItemRemove";

// Per user (HKCU).
inline constexpr const char* kSetupLanguage = "SETUP_LNG";
inline constexpr const char* kUserLogged = "USERLOGGED";
inline constexpr const char* kLogin = "LOGIN";
inline constexpr const char* kLastToken = "LAST_TOKEN";
inline constexpr const char* kLastSuccessLogin = "LAST_SUCCESS_LOGIN";
inline constexpr const char* kLastSuccessLoginCheck = "LAST_SUCCESS_LOGIN_CHECK";
inline constexpr const char* kProxy = "PROXY";
inline constexpr const char* kBackupSetId = "BSI";
inline constexpr const char* kBackupJobId = "BJI";
inline constexpr const char* kFile = "FILE";
inline constexpr const char* kFileSize = "FILE_SIZE";
inline constexpr const char* kFilePos = "FILE_POS";
inline constexpr const char* kFileMd5 = "FILE_MD5";
inline constexpr const char* kFileCDate = "FILE_CDATE";
inline constexpr const char* kFileMDate = "FILE_MDATE";
inline constexpr const char* kFileAttrs = "FILE_ATTRS";
inline constexpr const char* kFileUploadId = "FILE_UPLOAD_ID";
inline constexpr const char* kBackupSize = "BACKUP_SIZE";
inline constexpr const char* kUploadLimitStart = "UPLOAD_LIMIT_START";
inline constexpr const char* kUploadLimitSize = "UPLOAD_LIMIT_SIZE";
inline constexpr const char* kUploadSize = "UPLOAD_SIZE";
inline constexpr const char* kSkipWizard = "SKIP_WIZARD";
inline constexpr const char* kShowSignup = "SHOW_SIGNUP";
inline constexpr const char* kSkipThankYou = "SKIP_THANKYOU";
inline constexpr const char* kScheduleEnabled = "SCHEDULE_ENABLED";
inline constexpr const char* kScheduleType = "SCHEDULE_TYPE";
inline constexpr const char* kScheduleInterval = "SCHEDULE_INTERVAL";
inline constexpr const char* kScheduleTime = "SCHEDULE_TIME";
inline constexpr const char* kScheduleBattery = "SCHEDULE_BATTERY";
inline constexpr const char* kLastBackup = "LAST_BACKUP";  // the start of the last backup job
// The end of the last backup job that ran to its end (file errors or not): what "Last backup"
// shows. A job killed or stopped on the way leaves it as it was.
inline constexpr const char* kLastFinishedBackup = "LAST_FINISHED_BACKUP";
inline constexpr const char* kLastScheduledBackup = "LAST_SCHEDULED_BACKUP";
inline constexpr const char* kNextScheduledBackup = "NEXT_SCHEDULED_BACKUP";
inline constexpr const char* kLastAutoBackup = "LAST_AUTO_BACKUP";
inline constexpr const char* kLastForceAutoBackup = "LAST_FORCE_AUTO_BACKUP";
inline constexpr const char* kLastSilentError = "LAST_SILENT_ERROR";
inline constexpr const char* kRestoreConflict = "RESTORE_CONFLICT";
inline constexpr const char* kRestoreDest = "RESTORE_DEST";
inline constexpr const char* kRestoreDestPath = "RESTOREDEST_PATH";
inline constexpr const char* kRestoreWarning = "RESTORE_WARNING";
// "1": the message at the end of a job is not shown again (its "Do not show" box was ticked).
inline constexpr const char* kJobDoneMessage = "JOB_DONE_MESSAGE";
inline constexpr const char* kLoginIgnore = "LOGIN_IGNORE";
inline constexpr const char* kLoginLast = "LOGIN_LAST";
inline constexpr const char* kLastCheck = "LAST_CHECK";
inline constexpr const char* kLastCheckRenew = "LAST_CHECK_RENEW";
inline constexpr const char* kLastUpdate = "LAST_UPDATE";
inline constexpr const char* kLastBubble = "LAST_BUBBLE";
inline constexpr const char* kFileList = "FILE_LIST";
inline constexpr const char* kTrackData = "TRACK_DATA";

// Configurable defaults: HKCU, else HKLM, else the built-in "CONFIG" resource (ConfigLookup).
inline constexpr const char* kTrackUser = "TRACK_USER";
inline constexpr const char* kShowLogin = "SHOW_LOGIN";
inline constexpr const char* kShowNewWizard = "SHOWNEWWIZARD";
inline constexpr const char* kCfgId = "CFG_ID";
inline constexpr const char* kHomeUrl = "HOME_URL";
inline constexpr const char* kHomeSecUrl = "HOMESEC_URL";
inline constexpr const char* kApiGlobalUrl = "API_GLOBAL_URL";
inline constexpr const char* kHelpUrl = "HELP_URL";
inline constexpr const char* kForgotUrl = "FORGOT_URL";
inline constexpr const char* kAccountUrl = "ACCOUNT_URL";
inline constexpr const char* kSupportUrl = "SUPPORT_URL";
inline constexpr const char* kTermsUrl = "TERMS_URL";
inline constexpr const char* kPrivacyUrl = "PRIVACY_URL";
inline constexpr const char* kPhoneNonUs = "PHONE_NONUS";
inline constexpr const char* kPhoneUs = "PHONE_US";
inline constexpr const char* kRenewUploadLimit = "RENEW_UPLOAD_LIMIT";
inline constexpr const char* kUploadLimit = "UPLOAD_LIMIT";
inline constexpr const char* kLargeBackupSize = "LARGE_BACKUP_SIZE";
inline constexpr const char* kLargeBackupUploadLimit = "LARGE_BACKUP_UPLOAD_LIMIT";
// The photo plug-in's service: its Graph, REST and web bases and the application's client id.
inline constexpr const char* kFcbGraphUrl = "FCB_GRAPH_URL";
inline constexpr const char* kFcbRestUrl = "FCB_REST_URL";
inline constexpr const char* kFcbWebUrl = "FCB_WEB_URL";
inline constexpr const char* kFcbApiKey = "FCB_API_KEY";
// Carried by the resource but not read by BW.
inline constexpr const char* kFcbOff = "FCB_OFF";
inline constexpr const char* kShowNewWizardNoThanks = "SHOWNEWWIZARD_NOTHANKS";
inline constexpr const char* kUpgradeSetupUrl = "UPGRADESETUP_URL";
inline constexpr const char* kThankYouShow = "THANKYOU_SHOW";

// The photo plug-in's values, under kPluginFcbKey (HKCU).
inline constexpr const char* kPluginFcbKey = "Software\\Brimstow\\Plugins\\FCB";
inline constexpr const char* kRestoreDestDir = "RestoreDestDir";
inline constexpr const char* kRestoreToFbAccount = "RestoreToFBAccount";

// The logon start entry, under kRunKey (HKLM). On Linux SetRunAtLogon writes an XDG autostart
// entry instead; the names stay for the code that mirrors the system's layout.
inline constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run\\";
inline constexpr const char* kRunValue = "Brimstow";

}  // namespace regname
