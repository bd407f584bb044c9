#pragma once
// What the backup jobs share with their owners: the per-file and per-error records, the
// progress snapshot with the interface through which the window, the tray and bwcmd follow a
// job, the window facts a job needs (hidden, cancel, end of the program), and the timings and
// configuration names of the jobs.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/text.h"

// A file the job has to process: its size when checked and the temporary copy made of it
// (empty when none). The job deletes the copy when it is done with the entry.
struct TBWBackupFileInfo {
  int64_t Size = 0;
  WideString TempCopy;
};

// The message of an item that failed.
struct TBWBackupError {
  WideString Message;
};

// A consistent copy of a job's counters, taken on the job's thread.
struct TBackupProgress {
  int64_t Done = 0;   // work units (a file: its size + 102,400; a plug-in item: 50,000)
  int64_t Total = 0;
  int64_t BytesConfirmed = 0;
  int32_t FilesConfirmed = 0;
  int64_t BytesPending = 0;
  int32_t FilesPending = 0;
  bool Preparing = false;  // a plug-in library is being prepared
  WideString StatusText;   // the plug-in's text or the file being processed
};

// Follows a job's progress. Called on the window thread after every check of whether the job
// may go on; the main window, the tray and bwcmd each implement it.
class TBackupProgressObserver {
 public:
  virtual ~TBackupProgressObserver() = default;
  virtual void BackupProgress(const TBackupProgress& progress) = 0;
};

// What a job needs to know of, or ask from, the main window. Installed once by the front end;
// without one the job behaves as under a visible window that never ends the program, and a
// cancel the service asks for ("LimitReached", a refused "NoSlot") abandons the job itself.
class TBackupHost {
 public:
  virtual ~TBackupHost() = default;
  // Read on the job's thread: keep them cheap and thread-safe (flags the window keeps).
  // Hidden or minimised: the job runs at low priority.
  virtual bool MainWindowHiddenOrMinimised() = 0;
  // Hidden (a scheduled or command-line run): a job that ends without errors ends the program.
  virtual bool MainWindowHidden() = 0;
  // Window thread. The main window's cancel of the running job (it abandons the job); false
  // when the window has no job of that kind to cancel.
  virtual bool CancelBackupJob() = 0;
  // Window thread. The end check found nothing to show: the program ends.
  virtual void EndProgram() = 0;
  // Window thread. A plug-in library reported new totals.
  virtual void RefreshLibraryView() {}
  // The handle plug-ins receive as their parent window.
  virtual void* MainWindowHandle() { return nullptr; }
};
void SetBackupHost(TBackupHost* host);
TBackupHost* BackupHost();

// Restores a plug-in's own file that its Init named but that does not exist (the simple
// restore of the restore layer, which sits beside this one). Installed by the program; without
// one the file stays missing and the plug-in deals with that.
using TPluginFileRestorer =
    std::function<void(const WideString& localPath, const std::string& pluginName)>;
void SetPluginFileRestorer(TPluginFileRestorer restorer);
TPluginFileRestorer PluginFileRestorer();

// The waits of the jobs, in milliseconds. Tests shorten them; nothing else changes them.
struct TBackupTimings {
  int64_t NoSlotMinuteMs = 60000;     // one of the service's "NoSlot" minutes
  int64_t NoSlotExtraMs = 30000;      // added to the service's "NoSlot" minutes
  int64_t InternetSettleMs = 8000;    // after the connection came back
  int64_t InternetRetryMs = 1000;     // between looks at the connection
};
TBackupTimings& BackupTimings();

// Work units.
inline constexpr int64_t kFileAllowance = 102400;   // per file, on top of its size
inline constexpr int64_t kPluginItemUnits = 50000;  // per plug-in item while enumerating

// Configuration value (ConfigLookup): "0" switches off the 1 ms pause the digest thread makes
// before every second block; anything else, or nothing, keeps it.
inline constexpr const char* kConfigMd5Pause = "MD5_PAUSE";

// The messages of failed items and jobs.
inline constexpr const char* kTextErrorBackupFiles = "ErrorBackupFiles";
inline constexpr const char16_t* kDefaultErrorBackupFiles = u"Files were unable to be backed up.";
inline constexpr const char* kTextErrorBackupFile = "ErrorBackupFile";
inline constexpr const char16_t* kDefaultErrorBackupFile = u"File was unable to be backed up.";
