#pragma once
// Background work yields to everything else: a low-priority thread runs in the idle scheduling
// class with idle I/O priority, a normal one in the default class.

#include <sys/types.h>

namespace platform {

// The kernel id of the calling thread.
pid_t CurrentThreadId();

// Switches thread `tid` to the idle (low) or the normal class, CPU and I/O. False on failure.
bool SetThreadLowPriority(pid_t tid, bool low);

}  // namespace platform
