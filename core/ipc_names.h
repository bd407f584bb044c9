#pragma once
// The names through which the processes of the system find each other: global events that a
// second process sets and the main window polls, global mutexes that mark who runs and
// serialise file writers, and the messages the main program posts to the tray. Each name is
// defined here and nowhere else.

// Prefix of the names of the global (per-user, cross-process) events and mutexes.
inline constexpr const char* kGlobalPrefix = "Global\\";

// Events (manual reset; set by a second process, polled by the receiver).
inline constexpr const char* kEventShowMain = "BWShowMain";
inline constexpr const char* kEventStopMain = "BWStopMain";
inline constexpr const char* kEventRefreshMain = "BWRefreshMain";
inline constexpr const char* kEventBackupCancel = "BWBackupCancel";
inline constexpr const char* kEventBackup = "BWBackup";
inline constexpr const char* kEventBackupAdd = "BWBackupAdd";
inline constexpr const char* kEventBackupRemove = "BWBackupRemove";
inline constexpr const char* kEventScheduledBackup = "BWScheduledBackup";
inline constexpr const char* kEventStopTray = "BWStopTray";

// Mutexes.
inline constexpr const char* kMutexApp = "BW.App";  // the main program's instance lock
inline constexpr const char* kMutexCheck = "BW.Check";
inline constexpr const char* kMutexBackup = "BW.Backup";
inline constexpr const char* kMutexRestore = "BW.Restore";
inline constexpr const char* kMutexSave = "BW.Save";
inline constexpr const char* kMutexBackupSet = "BW.BackupSet";

// The tray's window class: the name under which the main program finds the tray.
inline constexpr const char* kTrayWindowClass = "BWTray";

// Messages posted to the tray (the number travels as wParam).
inline constexpr const char* kMsgRefreshTray = "BWWM_RefreshTray";
inline constexpr const char* kMsgFirstBackupStarted = "BWWM_FirstBackupStarted";
inline constexpr const char* kMsgBackupStarted = "BWWM_BackupStarted";
inline constexpr const char* kMsgBackupEnded = "BWWM_BackupEnded";
inline constexpr const char* kMsgBackupEndedWithErrors = "BWWM_BackupEndedWithErrors";
inline constexpr const char* kMsgBackupCancelled = "BWWM_BackupCancelled";
inline constexpr const char* kMsgRestoreEnded = "BWWM_RestoreEnded";
inline constexpr const char* kMsgRestoreEndedWithErrors = "BWWM_RestoreEndedWithErrors";
inline constexpr const char* kMsgBackupItemsAdded = "BWWM_BackupItemsAdded";    // wParam: count
inline constexpr const char* kMsgBackupItemsRemoved = "BWWM_BackupItemsRemoved";  // wParam: count
// A running backup's figure for the tray's tip, whenever its whole percent changes.
inline constexpr const char* kMsgBackupProgress = "BWWM_BackupProgress";  // wParam: percent done
// Used only between the tray's icon and the tray's own window.
inline constexpr const char* kMsgNotifyTray = "BWWM_NotifyTray";

// Pauses after setting an event, so the receiver's polling timer sees it before the setter's
// handle goes (with the last handle the signal would be lost).
inline constexpr unsigned kSignalPauseMs = 1000;
inline constexpr unsigned kStopSignalPauseMs = 2000;    // after the two stop events
inline constexpr unsigned kUpdaterSignalPauseMs = 100;  // the updater's stop of the tray
