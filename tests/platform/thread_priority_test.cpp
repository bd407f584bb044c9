/*
 * Moves a spare thread, not the test's own, into the idle scheduling class and back to the normal
 * one, checking each step with sched_getscheduler.
 */
#include "platform/thread_priority.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

TEST(ThreadPriority, IdleClassAndBackToNormal) {
  std::thread worker([] {
    const pid_t tid = platform::CurrentThreadId();
    ASSERT_TRUE(platform::SetThreadLowPriority(tid, true));
    EXPECT_EQ(sched_getscheduler(tid), SCHED_IDLE);
    ASSERT_TRUE(platform::SetThreadLowPriority(tid, false));
    EXPECT_EQ(sched_getscheduler(tid), SCHED_OTHER);
  });
  worker.join();
}
