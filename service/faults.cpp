/*
 * Holds the test fault switches under one mutex. Set arms a switch by name, and each Take* method
 * consumes one matching request. Most switches count down and fire once, on the N-th call, then
 * stay off. The "noslot-once" switch is a one-shot value read by the next call, and "fail-status"
 * fires for a set number of calls.
 */
#include "service/faults.h"

namespace svc {

// Zero or less means off and is left as is. Otherwise the counter is decremented and the call
// reports true only when it reaches zero. With 3 the calls give false, false, true, and then false
// from then on.
bool TFaults::CountDown(int64_t& counter) {
  if (counter <= 0) return false;
  return --counter == 0;
}

bool TFaults::Set(const std::string& name, int64_t value, int64_t count) {
  std::lock_guard<std::mutex> guard(fLock);
  if (name == "clear") {
    fExpireAfter = fRestartChunk = fDropChunk = fCorruptDownload = fFailCount = 0;
    // The "off" value is -1 rather than 0, because 0 minutes is a valid NoSlot answer.
    fNoSlotMinutes = -1;
    fFailCode = 0;
    return true;
  }
  // Negative values are refused for every name, which keeps -1 free to mean "off" for the no-slot
  // minutes.
  if (value < 0) return false;
  if (name == "expire-token-after")
    fExpireAfter = value;
  else if (name == "noslot-once")
    fNoSlotMinutes = value;
  else if (name == "restart-chunk")
    fRestartChunk = value;
  else if (name == "drop-chunk")
    fDropChunk = value;
  else if (name == "corrupt-download")
    fCorruptDownload = value;
  else if (name == "fail-status") {
    // A value of 0 turns the switch off; any other code outside 400..599 is refused.
    if (value != 0 && (value < 400 || value > 599)) return false;
    fFailCode = static_cast<int>(value);
    // A count of zero or less is taken as 1, so Set("fail-status", 500, 0) answers 500 once.
    fFailCount = value == 0 ? 0 : (count > 0 ? count : 1);
  } else {
    return false;
  }
  return true;
}

bool TFaults::TakeTokenExpiry() {
  std::lock_guard<std::mutex> guard(fLock);
  return CountDown(fExpireAfter);
}

int64_t TFaults::TakeNoSlot() {
  std::lock_guard<std::mutex> guard(fLock);
  // The value is reset to -1 as it is read, so only the first call after arming sees it.
  const int64_t minutes = fNoSlotMinutes;
  fNoSlotMinutes = -1;
  return minutes;
}

bool TFaults::TakeRestartChunk() {
  std::lock_guard<std::mutex> guard(fLock);
  return CountDown(fRestartChunk);
}

bool TFaults::TakeDropChunk() {
  std::lock_guard<std::mutex> guard(fLock);
  return CountDown(fDropChunk);
}

bool TFaults::TakeCorruptDownload() {
  std::lock_guard<std::mutex> guard(fLock);
  return CountDown(fCorruptDownload);
}

int TFaults::TakeFailStatus() {
  std::lock_guard<std::mutex> guard(fLock);
  if (fFailCount <= 0) return 0;
  --fFailCount;
  return fFailCode;
}

}  // namespace svc
