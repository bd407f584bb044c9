#include "platform/named_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/runtime_dir.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// Byte 0 of the lock file says whether an owner holds the mutex ('1') or gave it back ('0').
// A holder that dies keeps its '1' while the kernel drops its flock, which is how the next
// owner learns that the mutex was abandoned.
constexpr char kHeld = '1';
constexpr char kFree = '0';

// Another process may release at any moment and tells nobody, so a waiter re-tries the lock
// file on a short, growing interval.
constexpr auto kFirstPoll = std::chrono::milliseconds(1);
constexpr auto kLongestPoll = std::chrono::milliseconds(10);

}  // namespace

struct NamedMutex::Shared {
  std::string path;
  int fd = -1;
  std::mutex m;
  std::condition_variable released;
  std::thread::id owner;  // default id: nobody in this process
  uint32_t count = 0;

  ~Shared() {
    if (fd >= 0) close(fd);
  }

  // Called with `m` held when the owner gives the mutex up. `abandoned` leaves the held mark
  // in the file so the next owner (here or in another process) is told.
  void Drop(bool abandoned) {
    if (!abandoned) {
      const char mark = kFree;
      (void)!pwrite(fd, &mark, 1, 0);
    }
    flock(fd, LOCK_UN);
    owner = std::thread::id();
    count = 0;
    released.notify_all();
  }
};

namespace {

std::mutex& RegistryLock() {
  static std::mutex lock;
  return lock;
}

std::map<std::string, std::weak_ptr<NamedMutex::Shared>>& Registry() {
  static std::map<std::string, std::weak_ptr<NamedMutex::Shared>> records;
  return records;
}

// What the current thread owns; when the thread ends, whatever it still owns is abandoned,
// as a kernel mutex is when its owning thread exits.
struct ThreadHoldings {
  std::vector<std::shared_ptr<NamedMutex::Shared>> held;
  ~ThreadHoldings() {
    const auto me = std::this_thread::get_id();
    for (auto& shared : held) {
      std::lock_guard<std::mutex> lock(shared->m);
      if (shared->owner == me) shared->Drop(/*abandoned=*/true);
    }
  }
};

ThreadHoldings& Holdings() {
  thread_local ThreadHoldings holdings;
  return holdings;
}

void Forget(const std::shared_ptr<NamedMutex::Shared>& shared) {
  auto& held = Holdings().held;
  held.erase(std::remove(held.begin(), held.end(), shared), held.end());
}

std::shared_ptr<NamedMutex::Shared> OpenShared(const std::string& path) {
  std::lock_guard<std::mutex> lock(RegistryLock());
  auto& records = Registry();
  if (auto existing = records[path].lock()) return existing;
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return nullptr;
  auto shared = std::make_shared<NamedMutex::Shared>();
  shared->path = path;
  shared->fd = fd;
  records[path] = shared;
  // Drop records of names nobody uses any more, so the map does not grow without bound.
  for (auto it = records.begin(); it != records.end();) {
    if (it->second.expired()) it = records.erase(it); else ++it;
  }
  return shared;
}

}  // namespace

NamedMutex::NamedMutex(const std::string& name) : name_(name) {
  try {
    shared_ = OpenShared(RuntimeFile("mutex", name, ".lock"));
  } catch (const std::exception&) {
    shared_.reset();  // unusable runtime folder: the object stays without a handle
  }
}

NamedMutex::~NamedMutex() {
  while (own_takes_ > 0 && Release()) {
  }
}

bool NamedMutex::Valid() const { return shared_ != nullptr; }

MutexWait NamedMutex::Wait(uint32_t milliseconds) {
  if (!shared_) return MutexWait::Failed;
  Shared& s = *shared_;
  const auto me = std::this_thread::get_id();
  const bool forever = milliseconds == kWaitForever;
  const auto deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : milliseconds);
  auto poll = kFirstPoll;

  std::unique_lock<std::mutex> lock(s.m);
  for (;;) {
    if (s.owner == me) {
      ++s.count;
      ++own_takes_;
      return MutexWait::Acquired;
    }
    if (s.owner == std::thread::id()) {
      if (flock(s.fd, LOCK_EX | LOCK_NB) == 0) {
        char mark = kFree;
        const bool abandoned = pread(s.fd, &mark, 1, 0) == 1 && mark == kHeld;
        mark = kHeld;
        (void)!pwrite(s.fd, &mark, 1, 0);
        s.owner = me;
        s.count = 1;
        ++own_takes_;
        Holdings().held.push_back(shared_);
        return abandoned ? MutexWait::Abandoned : MutexWait::Acquired;
      }
      if (errno != EWOULDBLOCK && errno != EINTR) return MutexWait::Failed;
      // Held by another process: look again shortly.
      if (!forever && Clock::now() >= deadline) return MutexWait::TimedOut;
      auto until = Clock::now() + poll;
      if (!forever) until = std::min(until, deadline);
      s.released.wait_until(lock, until);
      poll = std::min(poll * 2, std::chrono::duration_cast<decltype(poll)>(kLongestPoll));
      continue;
    }
    // Held by another thread of this process, which notifies when it lets go.
    if (forever) {
      s.released.wait(lock);
    } else {
      if (Clock::now() >= deadline) return MutexWait::TimedOut;
      s.released.wait_until(lock, deadline);
    }
  }
}

bool NamedMutex::Release() {
  if (!shared_) return false;
  std::shared_ptr<Shared> keep = shared_;
  {
    std::lock_guard<std::mutex> lock(keep->m);
    if (keep->owner != std::this_thread::get_id() || keep->count == 0) return false;
    if (own_takes_ > 0) --own_takes_;
    if (--keep->count > 0) return true;
    keep->Drop(/*abandoned=*/false);
  }
  Forget(keep);
  return true;
}

bool NamedMutex::OwnedByCurrentThread() const {
  if (!shared_) return false;
  std::lock_guard<std::mutex> lock(shared_->m);
  return shared_->owner == std::this_thread::get_id();
}

}  // namespace platform
