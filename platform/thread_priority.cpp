#include "platform/thread_priority.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {
namespace {

// From linux/ioprio.h, which not every distribution ships for user space.
constexpr int kIoprioWhoProcess = 1;  // a thread id is a process id to the kernel
constexpr int kIoprioClassShift = 13;
constexpr int kIoprioClassNone = 0;  // follow the CPU nice level (the default)
constexpr int kIoprioClassIdle = 3;

int IoPriority(int cls) { return cls << kIoprioClassShift; }

}  // namespace

pid_t CurrentThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

bool SetThreadLowPriority(pid_t tid, bool low) {
  sched_param param{};
  param.sched_priority = 0;
  const bool cpu = sched_setscheduler(tid, low ? SCHED_IDLE : SCHED_OTHER, &param) == 0;
  const bool io = syscall(SYS_ioprio_set, kIoprioWhoProcess, tid,
                          IoPriority(low ? kIoprioClassIdle : kIoprioClassNone)) == 0;
  return cpu && io;
}

}  // namespace platform
