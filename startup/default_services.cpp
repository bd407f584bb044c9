// The services the engine can give the start-up today.

#include <chrono>

#include "backup/backup_common.h"
#include "backup/backup_thread.h"
#include "core/dispatcher.h"
#include "core/log.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "core/threads.h"
#include "selection/contents_thread.h"
#include "selection/libraries.h"
#include "selection/scanner.h"
#include "server/api_threads.h"
#include "server/bw_server.h"
#include "server/login_threads.h"
#include "startup/startup_host.h"

namespace {

constexpr std::chrono::milliseconds kPollStep{50};

// Pumps or sleeps in 50 ms steps until the worker has ended, with no time limit.
template <class T>
void WaitForWorker(T& worker) {
  while (!worker.Ended()) PumpOrSleep(kPollStep);
}

// True only when both a login and a password are stored; each silent login here is skipped
// otherwise.
bool StoredCredentials() {
  TBWServer& session = BWServer();
  return !session.Login().empty() && !session.Password().empty();
}

// The silent login, the backup set of this computer and its stored contents: what a counting
// pass needs before it can compare. Never asks: a choice between several sets counts as no set.
bool PrepareSilently() {
  TBWServer& session = BWServer();
  // An existing session is reused, and a login is run from the stored credentials only without
  // one.
  if (!session.HasSession()) {
    if (!StoredCredentials()) return false;
    auto login = MakeThread<TLoginThread>(session, true, true, false, false, WideString(), WideString(),
                                          TBWThread::TOnDone());
    WaitForWorker(*login);
    if (!login->Success()) return false;
  }
  auto sets = session.RequestBackupSets(std::string(), false, false, false, true);
  if (!sets) return false;
  WaitForCall(*sets);
  if (sets->Status() != bwwire::kOK) {
    // Any status other than OK or Multiple fails. With several sets, ChooseBackupSet decides, and
    // an empty choice counts as none.
    if (sets->Status() != bwwire::kMultiple) return false;
    const std::string mine = session.ChooseBackupSet();
    if (mine.empty()) return false;
    session.SetBackupSet(mine);
  }
  if (!session.IsReady()) return false;
  auto contents = MakeThread<TGetBackupContentThread>(session, TBWThread::TOnDone());
  WaitForWorker(*contents);
  return contents->Result();
}

}  // namespace

void TStartupServices::RunAuthHitLogin() {
  std::string logged;
  // Runs only when the current user's logged value reads exactly "1".
  if (!ReadText(THive::CurrentUser, kAppKey, regname::kUserLogged, logged) || logged != "1") return;
  if (!StoredCredentials()) return;
  auto login = MakeThread<TLoginThread>(BWServer(), true, true, false, false, WideString(), WideString(),
                                        TBWThread::TOnDone());
  // The login's success is not read; the routine only waits for the worker to end.
  WaitForWorker(*login);
}

size_t TStartupServices::CountPendingItems() {
  try {
    // Any failure, thrown or returned, reports zero pending items.
    if (!PrepareSilently()) return 0;
    TLibraries libraries(false);
    libraries.LoadDefinitions();
    auto scan = libraries.StartScan(kScanSizes, false, TBWThread::TOnDone());
    if (!scan) return 0;
    WaitForWorker(*scan);
    // The backup thread runs over the libraries only after their scan has ended, and its pending
    // file count is the result.
    auto job = MakeThread<TBWBackupThread>(BWServer(), libraries, true, TBWThread::TOnDone());
    WaitForWorker(*job);
    return job->PendingFileCount();
  } catch (...) {
    LogCaught("counting pass");
    return 0;
  }
}

bool TStartupServices::SelectionIsEmpty() {
  try {
    TLibraries libraries(false);
    libraries.LoadDefinitions();
    auto scan = libraries.StartScan(kScanSizes, false, TBWThread::TOnDone());
    // Without a scan, the selection is reported as not empty, the same answer as in the catch
    // below.
    if (!scan) return false;
    WaitForWorker(*scan);
    return libraries.SelectedCount() == 0;
  } catch (...) {
    LogCaught("selection check");
    // Unknown: let the main window decide.
    return false;
  }
}
