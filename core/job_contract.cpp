#include "core/job_contract.h"

#include "core/message_box.h"
#include "core/named_objects.h"
#include "core/translate.h"

bool TJobHost::AskRetry(const WideString& text) {
  // A box the silent-run policy keeps hidden answers no OK: a silent run never retries here.
  return ShowMessageBox(Translate("Warning", u"Warning!"), text, Translate("Retry", u"Retry"), 1,
                        nullptr, std::string(), Translate("Cancel", u"Cancel")) == 1;
}

int TJobHost::AskConflict(const TRestoreConflict&) { return restore_answer::kSkip; }

int TJobHost::AskMissingDrive(WideString&, const std::vector<WideString>&, int64_t) { return 0; }

bool TJobHost::CancelJob(TJobKind) { return false; }

void TJobHost::JobNotice(const std::string& trayMessage) { PostToTray(trayMessage); }

TJobHost& DefaultJobHost() {
  static TJobHost host;
  return host;
}
