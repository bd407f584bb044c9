/*
 * Holds the process's unattended retry policy under a lock and applies the retry rule.
 * IsPassingFailure classifies a failed call. A TPassingFailureRetry counts the tries of one series
 * and doubles its pause until Reset starts a new series. WaitForNextTry adds the interruptible
 * wait of WaitUnlessStopped.
 */
#include "server/passing_failures.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "server/bw_server.h"
#include "server/session_util.h"

namespace {

std::mutex g_policy_lock;
TRetryPolicy g_policy;

}  // namespace

// Examples: NOINET or TemporarilyDown passes whatever the HTTP status. "ERROR" with 0, 408, 429 or
// 503 passes, while "ERROR" with 401 or 407 does not. Status words are compared ignoring case.
bool IsPassingFailure(const WideString& status, int32_t httpStatus) {
  if (srvutil::EqualsNoCase(status, bwwire::kNoInet) ||
      srvutil::EqualsNoCase(status, bwwire::kTemporarilyDown)) {
    return true;
  }
  if (!srvutil::EqualsNoCase(status, bwwire::kError)) return false;
  return httpStatus == 0 || httpStatus == 408 || httpStatus == 429 ||
         (httpStatus >= 500 && httpStatus <= 599);
}

void SetUnattendedRetryPolicy(const TRetryPolicy& policy) {
  std::lock_guard<std::mutex> hold(g_policy_lock);
  g_policy = policy;
}

TRetryPolicy UnattendedRetryPolicy() {
  std::lock_guard<std::mutex> hold(g_policy_lock);
  return g_policy;
}

std::string FailedCallText(const std::string& what, const WideString& status, int32_t httpStatus) {
  return what + " failed (" + platform::WideToUtf8(status) +
         (httpStatus > 0 ? ", HTTP " + std::to_string(httpStatus) : std::string()) + ")";
}

TPassingFailureRetry::TPassingFailureRetry(TRetryPolicy policy) : policy_(policy) {}

bool TPassingFailureRetry::Due(const std::string& what, const WideString& status, int32_t httpStatus) {
  if (used_ >= policy_.Attempts || !IsPassingFailure(status, httpStatus)) return false;
  // With the defaults 10000 and 300000 the pauses run 10000, 20000, 40000 and so on, up to 300000
  // ms. Taking the larger of the two limits means a MaxPauseMs below FirstPauseMs keeps every
  // pause at FirstPauseMs.
  pause_ms_ = used_ == 0 ? policy_.FirstPauseMs
                         : std::min(pause_ms_ * 2, std::max(policy_.MaxPauseMs, policy_.FirstPauseMs));
  ++used_;
  // The operator reading the log of a night's run sees what failed, how, and what came of it.
  LogInfo(FailedCallText(what, status, httpStatus) + ", trying again in " + std::to_string(pause_ms_) +
          " ms (try " + std::to_string(used_) + " of " + std::to_string(policy_.Attempts) + ")");
  return true;
}

bool TPassingFailureRetry::WaitForNextTry(const std::string& what, const WideString& status,
                                          int32_t httpStatus, const std::function<bool()>& stop) {
  // When no try is due, nothing is waited.
  return Due(what, status, httpStatus) && WaitUnlessStopped(pause_ms_, stop);
}

void TPassingFailureRetry::Reset() {
  used_ = 0;
  pause_ms_ = 0;
}

bool WaitUnlessStopped(int64_t ms, const std::function<bool()>& stop) {
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    // The predicate is asked before every step, so even a 0 ms wait returns false when it already
    // says stop.
    if (stop && stop()) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return true;
    std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(20)));
  }
}
