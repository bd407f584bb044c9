/*
 * Supplies the default job host for runs with no window, and turns job progress into whole
 * percents for the tray. DefaultJobHost hands out one process-wide TJobHost whose questions
 * decline or skip, and whose notices are posted to the tray. TTrayProgressNotice forwards a
 * backup's percent only when it changes.
 */
#include "core/job_contract.h"

#include <algorithm>

#include "core/ipc_names.h"
#include "core/message_box.h"
#include "core/named_objects.h"
#include "core/translate.h"

bool TJobHost::AskRetry(const WideString& text) {
  // A box the silent-run policy keeps hidden answers no OK: a silent run never retries here.
  return ShowMessageBox(Translate("Warning", u"Warning!"), text, Translate("Retry", u"Retry"), 1,
                        nullptr, std::string(), Translate("Cancel", u"Cancel")) == 1;
}

int TJobHost::AskConflict(const TRestoreConflict&) { return restore_answer::kSkip; }

// 0 is returned and the drive text is left as given.
int TJobHost::AskMissingDrive(WideString&, const std::vector<WideString>&, int64_t) { return 0; }

bool TJobHost::CancelJob(TJobKind) { return false; }

void TJobHost::JobNotice(const std::string& trayMessage) { PostToTray(trayMessage); }

TJobHost& DefaultJobHost() {
  static TJobHost host;
  return host;
}

int PercentDone(const TJobProgress& progress) {
  // A zero or negative total, or no work done yet, gives 0.
  if (progress.WorkTotal <= 0 || progress.WorkDone <= 0) return 0;
  if (progress.WorkDone >= progress.WorkTotal) return 100;
  // 100 only once everything is done, however the division rounds.
  const double share = static_cast<double>(progress.WorkDone) / static_cast<double>(progress.WorkTotal);
  // 199 of 200 is 99.5, which truncates to 99.
  return std::min(99, static_cast<int>(100.0 * share));
}

void TTrayProgressNotice::Report(const TJobProgress& progress) {
  // Progress of any job other than a backup is ignored.
  if (progress.Kind != TJobKind::Backup) return;
  const int percent = PercentDone(progress);
  // An unchanged percent is not posted again, so the tray gets one message per whole-percent step.
  if (percent == last_) return;
  last_ = percent;
  PostToTray(kMsgBackupProgress, static_cast<uint32_t>(percent));
}
