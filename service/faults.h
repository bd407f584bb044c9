#pragma once
// Fault switches for the client's tests. They are reachable only through the admin interface,
// which is off unless the service was started with an admin token. Each switch counts the
// matching requests from the moment it was set; "N" means the N-th such request (1-based).

#include <cstdint>
#include <mutex>
#include <string>

namespace svc {

class TFaults {
 public:
  // Sets a switch by name; false for an unknown name or a bad value. Names:
  //   expire-token-after N : the N-th call that checks a token finds it expired
  //   noslot-once MINUTES  : the next BeginBackupJob answers NoSlot with that many minutes
  //   restart-chunk K      : the K-th upload chunk answers RestartUpload (the upload resets)
  //   drop-chunk K         : the K-th upload chunk's connection is cut inside its body
  //   corrupt-download N   : the N-th download's first byte is changed
  //   fail-status CODE     : the next `count` requests (default 1) answer CODE (407 or 500)
  //   clear                : everything off
  bool Set(const std::string& name, int64_t value, int64_t count = 1);

  // Each Take* counts one request of its kind and tells whether the fault hits it.
  bool TakeTokenExpiry();
  int64_t TakeNoSlot();  // minutes, or -1
  bool TakeRestartChunk();
  bool TakeDropChunk();
  bool TakeCorruptDownload();
  int TakeFailStatus();  // HTTP code, or 0

 private:
  std::mutex fLock;
  int64_t fExpireAfter = 0;
  int64_t fNoSlotMinutes = -1;
  int64_t fRestartChunk = 0;
  int64_t fDropChunk = 0;
  int64_t fCorruptDownload = 0;
  int fFailCode = 0;
  int64_t fFailCount = 0;

  static bool CountDown(int64_t& counter);
};

}  // namespace svc
