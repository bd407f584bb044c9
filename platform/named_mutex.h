#pragma once
// A mutex shared by name between the processes of one user (and between objects of one
// process), with the ownership rules of a kernel mutex: it belongs to the thread that waited
// for it, that thread may take it again (each take needs one release), a release from any
// other thread does nothing, and when the owner is gone (its thread ended or its process
// died, even by SIGKILL) the next waiter gets it.
//
// Across processes: one lock file per name in the runtime folder, held with flock(LOCK_EX)
// while some thread of this process owns the mutex. Inside a process: one shared record per
// name tracks the owning thread and the recursion count.

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

inline constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

enum class MutexWait {
  Acquired,   // taken normally, or again by the owning thread
  Abandoned,  // taken after an owning thread of this process ended without releasing
  TimedOut,
  Failed,     // no usable handle
};

class NamedMutex {
 public:
  // Opens the lock file for `name`, creating it when missing. A failure leaves the object
  // without a handle (Valid() false): waits then fail and releases do nothing.
  explicit NamedMutex(const std::string& name);
  ~NamedMutex();  // releases what this object took on this thread (see Release)
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  bool Valid() const;
  const std::string& Name() const { return name_; }

  // Waits up to `milliseconds` (kWaitForever: no limit). Only a limited wait can time out.
  MutexWait Wait(uint32_t milliseconds);

  // Gives back one take when the calling thread owns the mutex; otherwise does nothing and
  // returns false.
  bool Release();

  // True when the calling thread owns the mutex (through any object of this process).
  bool OwnedByCurrentThread() const;

  struct Shared;  // the per-name record shared by the objects of one process

 private:
  std::string name_;
  std::shared_ptr<Shared> shared_;
  uint32_t own_takes_ = 0;  // takes made through this object and not yet given back
};

}  // namespace platform
