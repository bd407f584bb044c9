#pragma once
// One backup of the user's selection. The job takes the items the scanner found in the
// selected libraries, checks every file against the backed-up contents (size, attributes and
// last-write time, then the digest), records missing folders, updates the records of files
// whose content the service already holds and uploads the others; plug-in libraries first
// deliver their items as local files. Progress goes to the observer of its options (a
// TJobProgress snapshot); the host of its options answers for the window and hears the tray
// notices; errors stay in the error list and ErrorText for the owner.
//
// A count-only job only checks: its upload list then tells how many files a backup would
// process now (CountPendingFiles).
//
// Create with MakeThread<TBWBackupThread>(session, libraries, countOnly, onDone, options).

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "backup/backup_job.h"
#include "backup/backup_log.h"

class TLibraries;
class TLibrary;
class TGlobalMutex;

class TBWBackupThread : public TBackupJobBase {
 public:
  // Builds the lists from the libraries' scan results (read here, on the creating thread). The
  // libraries are not owned and must outlive the job; the plug-in phase reads their
  // definitions and sets plug-in totals on the window thread.
  TBWBackupThread(TBWServer& session, TLibraries& libraries, bool countOnly, TOnDone onDone,
                  TBackupOptions options = {});
  ~TBWBackupThread() override;

  // Ends the job without notifications or callbacks (the program is closing).
  void StopForExit();
  bool StoppedForExit() const { return stop_for_exit_; }

  // Snapshots of the lists.
  std::vector<WideString> CheckList() const;
  std::vector<WideString> FolderList() const;
  std::vector<WideString> UploadList() const;
  size_t PendingFileCount() const;
  std::vector<std::string> LogLines() const { return log_.Lines(); }

  // Window-thread steps that do nothing once the job has been abandoned (or stopped for exit).
  void DoDone() override;
  bool HasDoneStep() const override { return true; }
  void ReportAccountState() override;
  void AskRetry() override;

 protected:
  void Run() override;

  void LogLine(const WideString& text, bool force = false) override;
  void AnnounceStart() override;
  bool WholeFolderBit() const override { return true; }
  bool IsSelectedFolder(const WideString& serverPath) const override;
  TShareMode CheckShareMode() const override { return TShareMode::ReadWrite; }
  void CountNewEntry(int64_t size) override;
  void CountUnchanged(int64_t size) override;
  int64_t FileAllowance() const override { return kFileAllowance; }
  bool ReportsAccountState() const override { return true; }
  bool AsksAboutNoSlot() const override { return true; }
  bool KeepFolderIdOnFailedUpdate() const override { return true; }
  void CancelFromService() override;
  bool CountOnly() const override { return count_only_; }

 private:
  struct TUploadEntry {
    WideString Path;
    std::unique_ptr<TBWBackupFileInfo> Info;
  };

  void RunCountOnly();
  int32_t PreparePlugins();
  void PluginPhase();
  void ClosePlugins();
  void FilePhase();
  void CheckRound();
  void ProcessRound();
  void Finish(TGlobalMutex* mutex);
  void EndCheck();
  void SaveContentsIfDue();
  void DropUploadEntries();

  const bool count_only_;
  // Plug-in libraries with a selection whose plug-in the job initialised.
  std::vector<TLibrary*> plugin_libraries_;
  std::vector<WideString> check_;
  std::set<WideString> folders_;
  std::vector<TUploadEntry> uploads_;
  mutable std::mutex lists_lock_;
  TLibraries& libraries_;
  int64_t plugin_total_ = 0;
  TBackupLog log_;
  std::atomic<bool> stop_for_exit_{false};
  std::atomic<bool> announced_{false};
  std::chrono::steady_clock::time_point last_cache_save_;

  friend class TBackupPluginProgress;
};

// How many files a backup would process now: loads the cached contents (0 when they cannot be
// loaded), scans the saved selection and runs a count-only job over it. Any failure gives 0.
int CountPendingFiles(TBWServer& session);
