#pragma once
// Restores one stored file to its own local path, without questions, destinations or progress.
// The backup job uses it before a plug-in backup, when the plug-in names a file of its own (its
// map file) that is missing on this machine, and waits for it. Nothing is reported: a file that
// could not be fetched, verified or moved is simply not there afterwards. A file at the path is
// replaced without a question.
//
// Create with MakeThread<TBWSimpleRstThr>(...); the owner waits for its end (WaitForEnd) and frees
// it.

#include <atomic>
#include <string>

#include "core/threads.h"
#include "platform/text.h"

class TBWServer;
class TServerLibraries;

class TBWSimpleRstThr : public TPlatformThread {
 public:
  // `localPath`: the file as it is keyed on the restore side; `libraryId`: its library (the
  // plug-in's name). `libraries` must outlive the thread. The pause before a repeated download
  // is `retryPauseSteps` steps of `retryPauseStepMs`.
  TBWSimpleRstThr(TBWServer& session, const WideString& localPath, TServerLibraries& libraries,
                  const WideString& libraryId, int retryPauseSteps = 10,
                  int retryPauseStepMs = 500);

  // Whether the run put the file in place (for the owner's log and for tests).
  bool Restored() const { return restored_; }

  const int RetryPauseSteps;
  const int RetryPauseStepMs;

 protected:
  void Execute() override;

 private:
  void Restore();

  TBWServer& session_;
  const WideString local_path_;
  TServerLibraries& libraries_;
  const WideString library_id_;
  std::atomic<bool> restored_{false};
};
