#pragma once
// The steps the backup job and the silent one-file backup share: deciding whether a file needs
// processing, recording its folders on the service, updating its record or uploading it, and
// the handling of the service's answers, lost connections and stops. The two jobs differ in a
// few points (logging, tray announcements, the whole-folder letter, how a file is shared while
// it is digested, how the service's cancel reaches them); each point is a virtual hook here.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "backup/backup_common.h"
#include "backup/backup_files.h"
#include "core/threads.h"
#include "server/passing_failures.h"
#include "platform/text.h"

class TBWServer;
class TBWServerAPIThread;
class TDigestAhead;
class TServerLibraries;
class TStream;

class TBackupJobBase : public TBWThread {
 public:
  ~TBackupJobBase() override;

  // Sets the abandoned flag, detaches the completion callback, the observer and the host and
  // asks the thread to terminate (the main window's cancel).
  void AbandonJob();
  bool Abandoned() const { return abandoned_; }

  // The pause button: the job holds at its next check (and a running upload between blocks)
  // until it is resumed or stopped.
  void SetPaused(bool paused);
  bool Paused() const { return paused_; }

  // Results for the owner.
  std::map<WideString, WideString> Errors() const;  // server path → message, sorted
  size_t ErrorCount() const;
  WideString LastStatus() const;
  TJobProgress Progress() const;

  // 3 abandoned, 2 with errors (error list or ErrorText), else 1: what the end-of-job call
  // tells the service.
  int32_t EndReason() const;

  int64_t Done() const { return done_; }
  // Files whose digest the check took from the second thread (digest_ahead.h).
  int32_t DigestsTakenAhead() const { return taken_ahead_; }
  int64_t Total() const { return total_; }

 protected:
  TBackupJobBase(TBWServer& session, TOnDone onDone, TBackupOptions options);

  // ---- hooks ------------------------------------------------------------------------------
  virtual void LogLine(const WideString& /*text*/, bool /*force*/ = false) {}
  virtual void AnnounceStart() {}
  // The whole-folder handling of EnsureFolder (the full job only).
  virtual bool WholeFolderBit() const { return false; }
  virtual bool IsSelectedFolder(const WideString& /*serverPath*/) const { return false; }
  // How the file is shared while the check digests it.
  virtual TShareMode CheckShareMode() const = 0;
  // Counters when the check found a file to process / an unchanged file.
  virtual void CountNewEntry(int64_t size) = 0;
  virtual void CountUnchanged(int64_t size) = 0;
  // Work units of a processed file beyond its size.
  virtual int64_t FileAllowance() const = 0;
  // Whether StatusAccepted shows the pending server message.
  virtual bool ReportsAccountState() const = 0;
  // Whether "NoSlot" at the job's begin asks the user.
  virtual bool AsksAboutNoSlot() const = 0;
  // A failed UpdateDir still gives the folder's id (true) or fails the file (false).
  virtual bool KeepFolderIdOnFailedUpdate() const = 0;
  // The service stopped the job ("LimitReached") or the user refused to wait: the job is
  // cancelled the way its owner cancels it.
  virtual void CancelFromService() = 0;
  // Counting-only runs make no service call and tell nobody.
  virtual bool CountOnly() const { return false; }

  // ---- steps ------------------------------------------------------------------------------
  // Adjusts the priority to the window, reports the progress, holds while the job is paused
  // (never on the window thread) and answers whether the job may go on.
  bool CheckContinue();
  // The host, or the defaults once it was detached or when none was given.
  TJobHost& Host() const;
  // A notice for the tray, through the host on the window thread.
  void Notice(const std::string& trayMessage);
  const TBackupTimings& Timings() const { return options_.Timings; }
  const TBackupOptions& Options() const { return options_; }
  platform::TFileEnv& Files() const {
    return options_.Files ? *options_.Files : platform::RealFileEnv();
  }
  // The retry question goes to the host.
  void AskRetry() override;
  // True when decided (needs processing: `entry` is set; unchanged: `entry` stays empty).
  bool CheckItem(const WideString& serverPath, std::unique_ptr<TBWBackupFileInfo>& entry);
  // Called by the check loop before it checks `checkList[current]` (the loop runs from the last
  // entry to the first): plans the digests of the next entries that the check will digest, to
  // be read on a second thread meanwhile (digest_ahead.h). Only with the digest pause off and at
  // normal priority; a new round (the index did not go down) starts afresh.
  void PlanDigestsAhead(const std::vector<WideString>& checkList, size_t current);
  // Called by the upload loop for a file it will upload after the current one: its digest is
  // read on a second thread while the current file travels (digest_ahead.h), and taken by
  // ProcessItem when the file is still in the state it had then. Files below the allowance, a
  // temporary copy, the digest pause on or low priority: nothing is planned.
  void PlanUploadDigestAhead(const WideString& serverPath, const TBWBackupFileInfo& entry);
  bool ProcessItem(const WideString& serverPath, TBWBackupFileInfo& entry);
  int32_t EnsureFolder(const WideString& serverPath);
  bool StatusAccepted(const WideString& status);
  // A call that was not accepted: `what` names it for the log ("UploadDir <path>"), the status
  // word and HTTP status say how it failed.
  void HandleCallFailure(const std::string& what, const WideString* serverPath,
                         const WideString& status, int32_t httpStatus, const WideString* message);
  // After ProcessItem of an entry succeeded: a later failure starts a new series of tries.
  void ItemProcessed();
  // After ProcessItem of an entry failed: whether to process it again at once. A lost
  // connection is waited for (the job ends when it does not come back). With nobody to ask, a
  // failed call that may pass is tried again after the retry policy's pause, as long as the
  // series has tries left; a series ends with a success, or when the service confirmed more of
  // an upload than `confirmedBefore` (its upload position before this try).
  bool RetryItem(int64_t confirmedBefore);
  bool WaitForInternet(int tries);
  void RecordError(const WideString& serverPath, const WideString& message);
  void ClearError(const WideString& serverPath);

  // Begins the job on the service when the session has none. Begun: go on; Stop: the thread
  // was told to stop (go on, nothing more will run); Failed: ErrorText is set, finish without
  // the end-of-job call.
  enum class TBegin { Begun, Stop, Failed };
  TBegin BeginJob();
  // The end-of-job call with the reason 3 (abandoned), 2 (errors) or 1.
  void EndJob();


  // Pauses of the check and process loops: 10 ms at low priority; otherwise 2 ms whenever
  // 20 ms have passed since the last one.
  void LoopPause();
  // Waits `ms` in 20 ms steps, leaving early when CheckContinue says stop. False then.
  bool WaitMs(int64_t ms);

  // Polls an API call: every 20 ms, or with growing pauses (1, 2, 4 ... 64, then 100 ms),
  // running CheckContinue (terminating the call when the job must stop) and handing the job's
  // priority on. False when the job must stop.
  bool PollCall(TBWServerAPIThread& call, bool growingPauses);

  void SetStatusText(const WideString& text);
  TServerLibraries* ServerSide() const;
  TBWServer& Session() const { return session_; }
  bool ErrorListEmpty() const;

  std::atomic<int64_t> done_{0};
  std::atomic<int64_t> total_{0};
  std::atomic<int64_t> bytes_confirmed_{0};
  std::atomic<int32_t> files_confirmed_{0};
  std::atomic<int64_t> bytes_pending_{0};
  std::atomic<int32_t> files_pending_{0};
  std::atomic<int32_t> uploaded_{0};
  std::atomic<int32_t> updated_{0};
  std::atomic<int32_t> unchanged_{0};
  std::atomic<bool> preparing_{false};
  std::atomic<bool> abandoned_{false};
  std::atomic<bool> paused_{false};
  std::atomic<int32_t> taken_ahead_{0};

  // Runs the progress callback on the window thread when what it shows changed or a quiet spell
  // passed, or `always`.
  void ReportProgress(bool always = false);

 private:
  bool Digest(TStream& stream, int64_t size, const WideString& serverPath, std::string& md5);
  // Whether the digest pause is on for this job.
  bool DigestPause();
  TBWServer& session_;
  const TBackupOptions options_;
  std::atomic<TJobObserver*> observer_;
  std::atomic<TJobHost*> host_;
  mutable std::mutex lock_;  // guards the texts and the error list
  WideString status_text_;
  WideString last_status_;
  // The failed call of the entry being processed, for RetryItem; cleared when ProcessItem
  // begins.
  struct TCallFailure {
    std::string What;
    WideString Status;
    int32_t HttpStatus = 0;
  };
  std::optional<TCallFailure> item_failure_;
  TPassingFailureRetry item_retry_;
  std::map<WideString, std::unique_ptr<TBWBackupError>> errors_;
  std::chrono::steady_clock::time_point last_pause_;
  std::unique_ptr<TDigestAhead> ahead_;
  std::unique_ptr<TDigestAhead> upload_ahead_;
  // The last progress handed to the window and when: a go-on check runs several times per
  // file, and the window needs a report only when what it shows changed or time passed.
  std::mutex report_lock_;
  TJobProgress last_report_;
  bool reported_ = false;
  std::chrono::steady_clock::time_point last_report_at_;
  size_t ahead_low_ = 0;        // lowest index planned in this round
  size_t ahead_current_ = SIZE_MAX;  // the index the check loop was at
  // The digest pause setting, read once per job (-1 until then): looked up for every file it
  // cost two reads of the settings store each time.
  std::atomic<int> digest_pause_{-1};
  // Folders recorded, updated or found as they are during this job, by server path, with their
  // ids (EnsureFolder).
  std::unordered_map<WideString, int32_t> folders_in_order_;
};

// Compares status words without letter case.
bool SameWord(const WideString& a, const char16_t* b);
