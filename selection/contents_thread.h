#pragma once
// Loads the backed-up contents of the current set: from the cache file when it is up to date,
// otherwise from the service (asking whether to retry while the call keeps failing; a failure
// that may pass is first tried again as the process's unattended retry policy says). The main
// window runs it in its start-up chain; the login and sign-up windows wait for it modally.

#include "core/threads.h"
#include "platform/text.h"

class TBWServer;

class TGetBackupContentThread : public TBWThread {
 public:
  // Runs at normal priority; `onDone` (may be empty) runs on the window thread at the end.
  TGetBackupContentThread(TBWServer& session, TOnDone onDone);

  // True when the contents are loaded; read after IsFinished.
  bool Result() const { return result_; }

 protected:
  void Run() override;

 private:
  TBWServer& session_;
  std::atomic<bool> result_{false};
};

struct TContentsLoadResult {
  bool Success = false;
  WideString ErrorText;
};

// Runs a TGetBackupContentThread and pumps the window thread's pending calls until it has
// finished (or was told to stop), then hands back its result and error text.
TContentsLoadResult LoadContentsModal(TBWServer& session);
