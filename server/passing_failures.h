#pragma once
// Which failed calls to the service may well succeed when tried again in a moment, and how a
// run with nobody to ask (a scheduled backup, bwcmd without a terminal) tries them again
// instead of putting a Retry/Cancel question to nobody: a bounded number of tries with growing
// pauses, each written to the diagnostic log, then the step gives up as it would have at once.
//
// The login, the backup-set and contents workers and the backup job all follow this one rule,
// so what passes for one passes for all.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/text.h"

// A failure that may pass: no connection or a time-out ("NOINET"; "ERROR" without an HTTP
// status), the service (or a proxy before it) overloaded or failing for a while (HTTP 5xx, 408,
// 429), or the service saying it is down for the moment ("TemporarilyDown"). A word of the
// service about the account (a wrong password, a blocked or full account), a proxy that wants
// credentials (407) or any other answer is not tried again.
bool IsPassingFailure(const WideString& status, int32_t httpStatus);

// How often, and after which pauses, a failure that may pass is tried again: up to `Attempts`
// more times, the first after `FirstPauseMs`, each later one after twice the pause before (at
// most `MaxPauseMs`). Attempts 0 keeps the single try of a run with somebody to ask.
struct TRetryPolicy {
  int Attempts = 0;
  int64_t FirstPauseMs = 10000;
  int64_t MaxPauseMs = 300000;
};

// The tries an unattended run gives a failed call unless told otherwise (bwcmd --retries).
inline constexpr int kUnattendedRetries = 3;

// The policy of this process, set by the front end at start: bwcmd from its options, BW for a
// run that nobody watches. Until then no failure is tried again without a question.
void SetUnattendedRetryPolicy(const TRetryPolicy& policy);
TRetryPolicy UnattendedRetryPolicy();

// "<what> failed (<status>[, HTTP <code>])": how the log names a failed call.
std::string FailedCallText(const std::string& what, const WideString& status, int32_t httpStatus);

// One series of tries of a step (a call, or the processing of a file) under a policy.
class TPassingFailureRetry {
 public:
  explicit TPassingFailureRetry(TRetryPolicy policy = UnattendedRetryPolicy());

  // After a failed try of `what` ("BeginBackupJob", "upload of <path>"): whether it is tried
  // again, which it is when the failure may pass and the policy has a try left. The try is
  // then used up, a line saying what failed and after which pause it is tried again goes to
  // the log, and PauseMs() is that pause.
  bool Due(const std::string& what, const WideString& status, int32_t httpStatus);
  int64_t PauseMs() const { return pause_ms_; }
  // Due, then the pause, waited in short steps; false when no try is due or `stop` said so
  // during the pause.
  bool WaitForNextTry(const std::string& what, const WideString& status, int32_t httpStatus,
                      const std::function<bool()>& stop);
  // The step succeeded (or got further): a later failure starts a new series.
  void Reset();

  const TRetryPolicy& Policy() const { return policy_; }

 private:
  TRetryPolicy policy_;
  int used_ = 0;
  int64_t pause_ms_ = 0;
};

// Waits `ms` in steps of at most 20 ms; false as soon as `stop` (may be empty) says so.
bool WaitUnlessStopped(int64_t ms, const std::function<bool()>& stop);
