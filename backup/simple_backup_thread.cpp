/*
 * Backs up one file on a thread. Run waits for the backup mutex, begins a job only if the session
 * has none, runs FileStep on the one server path, ends the job, then releases the mutex and saves
 * the cached contents. FileStep checks the file, then uploads it and retries while RetryItem
 * allows.
 */
#include "backup/simple_backup_thread.h"

#include <chrono>
#include <exception>
#include <thread>

#include "core/log.h"
#include "core/dispatcher.h"
#include "core/named_objects.h"
#include "selection/path_macros.h"
#include "server/bw_server.h"

TBWSimpleBckThr::TBWSimpleBckThr(TBWServer& session, const std::string& libraryId,
                                 TOnDone onDone, const WideString& localPath,
                                 TBackupOptions options)
    : TBackupJobBase(session, std::move(onDone), std::move(options)),
      server_path_(ToServerPath(libraryId, localPath)) {}

TBWSimpleBckThr::~TBWSimpleBckThr() = default;

void TBWSimpleBckThr::DoDone() {
  // The owner learns of the end by waiting for the thread; an abandoned one tells nobody.
  if (!abandoned_) TBWThread::DoDone();
}

void TBWSimpleBckThr::CancelFromService() {
  try {
    // AbandonJob normally runs on the main thread; if that hand-off throws, it runs here so the
    // job is still abandoned.
    RunOnMainThread([this] { AbandonJob(); });
  } catch (...) {
    AbandonJob();
  }
}

void TBWSimpleBckThr::FileStep() {
  bool checked = false;
  // At most four rounds. A failed or throwing check is retried next round; once checked, a round
  // finding no entry stops. For example, the check fails in round 0, succeeds in round 1 and the
  // upload succeeds, so round 2 breaks.
  for (int round = 0; round < 4; ++round) {
    if (Terminated() || (checked && !entry_)) break;
    if (!checked) {
      LoopPause();
      try {
        std::unique_ptr<TBWBackupFileInfo> entry;
        if (CheckItem(server_path_, entry)) {
          ClearError(server_path_);
          checked = true;
          entry_ = std::move(entry);
        }
      } catch (const std::exception& e) {
        RecordError(server_path_, platform::Utf8ToWide(e.what()));
      }
    }
    if (!entry_) continue;
    try {
      while (!Terminated()) {
        if (LowPriority()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The upload position from before the attempt lets RetryItem judge progress.
        const int64_t confirmedBefore = Session().UploadRecord().Position;
        if (ProcessItem(server_path_, *entry_)) {
          ItemProcessed();
          ClearError(server_path_);
          entry_.reset();
          break;
        }
        if (!RetryItem(confirmedBefore)) break;
      }
    } catch (const std::exception& e) {
      RecordError(server_path_, platform::Utf8ToWide(e.what()));
    }
  }
}

void TBWSimpleBckThr::Run() {
  TGlobalMutex mutex(kMutexBackup);
  bool go = CheckContinue();
  if (go) {
    // Polls every 20 ms; termination or a false CheckContinue gives up without running.
    while (!mutex.Wait(0)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (Terminated() || !CheckContinue()) {
        go = false;
        break;
      }
    }
  }
  try {
    if (go) {
      TBegin begun = TBegin::Begun;
      // An already open session job is reused, yet EndJob still runs.
      if (Session().JobId().empty()) begun = BeginJob();
      if (begun != TBegin::Failed) {
        FileStep();
        EndJob();
      }
    }
  } catch (...) {
    BW_LOG_CAUGHT();
  }
  // The wait may have given up, leaving the mutex unowned.
  if (mutex.Owned()) mutex.Release();
  Session().SaveCachedContents();
  // No end check here: the restore job that waits for this thread is still running, and ending
  // a hidden program now would cut that restore short. The restore's own end decides.
}
