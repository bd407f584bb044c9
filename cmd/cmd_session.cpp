#include "cmd/cmd_session.h"

#include <vector>

#include "cmd/cmd_runtime.h"
#include "core/threads.h"
#include "selection/contents_thread.h"
#include "selection/libraries.h"
#include "selection/scanner.h"
#include "server/api_threads.h"
#include "server/bw_server.h"
#include "server/login_threads.h"

namespace {

std::string CallMessage(const TBWServerAPIThread& call) {
  const std::string message = OneLine(call.ErrorText());
  if (!message.empty()) return message;
  return OneLine(ServerText(srvtext::kBackupSetCommon));
}

}  // namespace

TLoginOutcome RunLogin(TCmdRuntime& runtime, const WideString& login, const WideString& password,
                       bool signUp, bool newsletter) {
  // Remember: later runs (and the desktop program) log in with the stored credentials. No
  // failure prompt is installed, so a failed login only reports.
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

bool EnsureBackupSet(TCmdRuntime& runtime, const std::string& useSet, bool createNew) {
  TBWServer& session = BWServer();
  std::string setId = useSet;
  bool useExisting = !useSet.empty();
  bool create = createNew;
  for (;;) {
    auto call = session.RequestBackupSets(setId, create, useExisting, false, false);
    if (!call) throw TCmdFailure("cannot build the backup-set request");
    runtime.WaitForCall(*call);
    const WideString status = call->Status();
    if (status == bwwire::kOK) break;
    if (status != bwwire::kMultiple) {
      throw TCmdFailure(CallMessage(*call));
    }
    // Several sets and none marked as this computer's: take the one made here, else ask.
    const std::string mine = session.ChooseBackupSet();
    if (!mine.empty()) {
      session.SetBackupSet(mine);
      break;
    }
    const std::vector<TBWBackupSet> sets = session.BackupSets();
    std::vector<std::string> choices;
    for (const TBWBackupSet& set : sets) choices.push_back(set.Id + "  " + OneLine(session.BackupSetInfoText(set)));
    choices.push_back("start a new backup set for this computer");
    const int choice =
        runtime.Interactive()
            ? runtime.Presenter().Choose("This account has several backup sets. Which one does this computer use?", choices)
            : 0;
    if (choice <= 0) {
      std::string ids;
      for (const TBWBackupSet& set : sets) ids += (ids.empty() ? "" : ", ") + set.Id;
      throw TCmdFailure("this account has several backup sets (" + ids +
                        "); choose one with 'bwcmd sets --use ID' or start one with 'bwcmd sets --new'");
    }
    if (static_cast<size_t>(choice) == choices.size()) {
      create = true;
      useExisting = false;
      setId.clear();
    } else {
      setId = sets[static_cast<size_t>(choice) - 1].Id;
      useExisting = true;
      create = false;
    }
  }
  if (!session.IsReady()) throw TCmdFailure(OneLine(ServerText(srvtext::kBackupSetCommon)));
  return !session.IsEmptyBackupSet(session.CurrentSetId());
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
