#pragma once
// Background work yields to everything else: a low-priority thread runs in the idle scheduling
// class with idle I/O priority, a normal one in the default class.

#include <sys/types.h>

namespace platform {

// A thread's id as the kernel knows it.
using ThreadId = pid_t;

// The kernel id of the calling thread.
ThreadId CurrentThreadId();

// Switches thread `tid` to the idle (low) or the normal class, CPU and I/O. False on failure.
bool SetThreadLowPriority(ThreadId tid, bool low);

}  // namespace platform
