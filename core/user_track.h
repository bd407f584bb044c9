#pragma once
// Usage counters: page visits and button presses of BW and BWTray, kept as "name=count" lines
// (CR LF separated) in the HKCU value TRACK_DATA until the daily report takes them back.
//
// Both programs may count at the same time from any thread. A global mutex (whose name both
// derive from TableHash32, so they must agree on it) serialises the processes and a
// process-wide critical section the threads. Every operation waits at most 100 ms for each; a
// busy store loses that one count rather than stall a window. Nothing here is ever shown to the
// user and no error escapes.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// The 32-bit table hash: state 1; per byte, multiply by a fixed odd constant (mod 2^32) and
// exclusive-or the byte's entry of a fixed 256-entry table.
uint32_t TableHash32(std::string_view text);

class TUserTrack {
 public:
  // Counting stays off until usage tracking (TRACK_USER) is known to be on.
  explicit TUserTrack(bool tracking = false);

  void SetTracking(bool on);
  bool Tracking() const;

  // Counts `page` + "." + `action`. With `oncePerVisit`, a second press on the same page visit
  // is not counted. True when a count was stored.
  bool CountEvent(const std::string& page, const std::string& action, bool oncePerVisit);
  // Counts a visit of `page` and lets its once-per-visit events count again.
  bool CountPageVisit(const std::string& page);

  // The stored counter lines joined by ";" (empty when the store is busy or empty).
  std::string ReportText();
  // Takes back the counts of a report the service accepted; counters that grew meanwhile keep
  // the difference. True when the store was written.
  bool SubtractReported(const std::string& reportText);

  // "BW_TRACK" + the unsigned decimal hash of "hkcu\software\brimstow track_data".
  static std::string MutexName();

 private:
  class TStoreLock;
  bool Increment(const std::string& name);

  std::atomic<bool> tracking_;
  std::vector<std::string> countedThisVisit_;
};

// The store of this process (tracking off until SetTracking).
TUserTrack& UserTrack();
