#include "selection/contents_thread.h"

#include <chrono>

#include "core/dispatcher.h"
#include "core/log.h"
#include "server/api_threads.h"
#include "server/bw_server.h"
#include "server/passing_failures.h"

namespace {

constexpr std::chrono::milliseconds kModalPollStep{20};

bool SameWord(const WideString& a, const char16_t* b) { return a == WideString(b); }

}  // namespace

TGetBackupContentThread::TGetBackupContentThread(TBWServer& session, TOnDone onDone)
    : TBWThread(false, std::move(onDone)), session_(session) {}

void TGetBackupContentThread::Run() {
  if (!session_.ContentsLoaded()) session_.LoadCachedContents(false);
  if (session_.ContentsLoaded()) {
    result_ = true;
    return;
  }
  const WideString general = ServerText(srvtext::kBackupSetCommon);
  // With nobody to ask, a failure that may pass is tried again after a pause before the
  // question, which such a run could only decline.
  TPassingFailureRetry retry;
  result_ = RunStepLoop(
      [this, &general, &retry](WideString& error) {
        for (;;) {
          WideString status;
          int32_t httpStatus = 0;
          error.clear();
          try {
            auto call = session_.RequestBackupContents(std::string(), WideString(), false, LowPriority());
            if (!call) {
              error = general;
              return TStepResult::Failed;
            }
            WaitForCall(*call, [this] { return Terminated(); });
            error = call->ErrorText();
            status = call->Status();
            httpStatus = call->HttpStatus();
          } catch (...) {
            BW_LOG_CAUGHT();
            if (error.empty()) error = general;
          }
          if (SameWord(status, bwwire::kOK)) return TStepResult::Success;
          // Being told to stop is no failure to ask about: the owner is going away.
          if (SameWord(status, bwwire::kLimitReached) || Terminated()) {
            return TStepResult::EndWithoutQuestion;
          }
          if (!retry.WaitForNextTry("GetBackupContents", status, httpStatus,
                                    [this] { return Terminated(); })) {
            return Terminated() ? TStepResult::EndWithoutQuestion : TStepResult::Failed;
          }
        }
      },
      general);
}

TContentsLoadResult LoadContentsModal(TBWServer& session) {
  auto thread = MakeThread<TGetBackupContentThread>(session, TBWThread::TOnDone());
  while (!thread->IsFinished() && !thread->Terminated()) PumpOrSleep(kModalPollStep);
  // The thread ends with a window-thread step (its completion): keep pumping while it does.
  thread->WaitForEnd(std::chrono::hours(24));
  TContentsLoadResult result;
  result.Success = thread->Result();
  result.ErrorText = thread->ErrorText();
  return result;
}
