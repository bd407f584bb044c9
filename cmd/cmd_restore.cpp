// restore [--to DIR] [--structure|--flat] [--conflict RULE] [PATH...]: stored files back to
// disk, with the restore options given for this run only (the stored options stay as they are).

#include <cstdio>
#include <string>

#include "backup/simple_backup_thread.h"
#include "cmd/cmd_runtime.h"
#include "cmd/cmd_session.h"
#include "cmd/commands.h"
#include "cmd/progress_line.h"
#include "core/files.h"
#include "restore/restore_options.h"
#include "restore/restore_thread.h"
#include "selection/libraries.h"
#include "selection/server_libraries.h"
#include "server/bw_server.h"

namespace {

std::string Utf8(const WideString& text) { return platform::WideToUtf8(text); }

// The restore's questions on the terminal. Without a terminal nobody can answer: a conflict
// under the "ask" rule stops the restore (the dialog's cancel), a missing root is skipped.
class TCmdRestoreHost : public TJobHost {
 public:
  explicit TCmdRestoreHost(TCmdRuntime& runtime) : runtime_(runtime) {}
  bool StoppedAtConflict() const { return stopped_at_conflict_; }

  // The progress line is cleared first, so the question does not run into it. Choices 1 to 6 map
  // to kAnswers[choice - 1]; for example, 3 ("skip this file") gives kSkip. Every other return,
  // "stop the restore" (7) included, becomes kCancel and marks the restore as stopped at a
  // conflict.
  int AskConflict(const TRestoreConflict& q) override {
    if (before_question_) before_question_();
    const std::string question = "There is already a file with the same name in this location:\n  " +
                                 Utf8(q.ExistingPath) + " (" + HumanSize(q.ExistingSize) + ", modified " +
                                 ShortStamp(q.ExistingDate) + ")\nThe stored file: " + HumanSize(q.RestoredSize) +
                                 ", modified " + ShortStamp(q.RestoredDate) + ".";
    // The order must match the first six option texts passed to Choose.
    static const int kAnswers[] = {restore_answer::kReplace,  restore_answer::kReplaceAll,
                                   restore_answer::kSkip,     restore_answer::kSkipAll,
                                   restore_answer::kKeepBoth, restore_answer::kKeepBothAll};
    const std::string rename = "keep both: restore as " + Utf8(q.NewName);
    const int choice = runtime_.Presenter().Choose(
        question, {"replace it", "replace it, and every later one", "skip this file",
                   "skip this and every later one", rename, rename + ", and keep both for every later one",
                   "stop the restore"});
    if (choice >= 1 && choice <= 6) return kAnswers[choice - 1];
    stopped_at_conflict_ = true;
    return restore_answer::kCancel;
  }

  // path is in and out: on kDriveOk the job uses the folder written into it. Without a terminal,
  // on end of input, on an empty answer, or on a folder that does not exist, the files under the
  // root are skipped.
  int AskMissingDrive(WideString& path, const std::vector<WideString>& files, int64_t totalSize) override {
    if (before_question_) before_question_();
    std::fprintf(stderr, "The original location %s of %zu stored files (%s) does not exist on this computer.\n",
                 Utf8(path).c_str(), files.size(), HumanSize(totalSize).c_str());
    std::string folder;
    if (!runtime_.Interactive() ||
        !ReadLineFromTerminal("Restore them into which existing folder? (empty: skip them) ", folder) ||
        folder.empty()) {
      std::fprintf(stderr, "Skipping the files of %s.\n", Utf8(path).c_str());
      return restore_answer::kDriveSkip;
    }
    // A relative answer is made absolute before the existence check, so the job always receives an
    // absolute folder.
    const std::string absolute = AbsolutePath(folder);
    if (!FolderExists(absolute)) {
      std::fprintf(stderr, "%s is not an existing folder; skipping.\n", absolute.c_str());
      return restore_answer::kDriveSkip;
    }
    path = platform::Utf8ToWide(absolute);
    return restore_answer::kDriveOk;
  }

  // CmdRestore sets this to clear the progress line before each question.
  void SetBeforeQuestion(std::function<void()> call) { before_question_ = std::move(call); }

 private:
  TCmdRuntime& runtime_;
  bool stopped_at_conflict_ = false;
  std::function<void()> before_question_;
};

// A plug-in's own file, stored again after its restore; runs on the job's thread while the
// main thread drains the dispatcher.
void BackUpFileAgain(const std::string& libraryId, const WideString& path) {
  // Polls every 50 ms with no overall time limit; the calling job thread waits until that backup
  // has ended.
  auto backup = MakeThread<TBWSimpleBckThr>(BWServer(), libraryId, TBWThread::TOnDone(), path);
  while (!backup->WaitForEnd(std::chrono::milliseconds(50))) {
  }
}

// Shows work units in place of bytes (see the comment inside), and "paused" as its only phase.
class TRestoreProgressPrinter : public TJobObserver {
 public:
  explicit TRestoreProgressPrinter(TCmdRuntime& runtime) : line_(stdout, runtime.StdoutIsTerminal()) {}
  void JobProgress(const TJobProgress& progress) override {
    TProgressSnapshot snapshot;
    snapshot.FilesDone = progress.FilesDone;
    snapshot.FilesTotal = progress.FilesTotal;
    // Bytes as they arrive (plug-in units included), so the line moves during a large file.
    snapshot.BytesDone = progress.WorkDone;
    snapshot.BytesTotal = progress.WorkTotal;
    snapshot.Phase = progress.Paused ? "paused" : "";
    snapshot.Current = Utf8(progress.CurrentFile);
    line_.Update(snapshot);
  }
  void Clear() { line_.Clear(); }

 private:
  TProgressLine line_;
};

// Selects for restore every stored file, or those at or below the given paths; this run's
// choice only (the restore selection saved for the desktop program is not touched).
int64_t SelectForRestore(TServerLibraries& set, const std::vector<std::string>& prefixes) {
  // Every library's previous selection is cleared, so only this run's paths count. Without
  // prefixes, a library with items is selected whole. With prefixes, an item is added at the first
  // prefix that matches its UTF-8 path, and the library becomes Partly selected, or None when
  // nothing matched.
  for (int i = 0; i < set.Count(); ++i) {
    TLibrary& library = set.Item(i);
    library.SelectedPaths.clear();
    if (prefixes.empty()) {
      library.State = library.Items.Count() > 0 ? TSelectionState::All : TSelectionState::None;
    } else {
      for (const auto& [path, item] : library.Items.Items()) {
        const std::string local = Utf8(path);
        for (const std::string& prefix : prefixes) {
          if (PathIsAtOrBelow(local, prefix)) {
            library.SelectedPaths.insert(path);
            break;
          }
        }
      }
      library.State = library.SelectedPaths.empty() ? TSelectionState::None : TSelectionState::Partly;
    }
    // Recounting after the state change keeps SelectedCount, and so the caller's
    // nothing-to-restore check, in line with the new selection.
    library.Recount();
  }
  return set.SelectedCount();
}

}  // namespace

// Checks the destination first, then selects the files, runs the job with terminal questions and
// progress, and prints a summary before deciding the exit status.
int CmdRestore(TCmdRuntime& runtime) {
  const TCmdOptions& options = runtime.Options();
  TRestoreOverrides overrides;
  // The chosen conflict rule is narrowed to the uint8_t that the overrides hold.
  if (options.Conflict) overrides.Conflict = static_cast<uint8_t>(*options.Conflict);
  // Without --to, files go back to their original location and the layout option plays no part;
  // with --to, Flat selects the flat layout and anything else keeps the folder structure.
  if (options.To.empty()) {
    overrides.Dest = restore_dest::kOriginal;
  } else {
    const std::string folder = AbsolutePath(options.To);
    if (!FolderExists(folder)) {
      throw TCmdFailure("--to " + options.To + ": no such folder");
    }
    overrides.Dest = options.Layout == TRestoreLayout::Flat ? restore_dest::kFolderFlat
                                                             : restore_dest::kFolderWithStructure;
    overrides.DestPath = platform::Utf8ToWide(folder);
  }

  PrepareForJob(runtime);
  TServerLibraries* set = ServerLibrariesOf(BWServer());
  if (!set) throw TCmdFailure("the stored contents are not available");
  std::vector<std::string> prefixes;
  // Operands are made absolute, like --to, before being compared with the stored paths.
  for (const std::string& operand : options.Operands) prefixes.push_back(AbsolutePath(operand));
  if (SelectForRestore(*set, prefixes) == 0) {
    throw TCmdFailure(prefixes.empty() ? "the backup set holds no files" : "no stored file matches the given paths");
  }

  TCmdRestoreHost host(runtime);
  TRestoreProgressPrinter printer(runtime);
  // The lambda holds printer by reference; both live in this scope until the job has been waited
  // for.
  host.SetBeforeQuestion([&printer] { printer.Clear(); });
  TRestoreOptions restoreOptions;
  restoreOptions.Host = &host;
  restoreOptions.Observer = &printer;
  restoreOptions.Overrides = overrides;
  restoreOptions.BackUpFileAgain = BackUpFileAgain;
  auto job = MakeThread<TBWRestoreThread>(BWServer(), *set, TBWThread::TOnDone(), restoreOptions);
  bool interrupted = false;
  runtime.WaitForWorker(*job, [&] {
    interrupted = true;
    job->Cancel();
  });
  // Waits at most 30 seconds for the job's last steps; the summary follows either way.
  job->WaitForEnd(std::chrono::seconds(30));
  printer.Clear();

  const auto errors = job->Errors();
  for (const auto& [key, error] : errors) {
    std::fprintf(stderr, "bwcmd: %s: %s\n", Utf8(key).c_str(), OneLine(error.Message).c_str());
  }
  // Any of the three causes makes the outcome "stopped".
  const bool stopped = interrupted || host.StoppedAtConflict() || job->Cancelled();
  // The job could not run at all.
  const std::string failure = OneLine(job->ErrorText());
  // "stopped" takes precedence over "failed" in the wording, but a failure text still throws after
  // the summary unless the run was interrupted.
  const char* outcome = stopped ? "stopped" : failure.empty() ? "done" : "failed";
  const TJobProgress progress = job->Progress();
  std::printf("Restore %s: %d files (%s) processed: %d restored, %d unchanged, %d skipped, %d failed; %d downloads\n",
              outcome, progress.FilesDone, HumanSize(progress.BytesDone).c_str(),
              progress.Restored, progress.Unchanged, progress.Skipped, progress.Failed, progress.Downloads);
  // The exit status is checked in this order: interruption, failure of the whole job, a stop at a
  // conflict, and then per-file errors.
  if (interrupted) return kExitInterrupted;
  if (!failure.empty()) throw TCmdFailure("restore failed: " + failure);
  if (host.StoppedAtConflict()) {
    throw TCmdFailure(runtime.Interactive() ? "restore stopped at a conflict"
                                            : "restore stopped at a conflict: no terminal to ask on (use --conflict "
                                              "overwrite, rename or skip)");
  }
  return errors.empty() ? kExitOk : kExitFileErrors;
}
