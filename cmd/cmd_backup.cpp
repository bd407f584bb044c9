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
#include "selection/libraries.h"
#include "selection/path_macros.h"
#include "server/bw_server.h"

namespace {

// The main window as the backup job sees it from bwcmd: always "visible" (the job runs at
// normal priority and never ends the program itself), and a cancel the service asks for
// ("LimitReached", a refused "NoSlot") abandons the job, which bwcmd then reports.
class TCmdBackupHost : public TBackupHost {
 public:
  void SetJob(TBWBackupThread* job) { job_ = job; }
  bool CancelledByService() const { return cancelled_; }

  bool MainWindowHiddenOrMinimised() override { return false; }
  bool MainWindowHidden() override { return false; }
  bool CancelBackupJob() override {
    if (!job_) return false;
    cancelled_ = true;
    job_->AbandonJob();
    return true;
  }
  void EndProgram() override {}

 private:
  TBWBackupThread* job_ = nullptr;
  bool cancelled_ = false;
};

// Installs the host for the lifetime of the object.
class TScopedBackupHost {
 public:
  explicit TScopedBackupHost(TBackupHost* host) : previous_(BackupHost()) { SetBackupHost(host); }
  ~TScopedBackupHost() { SetBackupHost(previous_); }
  TScopedBackupHost(const TScopedBackupHost&) = delete;
  TScopedBackupHost& operator=(const TScopedBackupHost&) = delete;

 private:
  TBackupHost* previous_;
};

class TBackupProgressPrinter : public TBackupProgressObserver {
 public:
  TBackupProgressPrinter(TCmdRuntime& runtime) : line_(stdout, runtime.StdoutIsTerminal()) {}
  void BackupProgress(const TBackupProgress& progress) override {
    TProgressSnapshot snapshot;
    snapshot.FilesDone = progress.FilesConfirmed;
    snapshot.FilesTotal = progress.FilesConfirmed + progress.FilesPending;
    snapshot.BytesDone = progress.BytesConfirmed;
    snapshot.BytesTotal = progress.BytesConfirmed + progress.BytesPending;
    // The job's work units move with every block sent, so rate and time left follow them.
    snapshot.WorkDone = progress.Done;
    snapshot.WorkTotal = progress.Total;
    snapshot.Phase = progress.Preparing ? "preparing" : "";
    snapshot.Current = platform::WideToUtf8(progress.StatusText);
    line_.Update(snapshot);
  }
  void Clear() { line_.Clear(); }

 private:
  TProgressLine line_;
};

int CountOnly(TCmdRuntime& runtime, TLibraries& libraries) {
  auto job = MakeThread<TBWBackupThread>(BWServer(), libraries, true, TBWThread::TOnDone(), nullptr);
  runtime.WaitFor([&] { return job->Ended(); });
  const TBackupProgress progress = job->Progress();
  const size_t pending = job->PendingFileCount();
  std::printf("%zu %s (%s) to back up\n", pending, pending == 1 ? "file" : "files",
              HumanSize(progress.BytesPending).c_str());
  return kExitOk;
}

size_t CountLines(const std::vector<std::string>& lines, const std::string& prefix) {
  size_t count = 0;
  for (const std::string& line : lines) {
    if (line.compare(0, prefix.size(), prefix) == 0) ++count;
  }
  return count;
}

}  // namespace

int CmdBackup(TCmdRuntime& runtime) {
  PrepareForJob(runtime);
  TLibraries libraries(false);
  ScanSelection(runtime, libraries);
  if (runtime.Options().Count) return CountOnly(runtime, libraries);

  TCmdBackupHost host;
  TScopedBackupHost installed(&host);
  TBackupProgressPrinter printer(runtime);
  auto job = MakeThread<TBWBackupThread>(BWServer(), libraries, false, TBWThread::TOnDone(), &printer);
  host.SetJob(job.get());
  bool interrupted = false;
  runtime.WaitFor([&] { return job->IsFinished(); },
                  [&] {
                    interrupted = true;
                    job->AbandonJob();
                  });
  // Let the job's last window-thread steps run before the summary.
  job->WaitForEnd(std::chrono::seconds(30));
  printer.Clear();

  const TBackupProgress progress = job->Progress();
  const std::vector<std::string> log = job->LogLines();
  const size_t uploaded = CountLines(log, "Upload: ");
  const size_t updated = CountLines(log, "Update: ");
  const auto errors = job->Errors();
  for (const auto& [serverPath, message] : errors) {
    std::fprintf(stderr, "bwcmd: %s: %s\n", platform::WideToUtf8(FromServerPath(serverPath).LocalPath).c_str(),
                 OneLine(message).c_str());
  }
  const bool stopped = interrupted || host.CancelledByService();
  if (!stopped && errors.empty() && job->ErrorText().empty()) {
    // Every file the job started on was finished, so the log tells what travelled.
    const int64_t unchanged =
        static_cast<int64_t>(progress.FilesConfirmed) - static_cast<int64_t>(uploaded + updated);
    std::printf("Backup done: %zu uploaded, %zu records updated, %lld unchanged, 0 failed; %s confirmed on the service\n",
                uploaded, updated, static_cast<long long>(unchanged < 0 ? 0 : unchanged),
                HumanSize(progress.BytesConfirmed).c_str());
  } else {
    std::printf("Backup %s: %d of %d files confirmed on the service (%s), %zu failed\n",
                stopped ? "stopped" : "ended", progress.FilesConfirmed,
                progress.FilesConfirmed + progress.FilesPending, HumanSize(progress.BytesConfirmed).c_str(),
                errors.size());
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
