#pragma once
// What a backup or restore job shares with whoever runs it (the main window, the tray's
// notices, bwcmd, tests): one progress snapshot, one observer of it, one host that answers the
// job's questions and is told of its start and end, and the pause.
//
//   TJobProgress  a consistent copy of a job's counters, taken on the job's thread.
//   TJobObserver  receives the snapshot on the window thread while the job runs (after every
//                 check of whether the job may go on; a restore at most every 50 ms).
//   TJobHost      the window as a job sees it. Two facts are read on the job's thread (keep
//                 them to flags); every other member runs on the window thread through the
//                 dispatcher while the job waits. Every member has a default that behaves like
//                 a visible window with nobody to ask, so a host overrides only what it has.
//
// Both jobs take the host and the observer when they are created (TBackupOptions,
// TRestoreOptions); neither is owned, and both must outlive the job or be detached from it
// (abandoning a job detaches both). Both jobs have SetPaused(bool): a paused job holds on its
// own thread at its next check (a running upload also holds between blocks) and reports
// Paused in its snapshot until it is resumed or stopped.

#include <cstdint>
#include <string>
#include <vector>

#include "core/date_time.h"
#include "platform/text.h"

enum class TJobKind { Backup, Restore };

struct TJobProgress {
  TJobKind Kind = TJobKind::Backup;

  // Files. FilesDone counts every file the job has finished with, whatever the outcome;
  // FilesTotal is what is known so far (a backup learns of files while it checks them).
  int32_t FilesDone = 0;
  int32_t FilesTotal = 0;
  int32_t Uploaded = 0;   // backup: contents sent to the service
  int32_t Updated = 0;    // backup: only the stored record changed (content already there)
  int32_t Unchanged = 0;  // both: nothing to do, the stored and the local file agree
  int32_t Restored = 0;   // restore: downloaded, verified and put in place
  int32_t Skipped = 0;    // restore: left alone by the conflict rule or the user's answer
  int32_t Failed = 0;     // items in the error list now (a later success clears an item)
  int32_t Downloads = 0;  // restore: requests made, repeated and resumed ones included

  // Bytes of the files above: done (confirmed on the service, or restored) and the total.
  int64_t BytesDone = 0;
  int64_t BytesTotal = 0;

  // Units for a progress bar; they move with every block sent or received. A backup counts a
  // file as its size + 102,400 and a plug-in item as 50,000; a restore counts bytes and 50,000
  // per plug-in item.
  int64_t WorkDone = 0;
  int64_t WorkTotal = 0;

  bool Preparing = false;  // a plug-in library is being prepared
  bool Paused = false;     // held by SetPaused(true)
  WideString CurrentFile;  // the file being worked on, or a plug-in's status text
};

class TJobObserver {
 public:
  virtual ~TJobObserver() = default;
  // Window thread.
  virtual void JobProgress(const TJobProgress& progress) = 0;
};

// The question about a file that is already where a restored file goes.
struct TRestoreConflict {
  WideString RestoredPath;  // where the restored file was meant to go (the existing file's path)
  WideString ExistingPath;
  WideString NewName;  // the name "keep both" would give the restored file
  TDateTime ExistingDate = 0;
  int64_t ExistingSize = 0;
  TDateTime RestoredDate = 0;
  int64_t RestoredSize = 0;
};

// The answers of the conflict and missing-drive questions (the dialogs' modal results); each
// "for all" answer is one more than its single form.
namespace restore_answer {
inline constexpr int kCancel = 2;  // the dialog's cancel: the whole restore stops
inline constexpr int kReplace = 100;
inline constexpr int kReplaceAll = 101;
inline constexpr int kSkip = 102;
inline constexpr int kSkipAll = 103;
inline constexpr int kKeepBoth = 104;
inline constexpr int kKeepBothAll = 105;
inline constexpr int kDriveOk = 1;
inline constexpr int kDriveSkip = 2;
}  // namespace restore_answer

class TJobHost {
 public:
  virtual ~TJobHost() = default;

  // ---- job's thread: cheap, thread-safe flags the window keeps ----
  // Hidden or minimised: the job runs at low priority and tells the tray how it ended.
  virtual bool MainWindowHiddenOrMinimised() { return false; }
  // Hidden (a scheduled or command-line run): a job that ends without errors ends the program.
  virtual bool MainWindowHidden() { return false; }

  // ---- window thread ----
  // A step failed; true to try it again. The default asks through the message box with its
  // silent-run policy ("Warning!", the text, Retry / Cancel).
  virtual bool AskRetry(const WideString& text);
  // A file is already where the restored file goes: one of restore_answer's conflict answers
  // (anything else counts as "skip this file"). Default: skip.
  virtual int AskConflict(const TRestoreConflict& question);
  // The root `path` of restored files does not exist here. kDriveOk with `path` changed to the
  // folder to use instead, kDriveSkip to skip the file, anything else leaves the path alone.
  virtual int AskMissingDrive(WideString& path, const std::vector<WideString>& files,
                              int64_t totalSize);
  // The service stopped the job ("LimitReached") or the user refused to wait for a slot: the
  // window cancels its job as its own cancel does (abandon). False when it has no such job;
  // the job then abandons itself.
  virtual bool CancelJob(TJobKind kind);
  // The job's end found nothing to show and the window is hidden: the program ends.
  virtual void EndProgram() {}
  // A plug-in library reported new totals for the selection view.
  virtual void RefreshLibraryView() {}
  // The handle plug-ins receive as their parent window.
  virtual void* MainWindowHandle() { return nullptr; }
  // A notice for the tray ("BWWM_BackupStarted", "BWWM_FirstBackupStarted", "BWWM_BackupEnded",
  // "BWWM_BackupEndedWithErrors", "BWWM_BackupCancelled", "BWWM_RestoreEnded",
  // "BWWM_RestoreEndedWithErrors"; "" asks the tray to refresh). Default: posted to the tray.
  virtual void JobNotice(const std::string& trayMessage);
};

// A host with every default: what a job without a window (a count, a test) works with.
TJobHost& DefaultJobHost();

// The whole percent of a job's work done, 0 to 100 (0 while nothing is known of its total).
int PercentDone(const TJobProgress& progress);

// Tells the tray how far a backup is, for the tip of its icon: the whole percent, each time
// it changes (a restore's snapshots are not its business).
class TTrayProgressNotice {
 public:
  void Report(const TJobProgress& progress);

 private:
  int last_ = -1;
};
