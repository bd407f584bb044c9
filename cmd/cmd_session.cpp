#include "cmd/cmd_session.h"

#include <vector>

#include "cmd/cmd_runtime.h"
#include "core/strings.h"
#include "core/threads.h"
#include "selection/contents_thread.h"
#include "selection/libraries.h"
#include "selection/scanner.h"
#include "server/api_threads.h"
#include "server/backup_set_thread.h"
#include "server/bw_server.h"
#include "server/login_threads.h"

TLoginOutcome RunLogin(TCmdRuntime& runtime, const WideString& login, const WideString& password,
                       bool signUp, bool newsletter) {
  // Remember: later runs (and the desktop program) log in with the stored credentials. No
  // failure prompt is installed, so a failed login only reports. The worker itself rides out
  // a service failing for a moment, as the runtime's retry options say.
  auto worker = MakeThread<TLoginThread>(BWServer(), true, false, newsletter, signUp, password, login,
                                         TBWThread::TOnDone());
  runtime.WaitForWorker(*worker);
  TLoginOutcome outcome;
  outcome.Success = worker->Success();
  outcome.Status = worker->Status();
  outcome.Message = OneLine(worker->ErrorText());
  if (!outcome.Success && outcome.Message.empty()) {
    outcome.Message = OneLine(ServerText(signUp ? srvtext::kSignUpCommon : srvtext::kAuthCommon));
  }
  return outcome;
}

void EnsureSession(TCmdRuntime& runtime) {
  TBWServer& session = BWServer();
  if (session.HasSession()) return;
  if (session.Login().empty() || session.Password().empty()) {
    throw TCmdFailure("not logged in: run 'bwcmd login' (or 'bwcmd signup') first");
  }
  const TLoginOutcome outcome = RunLogin(runtime, WideString(), WideString(), false, false);
  if (!outcome.Success) throw TCmdFailure("login as " + session.Login() + " failed: " + outcome.Message);
}

namespace {

// The terminal's answer to "which set does this computer use?", asked by the backup-set worker
// when the account has several sets and none is this computer's.
class TTerminalSetChooser : public TBackupSetChooser {
 public:
  explicit TTerminalSetChooser(TCmdRuntime& runtime) : runtime_(runtime) { SetBackupSetChooser(this); }
  ~TTerminalSetChooser() override { SetBackupSetChooser(nullptr); }
  TTerminalSetChooser(const TTerminalSetChooser&) = delete;
  TTerminalSetChooser& operator=(const TTerminalSetChooser&) = delete;

  bool Asked() const { return asked_; }
  const std::vector<TBWBackupSet>& Offered() const { return offered_; }

  int ChooseSet(TBWServer& session, int mode) override {
    asked_ = true;
    offered_ = session.BackupSets();
    if (!runtime_.Interactive()) return kSetSelectionFailed;
    std::vector<std::string> choices;
    for (const TBWBackupSet& set : offered_) choices.push_back(set.Id + "  " + OneLine(session.BackupSetInfoText(set)));
    if (mode != kSetDialogChoose) choices.push_back("start a new backup set for this computer");
    const int choice =
        runtime_.Presenter().Choose("This account has several backup sets. Which one does this computer use?", choices);
    if (choice <= 0) return kSetSelectionFailed;
    const auto stop = [] { return TCmdRuntime::Interrupted(); };
    if (static_cast<size_t>(choice) > offered_.size()) {
      return RunBackupSetSelection(session, false, true, stop) != kSetSelectionFailed ? kSetSelectionEmpty
                                                                                      : kSetSelectionFailed;
    }
    session.SetBackupSet(offered_[static_cast<size_t>(choice) - 1].Id);
    if (mode == kSetDialogChoose) return kSetSelectionHoldsFiles;
    return RunBackupSetSelection(session, true, false, stop);
  }

 private:
  TCmdRuntime& runtime_;
  bool asked_ = false;
  std::vector<TBWBackupSet> offered_;
};

}  // namespace

bool EnsureBackupSet(TCmdRuntime& runtime, const std::string& useSet, bool createNew) {
  TBWServer& session = BWServer();
  // Continuing a named set is the set dialog's "use one of my previously saved sets": the set
  // becomes current, then the service hears that this computer continues it.
  if (!useSet.empty()) session.SetBackupSet(useSet);
  TTerminalSetChooser chooser(runtime);
  auto worker = MakeThread<TGetBackupSetThread>(session, kSetDialogAuto, !useSet.empty(), createNew,
                                                false, TBWThread::TOnDone());
  runtime.WaitForWorker(*worker);
  const int result = worker->Result();
  if (result == kSetSelectionFailed) {
    if (chooser.Asked() && !runtime.Interactive()) {
      std::string ids;
      for (const TBWBackupSet& set : chooser.Offered()) ids += (ids.empty() ? "" : ", ") + set.Id;
      throw TCmdFailure("this account has several backup sets (" + ids +
                        "); choose one with 'bwcmd sets --use ID' or start one with 'bwcmd sets --new'");
    }
    const std::string message = OneLine(worker->ErrorText());
    if (!message.empty()) throw TCmdFailure(message);
    throw TCmdFailure(chooser.Asked() ? "no backup set chosen" : OneLine(ServerText(srvtext::kBackupSetCommon)));
  }
  if (!session.IsReady()) throw TCmdFailure(OneLine(ServerText(srvtext::kBackupSetCommon)));
  return result == kSetSelectionHoldsFiles;
}

void EnsureContents(TCmdRuntime& runtime) {
  // The cache first, then the service; a failing listing call asks whether to retry (declined
  // without a terminal).
  auto worker = MakeThread<TGetBackupContentThread>(BWServer(), TBWThread::TOnDone());
  runtime.WaitForWorker(*worker);
  if (!worker->Result()) {
    const std::string message = OneLine(worker->ErrorText());
    throw TCmdFailure("cannot load the stored contents" + (message.empty() ? std::string() : ": " + message));
  }
}

void PrepareForJob(TCmdRuntime& runtime) {
  EnsureSession(runtime);
  EnsureBackupSet(runtime);
  EnsureContents(runtime);
}

void ScanSelection(TCmdRuntime& runtime, TLibraries& libraries) {
  libraries.LoadDefinitions();
  auto scan = libraries.StartScan(kScanSizes, false, TBWThread::TOnDone());
  if (!scan) throw TCmdFailure("cannot start the scan of the libraries");
  runtime.WaitForWorker(*scan);
}
