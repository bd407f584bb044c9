// backup [--count]: one backup of the saved selection, as the desktop program runs it when the
// user presses "Start Backup Now!", with the progress on the terminal.

#include <cstdio>
#include <string>

#include "backup/backup_common.h"
#include "backup/backup_thread.h"
#include "cmd/cmd_runtime.h"
#include "cmd/cmd_session.h"
#include "cmd/commands.h"
#include "cmd/progress_line.h"
#include "restore/simple_restore_thread.h"
#include "selection/libraries.h"
#include "selection/path_macros.h"
#include "selection/server_libraries.h"
#include "server/bw_server.h"

namespace {

// The main window as the backup job sees it from bwcmd: always "visible" (the job runs at
// normal priority and never ends the program itself), and a cancel the service asks for
// ("LimitReached", a refused "NoSlot") abandons the job, which bwcmd then reports.
class TCmdBackupHost : public TJobHost {
 public:
  void SetJob(TBWBackupThread* job) { job_ = job; }
  bool CancelledByService() const { return cancelled_; }

  bool CancelJob(TJobKind kind) override {
    if (!job_ || kind != TJobKind::Backup) return false;
    cancelled_ = true;
    job_->AbandonJob();
    return true;
  }

 private:
  TBWBackupThread* job_ = nullptr;
  bool cancelled_ = false;
};

class TBackupProgressPrinter : public TJobObserver {
 public:
  explicit TBackupProgressPrinter(TCmdRuntime& runtime) : line_(stdout, runtime.StdoutIsTerminal()) {}
  void JobProgress(const TJobProgress& progress) override {
    TProgressSnapshot snapshot;
    snapshot.FilesDone = progress.FilesDone;
    snapshot.FilesTotal = progress.FilesTotal;
    snapshot.BytesDone = progress.BytesDone;
    snapshot.BytesTotal = progress.BytesTotal;
    // The job's work units move with every block sent, so rate and time left follow them.
    snapshot.WorkDone = progress.WorkDone;
    snapshot.WorkTotal = progress.WorkTotal;
    snapshot.Phase = progress.Paused ? "paused" : progress.Preparing ? "preparing" : "";
    snapshot.Current = platform::WideToUtf8(progress.CurrentFile);
    line_.Update(snapshot);
  }
  void Clear() { line_.Clear(); }

 private:
  TProgressLine line_;
};

// A plug-in whose own file is missing before a backup gets it back from the backup set, as in
// the desktop program (the backup layer cannot reach the restore layer itself).
void RestorePluginFile(const WideString& localPath, const std::string& pluginName) {
  TServerLibraries* stored = ServerLibrariesOf(BWServer());
  if (!stored) return;
  auto restore = MakeThread<TBWSimpleRstThr>(BWServer(), localPath, *stored, platform::Utf8ToWide(pluginName));
  while (!restore->WaitForEnd(std::chrono::milliseconds(50))) {
  }
}

int CountOnly(TCmdRuntime& runtime, TLibraries& libraries) {
  auto job = MakeThread<TBWBackupThread>(BWServer(), libraries, true, TBWThread::TOnDone());
  runtime.WaitFor([&] { return job->Ended(); });
  const TJobProgress progress = job->Progress();
  const size_t pending = job->PendingFileCount();
  std::printf("%zu %s (%s) to back up\n", pending, pending == 1 ? "file" : "files",
              HumanSize(progress.BytesTotal - progress.BytesDone).c_str());
  return kExitOk;
}

}  // namespace

int CmdBackup(TCmdRuntime& runtime) {
  PrepareForJob(runtime);
  TLibraries libraries(false);
  ScanSelection(runtime, libraries);
  if (runtime.Options().Count) return CountOnly(runtime, libraries);

  TCmdBackupHost host;
  TBackupProgressPrinter printer(runtime);
  TBackupOptions options;
  options.Host = &host;
  options.Observer = &printer;
  options.RestorePluginFile = RestorePluginFile;
  auto job = MakeThread<TBWBackupThread>(BWServer(), libraries, false, TBWThread::TOnDone(), options);
  host.SetJob(job.get());
  bool interrupted = false;
  runtime.WaitForWorker(*job, [&] {
    interrupted = true;
    job->AbandonJob();
  });
  // Let the job's last window-thread steps run before the summary.
  job->WaitForEnd(std::chrono::seconds(30));
  printer.Clear();

  const TJobProgress progress = job->Progress();
  const auto errors = job->Errors();
  for (const auto& [serverPath, message] : errors) {
    std::fprintf(stderr, "bwcmd: %s: %s\n", platform::WideToUtf8(FromServerPath(serverPath).LocalPath).c_str(),
                 OneLine(message).c_str());
  }
  const bool stopped = interrupted || host.CancelledByService();
  if (!stopped && errors.empty() && job->ErrorText().empty()) {
    std::printf("Backup done: %d uploaded, %d records updated, %d unchanged, 0 failed; %s confirmed on the service\n",
                progress.Uploaded, progress.Updated, progress.Unchanged, HumanSize(progress.BytesDone).c_str());
  } else {
    std::printf("Backup %s: %d of %d files confirmed on the service (%s), %zu failed\n",
                stopped ? "stopped" : "ended", progress.FilesDone, progress.FilesTotal,
                HumanSize(progress.BytesDone).c_str(), errors.size());
  }
  if (interrupted) return kExitInterrupted;
  const std::string failure = OneLine(job->ErrorText());
  if (!failure.empty()) throw TCmdFailure("backup failed: " + failure);
  if (host.CancelledByService()) {
    const WideString lastStatus = job->LastStatus();
    const std::string status = platform::WideToUtf8(lastStatus);
    const std::string message = OneLine(lastStatus == bwwire::kLimitReached ? ServerText(srvtext::kLimitReached)
                                                                           : BWServer().ApiMsg().Text);
    throw TCmdFailure("the service stopped the backup" + (status.empty() ? "" : " (" + status + ")") +
                      (message.empty() ? "" : ": " + message));
  }
  return errors.empty() ? kExitOk : kExitFileErrors;
}
