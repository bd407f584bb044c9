#include "server/backup_set_thread.h"

#include <chrono>
#include <mutex>
#include <utility>

#include "core/dispatcher.h"
#include "core/message_box.h"
#include "server/api_threads.h"
#include "server/bw_server.h"
#include "server/passing_failures.h"
#include "server/session_util.h"

namespace {

constexpr auto kPollStep = std::chrono::milliseconds(50);

std::mutex g_chooser_lock;
TBackupSetChooser* g_chooser = nullptr;

TBackupSetChooser* Chooser() {
  std::lock_guard<std::mutex> hold(g_chooser_lock);
  return g_chooser;
}

}  // namespace

void SetBackupSetChooser(TBackupSetChooser* chooser) {
  std::lock_guard<std::mutex> hold(g_chooser_lock);
  g_chooser = chooser;
}

int ChooseBackupSetDialog(TBWServer& session, int mode) {
  if (IsSilentRun()) return kSetSelectionFailed;
  TBackupSetChooser* chooser = Chooser();
  if (!chooser) return kSetSelectionFailed;
  try {
    return chooser->ChooseSet(session, mode);
  } catch (...) {
    return kSetSelectionFailed;
  }
}

TGetBackupSetThread::TGetBackupSetThread(TBWServer& session, int dialogMode, bool useExisting,
                                         bool createNew, bool lowPriority, TOnDone onDone)
    : TBWThread(lowPriority, std::move(onDone)),
      session_(session),
      dialog_mode_(dialogMode),
      use_existing_(useExisting),
      create_new_(createNew) {}

int TGetBackupSetThread::ResultForCurrentSet() const {
  return session_.IsEmptyBackupSet(session_.CurrentSetId()) ? kSetSelectionEmpty
                                                            : kSetSelectionHoldsFiles;
}

void TGetBackupSetThread::Run() {
  while (!Terminated()) {
    if (Round()) break;
  }
}

bool TGetBackupSetThread::Round() {
  const bool unknownMachine = dialog_mode_ != kSetDialogAuto;
  WideString status = bwwire::kError;
  int32_t httpStatus = 0;
  WideString callError;
  try {
    // The list is read afresh: a set deleted on the service since the last answer must not be
    // offered or taken. The list belongs to the window thread.
    RunOnMainThread([this] { session_.ClearBackupSets(); });
    auto call = session_.RequestBackupSets(std::string(), create_new_, use_existing_,
                                           unknownMachine, LowPriority());
    if (call) {
      if (!WaitForCall(*call, [this] { return Terminated(); })) return true;
      status = call->Status();
      httpStatus = call->HttpStatus();
      callError = call->ErrorText();
    }
  } catch (...) {
    if (ErrorText().empty()) SetErrorText(ServerText(srvtext::kBackupSetCommon));
  }
  SyncReportAccountState();

  if (srvutil::EqualsNoCase(status, bwwire::kOK)) {
    result_ = ResultForCurrentSet();
    return true;
  }
  if (srvutil::EqualsNoCase(status, bwwire::kMultiple) && !use_existing_ && !create_new_) {
    const std::string mine = session_.ChooseBackupSet();
    if (mine.empty() || dialog_mode_ != kSetDialogAuto) {
      SetStopRequested(false);
      int answer = kSetSelectionFailed;
      try {
        RunOnMainThread([this, &answer] { answer = ChooseBackupSetDialog(session_, dialog_mode_); });
      } catch (...) {
        answer = kSetSelectionFailed;
      }
      result_ = answer;
      // The user's answer (or a silent run, which cannot answer) is final: asking the service
      // again would only bring the same list back.
      return true;
    }
    RunOnMainThread([this, &mine] { session_.SetBackupSet(mine); });
    result_ = ResultForCurrentSet();
    return true;
  }
  if (srvutil::EqualsNoCase(status, bwwire::kLimitReached)) return true;
  // With nobody to ask, a failure that may pass is tried again after a pause rather than put
  // to nobody as a question (which would end the run).
  if (retry_.WaitForNextTry("GetBackupSet", status, httpStatus, [this] { return Terminated(); })) {
    return false;
  }
  if (Terminated()) return true;

  SetStopRequested(false);
  if (!callError.empty()) {
    SetErrorText(callError);
  } else if (ErrorText().empty()) {
    SetErrorText(ServerText(srvtext::kBackupSetCommon));
  }
  SyncAskRetry();
  return StopRequested();
}

int RunBackupSetSelection(TBWServer& session, bool useExisting, bool createNew,
                          const std::function<bool()>& stop) {
  auto worker = MakeThread<TGetBackupSetThread>(session, kSetDialogAuto, useExisting, createNew,
                                                false, TBWThread::TOnDone());
  while (!worker->IsFinished()) {
    if (stop && stop()) return kSetSelectionFailed;  // the pointer stops and frees the worker
    PumpOrSleep(kPollStep);
  }
  return worker->Result();
}
