#include "platform/named_event.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/runtime_dir.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kSignalled = '1';
constexpr char kClear = '0';

// Nothing notifies a waiter across processes, so waits look at the flag on a short,
// growing interval.
constexpr auto kFirstPoll = std::chrono::milliseconds(1);
constexpr auto kLongestPoll = std::chrono::milliseconds(10);

int OpenPrivate(const std::string& path) {
  return open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

int LockRetry(int fd, int operation) {
  int rc;
  do {
    rc = flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// The guard file's exclusive lock for one open or close transition.
class GuardLock {
 public:
  explicit GuardLock(const std::string& path) : fd_(OpenPrivate(path)) {
    if (fd_ >= 0 && LockRetry(fd_, LOCK_EX) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~GuardLock() {
    if (fd_ >= 0) close(fd_);  // closing drops the lock
  }
  GuardLock(const GuardLock&) = delete;
  GuardLock& operator=(const GuardLock&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_;
};

bool WriteFlag(int fd, char value) { return pwrite(fd, &value, 1, 0) == 1; }

}  // namespace

NamedEvent::NamedEvent(const std::string& name) : name_(name) {
  std::string flag_path, hold_path;
  try {
    flag_path = RuntimeFile("event", name, ".flag");
    hold_path = RuntimeFile("event", name, ".hold");
    guard_path_ = RuntimeFile("event", name, ".guard");
  } catch (const std::exception&) {
    return;  // unusable runtime folder: no handle
  }
  GuardLock guard(guard_path_);
  if (!guard.Held()) return;
  const int flag_fd = OpenPrivate(flag_path);
  const int hold_fd = OpenPrivate(hold_path);
  if (flag_fd < 0 || hold_fd < 0) {
    if (flag_fd >= 0) close(flag_fd);
    if (hold_fd >= 0) close(hold_fd);
    return;
  }
  bool ok;
  if (LockRetry(hold_fd, LOCK_EX | LOCK_NB) == 0) {
    // Nobody else holds the event: this opener creates it, unsignalled.
    ok = WriteFlag(flag_fd, kClear) && LockRetry(hold_fd, LOCK_SH) == 0;
  } else {
    ok = errno == EWOULDBLOCK && LockRetry(hold_fd, LOCK_SH) == 0;
  }
  if (!ok) {
    close(flag_fd);
    close(hold_fd);
    return;
  }
  flag_fd_ = flag_fd;
  hold_fd_ = hold_fd;
}

NamedEvent::~NamedEvent() { Close(); }

void NamedEvent::Close() {
  if (!Valid()) return;
  {
    GuardLock guard(guard_path_);
    // Only the last holder can turn its shared lock into an exclusive one; it clears the
    // signal, since the event ceases to exist with it. Without the guard the reset is skipped,
    // and the next first opener clears the flag anyway.
    if (guard.Held() && LockRetry(hold_fd_, LOCK_EX | LOCK_NB) == 0) WriteFlag(flag_fd_, kClear);
    close(hold_fd_);
  }
  close(flag_fd_);
  flag_fd_ = hold_fd_ = -1;
}

bool NamedEvent::Set() { return Valid() && WriteFlag(flag_fd_, kSignalled); }

bool NamedEvent::Reset() { return Valid() && WriteFlag(flag_fd_, kClear); }

bool NamedEvent::IsSet() const {
  char value = kClear;
  return Valid() && pread(flag_fd_, &value, 1, 0) == 1 && value == kSignalled;
}

bool NamedEvent::Wait(uint32_t milliseconds) const {
  if (!Valid()) return false;
  const bool forever = milliseconds == kWaitForever;
  const auto deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : milliseconds);
  auto poll = kFirstPoll;
  for (;;) {
    if (IsSet()) return true;
    const auto now = Clock::now();
    if (!forever && now >= deadline) return false;
    auto pause = poll;
    if (!forever) pause = std::min(pause, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) + std::chrono::milliseconds(1));
    std::this_thread::sleep_for(pause);
    poll = std::min(poll * 2, kLongestPoll);
  }
}

}  // namespace platform
