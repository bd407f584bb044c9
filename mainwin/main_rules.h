#pragma once
// The main window's decisions that are not drawing: the order in which the 200 ms timer looks
// at the named events, when the command line's start actions are taken, when a requested
// backup may start, and when the wait panel covers the pages. The window implements the hosts;
// tests drive them with fakes.

#include <cstdint>
#include <string>

// The views (the pages of the tabs window).
inline constexpr int kViewNone = 0;
inline constexpr int kViewBackup = 1;
inline constexpr int kViewBackupRunning = 2;
inline constexpr int kViewRestore = 3;
inline constexpr int kViewRestoreRunning = 4;

inline bool JobRunningIn(int view) { return view == kViewBackupRunning || view == kViewRestoreRunning; }

// The named events as the timer sees them.
class TMainEventSource {
 public:
  virtual ~TMainEventSource() = default;
  // True when the event is set; the event is reset before the caller acts on it.
  virtual bool TakeEvent(const char* name) = 0;
};

// What the timer's reactions do.
class TMainEventHost {
 public:
  virtual ~TMainEventHost() = default;
  virtual bool Terminating() = 0;
  virtual void ShowMain() = 0;
  virtual void HideAndTerminate() = 0;
  virtual void RefreshSettings() = 0;
  virtual void CancelBackup() = 0;
  // True when a set-up dialog is open (it is then brought forward instead).
  virtual bool SetupDialogOpen() = 0;
  virtual void BringSetupDialogForward() = 0;
  virtual void RequestBackup() = 0;
  // Reads FILE_LIST and processes that list (add or remove).
  virtual void ProcessForwardedList(bool add) = 0;
  virtual bool BackupRequested() = 0;
  virtual void SetBackupRequested(bool value) = 0;
  virtual bool TryStartBackup() = 0;
  virtual void RedrawLastBackup() = 0;
};

// One tick of the event timer: "BWShowMain", "BWStopMain", "BWRefreshMain", "BWBackupCancel",
// "BWBackup", "BWScheduledBackup" (reset only), "BWBackupAdd", "BWBackupRemove", then the
// pending backup request and the last-backup text. Nothing while the program terminates;
// a stop ends the tick.
void RunEventTick(TMainEventSource& events, TMainEventHost& host);

// Whether a requested backup is settled (true) or must be tried on the next tick: settled when
// a job runs or nothing can be backed up; when the window is free (no modal dialog) and the
// program is not ending, the backup view is switched to and `switchToBackup` tells whether it
// was reached.
enum class TTryStart { Settled, SwitchToBackup, Later };
TTryStart DecideTryStartBackup(int view, bool canStartBackup, bool windowEnabled, bool terminating);

// What the command-line switch asks for once set, contents and scan are known.
enum class TStartAction { None, RequestBackup, MarkBackupRequested };
TStartAction StartActionFor(const std::string& firstArgument, bool scheduleEnabled, bool canStartBackup);

// Whether the main window shows when the program starts: as the command line says, except that
// the hidden run after the set-up ("/INITIAL_BACKUP") shows it where the desktop has no system
// tray, since no icon would ever tell the user that the first backup runs or has ended.
// (A scheduled run stays hidden: the tray's notifications tell of it.)
bool MainWindowShownAtStart(const std::string& firstArgument, bool shownByCommandLine, bool systemTrayAvailable);

// Whether a run with this first argument starts with its main window hidden (letter case
// ignored): the runs nobody watches ("/SCHEDULED_BACKUP", "/INITIAL_BACKUP", "/CHECK_RENEW") and
// the reminder ("/BUBBLE").
bool StartsHidden(const std::string& firstArgument);

// A run nobody has seen (started hidden, its window never shown since, no dialog open: a
// scheduled backup, the first backup after the set-up where a tray tells of it, the re-upload
// check) ends once it has nothing left to do: its start actions are taken, no job runs and none
// is requested. A question that a finished job left would wait for a window nobody opens, and
// meanwhile the run would hold the instance lock, which keeps the tray from every later duty;
// the job's end has already gone to the tray and the log.
struct TUnseenRun {
  bool StartedHidden = false;
  bool EverShown = false;
  bool DialogOpen = false;  // a person is answering a set-up dialog or another modal window
  bool StartActionsDone = false;
  bool JobRunning = false;
  bool BackupRequested = false;
};
bool UnseenRunIsOver(const TUnseenRun& run);

struct TReadiness {
  bool Busy = false;
  bool ScanDone = false;
  bool SetKnown = false;
  bool ContentsKnown = false;
  bool StartActionsDone = false;
};
// The start actions are due exactly once: everything known and not yet taken.
bool StartActionsDue(const TReadiness& state);
// The wait panel covers the pages until nothing is busy and everything is known.
bool WaitPanelShown(const TReadiness& state);

// "Start Backup Now!" (and the restore button) are enabled exactly when the wait panel is down
// and there is something to back up (restore).
bool StartButtonEnabled(bool waitPanelShown, bool canStart);

// Something to back up: selected files, or a plug-in library that cannot count in advance.
bool CanStartBackupWith(int64_t selectedFiles, bool unknownPluginLibrary);
