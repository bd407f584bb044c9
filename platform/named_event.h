#pragma once
// A manual-reset event shared by name between the processes of one user. It exists while
// somebody holds it open: the first opener creates it unsignalled, and when the last holder
// closes it the signal is cleared, so a signal set while nobody else has the event open is
// lost. Every object is a holder of its own, so two objects in one process behave like two
// processes.
//
// Files in the runtime folder, per name:
//   event.<name>.flag   one byte, '1' while signalled
//   event.<name>.hold   each holder keeps a shared flock on its own descriptor of this file
//   event.<name>.guard  an exclusive flock serialises opening and closing, so the
//                       "am I the first holder" test and the "was I the last" reset are atomic
// A holder that dies loses its shared lock with it, so a crashed process never keeps an
// event alive.

#include <cstdint>
#include <string>

#include "platform/named_mutex.h"  // kWaitForever

namespace platform {

class NamedEvent {
 public:
  // Opens the event, creating it unsignalled when nobody holds it. A failure leaves the object
  // without a handle (Valid() false): waits then fail and Set/Reset do nothing.
  explicit NamedEvent(const std::string& name);
  ~NamedEvent();  // closes; the last holder clears the signal
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;

  bool Valid() const { return flag_fd_ >= 0; }
  const std::string& Name() const { return name_; }

  bool Set();
  bool Reset();
  bool IsSet() const;
  // True as soon as the event is signalled, false when `milliseconds` pass first (polls the
  // flag; kWaitForever waits without limit) or the object has no handle.
  bool Wait(uint32_t milliseconds) const;

 private:
  void Close();

  std::string name_;
  std::string guard_path_;
  int flag_fd_ = -1;
  int hold_fd_ = -1;
};

}  // namespace platform
