#pragma once
// The restore job: brings the files selected on the restore side back from the current backup
// set. For each selected file it works out the destination (original place, a folder with or
// without the original structure, or the folder a plug-in names), leaves a file alone that is
// already there unchanged, downloads the others into temporary files, checks them against the
// stored digest, settles a file already at the destination by the conflict rule, re-creates
// missing folders with their stored dates, and gives each file its stored modified date and
// attributes. Files of a plug-in library are handed to the plug-in once they are on disk.
//
// Safety: a stored path with "." or ".." components is refused and recorded as an error, every
// destination is checked to be an absolute path without such components, and a root that does
// not exist here (a drive of another computer) is never created: the user names another folder
// for it, or its files are recorded as errors.
//
// Errors never stop the job: each is recorded under its path (or a library's caption) and the
// job goes on. Only a temporary folder that is not safe to use stops it before it begins, with
// ErrorText saying why. The observer of its options gets a TJobProgress snapshot on the window
// thread (at most every 50 ms, and always at the end); the owner reads the errors and ErrorText
// after completion.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/threads.h"
#include "platform/text.h"
#include "restore/restore_options.h"
#include "restore/restore_paths.h"

class TBWServer;
class TServerLibraries;
class TRemoteFileDetails;
class TFolderDetails;
class TLibrary;
class TPlugin;

struct TBWRestoreError {
  WideString Message;
};

class TBWRestoreThread : public TBWThread {
 public:
  // Plug-in progress units per item.
  static constexpr int64_t kPluginUnits = 50000;

  // Create with MakeThread<TBWRestoreThread>(...): takes the total from the set's selected size
  // and starts. `set` is the restore side of `session` and must outlive the job.
  TBWRestoreThread(TBWServer& session, TServerLibraries& set, TOnDone onDone,
                   TRestoreOptions options = {});
  ~TBWRestoreThread() override;

  // The user stopped the restore.
  void Cancel();
  // The owner goes away: no callback runs any more and the host is no longer asked.
  void Abandon();
  // The pause button: the job holds on its own thread at its next check until it is resumed or
  // stopped.
  void SetPaused(bool paused) { paused_ = paused; }
  bool Paused() const { return paused_; }
  TJobProgress Progress() const;
  bool Cancelled() const { return cancelled_; }
  bool Abandoned() const { return abandoned_; }

  // Counters for the progress display.
  int64_t Total() const { return total_; }
  int64_t Position() const;  // processed bytes + the current file's received bytes + plug-in units
  int64_t ProcessedBytes() const { return processed_bytes_; }
  int64_t RemainingBytes() const { return remaining_bytes_; }
  int32_t ProcessedFiles() const { return processed_files_; }
  int32_t RemainingFiles() const { return remaining_files_; }
  int64_t PluginUnits() const { return plugin_units_; }
  int64_t CurrentFileSize() const { return current_size_; }
  WideString CurrentFile() const;
  // Sorted by key; a later error for the same key replaced the earlier message.
  std::map<WideString, TBWRestoreError> Errors() const;
  bool HasErrors() const;
  // The conflict rule in force now ("for all" answers change it for this job only).
  uint8_t ConflictRule() const { return conflict_rule_; }
  // Downloads made (every attempt and every resumed part counts); for tests and diagnostics.
  int32_t Downloads() const { return downloads_; }

  // Between steps and from every progress report: adjusts the priority to the main window,
  // reports the progress on the window thread, holds while paused (never on the window
  // thread), answers whether the job may go on.
  bool CheckIn();

  void DoDone() override;
  bool HasDoneStep() const override { return true; }

 protected:
  void Run() override;

 private:
  struct TLibraryRun;
  class TPluginSink;

  enum class TNeed { Needed, Unchanged, Skipped, Failed };
  bool CheckIn(bool force);
  void ReportProgress();
  TJobHost& Host() const;
  platform::TFileEnv& Files() const {
    return options_.Files ? *options_.Files : platform::RealFileEnv();
  }
  void RecordError(const WideString& key, const WideString& message);
  void FillFolderRecords();
  void PreparePlugins();
  void RestoreLibrary(TLibrary& library);
  // False when the library's items must end (a plug-in refused its first file or the job stops).
  bool RestoreItem(TLibraryRun& run, const WideString& localPath, TRemoteFileDetails& item);
  void PluginEnd(TLibraryRun& run);
  void CountProcessed(int64_t size);
  void CompletePluginShare();
  WideString Destination(const WideString& localPath, const WideString& pluginDest, bool hasPlugin);
  TNeed NeedsRestore(const WideString& localPath, const TRemoteFileDetails& item,
                     const WideString& pluginDest, bool hasPlugin);
  bool PlaceFile(const std::string& temp, const TRemoteFileDetails& item,
                 const WideString& pluginDest, bool hasPlugin, const WideString& localPath);
  bool MakeFolders(const WideString& folder, bool structured);
  bool AskMissingRoot(const WideString& root, WideString& dest);
  int AskConflict(const TRestoreConflict& question);
  void ReadDestinationSettings(uint8_t& mode, WideString& folder) const;
  // Empties ProgramTempFolder; false, with ErrorText saying why, when it is refused.
  bool TempFolderReady();
  // Files failed, or the job could not run (ErrorText).
  bool Failed() const;
  void Finish();

  TBWServer& session_;
  TServerLibraries& set_;
  const TRestoreOptions options_;
  const TRestoreOverrides& overrides_;
  std::atomic<TJobObserver*> observer_;
  std::atomic<TJobHost*> host_;

  std::atomic<bool> cancelled_{false};
  std::atomic<bool> abandoned_{false};
  std::atomic<bool> paused_{false};
  std::atomic<int64_t> total_{0};
  std::atomic<int64_t> bytes_total_{0};
  std::atomic<int32_t> restored_{0};
  std::atomic<int32_t> unchanged_{0};
  std::atomic<int32_t> skipped_{0};
  std::atomic<int64_t> processed_bytes_{0};
  std::atomic<int64_t> remaining_bytes_{0};
  std::atomic<int32_t> processed_files_{0};
  std::atomic<int32_t> remaining_files_{0};
  std::atomic<int64_t> plugin_units_{0};
  std::atomic<int64_t> current_size_{0};
  std::atomic<int64_t> current_received_{0};
  std::atomic<int32_t> downloads_{0};
  std::atomic<uint8_t> conflict_rule_{3};
  std::atomic<int64_t> last_report_ns_{0};  // steady clock of the last progress report

  mutable std::mutex lock_;  // guards the texts and the error list
  WideString current_file_;
  std::map<WideString, TBWRestoreError> errors_;

  // Job thread only.
  std::map<WideString, const TFolderDetails*> folder_records_;
  TDriveRemaps remaps_;
  std::vector<std::pair<std::string, const TFolderDetails*>> made_folders_;  // in creation order
  std::map<std::string, TPlugin*> plugins_;  // library id -> initialised or not, loaded plug-in
  // Units of the current plug-in item reported so far (a plug-in may report from its own thread).
  std::atomic<int64_t> plugin_item_done_{0};
};
