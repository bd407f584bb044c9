/*
 * Tests the worker-thread layer: TBWThread workers whose step loop asks the window thread whether
 * to retry, done callbacks run on the window thread, self-freeing and blocked workers, waits that
 * a worker's end must wake, silent-thread priority changes, WaitDone, and the dispatcher's
 * cross-thread calls and Wake. The test thread plays the window thread by owning a
 * TScopedHeadlessDispatcher and pumping it with ProcessPending. ScriptedPresenter stands in for
 * the user's answers to message boxes. ThreadsTest installs the presenter and clears the run
 * switch before each case and removes the presenter after it.
 */
#include "core/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>

#include "core/dispatcher.h"
#include "core/message_box.h"
#include "tests/fakes/hermetic_env.h"

namespace {

using namespace std::chrono_literals;

// Answers every box with the next scripted result and counts what it was asked.
class ScriptedPresenter : public TMessageBoxPresenter {
 public:
  // Scripted answers are taken from the front, one per box; the retry cases below show that 1 runs
  // the step again and 2 ends the loop.
  std::deque<int> answers;
  int shown = 0;
  // Thread of the most recent box, so a test can check that boxes appear on the thread that pumps
  // the dispatcher.
  std::thread::id shown_on;
  TMessageBoxAnswer Present(const TMessageBoxRequest&) override {
    ++shown;
    shown_on = std::this_thread::get_id();
    TMessageBoxAnswer answer;
    // When the script runs out the box answers 2, so a worker that keeps failing is ended instead
    // of being retried forever.
    answer.result = answers.empty() ? 2 : answers.front();
    if (!answers.empty()) answers.pop_front();
    return answer;
  }
};

// Members are built in order, so the dispatcher exists before any worker of a case starts and is
// destroyed after the presenter.
struct ThreadsTest : ::testing::Test {
  TScopedHeadlessDispatcher dispatcher;
  ScriptedPresenter presenter;
  void SetUp() override {
    SetMessageBoxPresenter(&presenter);
    // The switch is set through a free function, so each case clears whatever an earlier case such
    // as SilentRunNeverRetries left set.
    SetRunSwitch("");
  }
  // Unhooks the presenter before the member is destroyed, so a box asked for after the case cannot
  // reach a destroyed object.
  void TearDown() override { SetMessageBoxPresenter(nullptr); }

  // The owner's side of the discipline: poll while pumping the window thread's queue.
  template <class T>
  void WaitFinished(T& worker) {
    // A 10 second deadline turns a hung worker into a failed assertion instead of a hung run.
    const auto until = std::chrono::steady_clock::now() + 10s;
    // Pumping lets the boxes and the done callback that the worker queues for the window thread
    // run; without it a worker waiting on a box would never finish.
    while (!worker.IsFinished() && std::chrono::steady_clock::now() < until)
      dispatcher.Get().ProcessPending(50ms);
    // An ASSERT in a helper returns only from the helper, so the calling test carries on after a
    // timeout and may report more failures.
    ASSERT_TRUE(worker.IsFinished());
  }
};

// A step that fails `failures` times before it succeeds.
class FlakyWorker : public TBWThread {
 public:
  // failures_ sets how many leading attempts fail; onDone is handed to the base unchanged.
  FlakyWorker(int failures, TOnDone onDone) : TBWThread(false, std::move(onDone)), failures_(failures) {}
  std::atomic<int> attempts{0};
  std::atomic<bool> succeeded{false};

 protected:
  void Run() override {
    // RunStepLoop keeps calling the lambda until it succeeds or the retry loop gives up, and its
    // result is what the tests read as succeeded.
    succeeded = RunStepLoop(
        [&](WideString& error) {
          // attempts is counted before the check, so with failures_ = 2 attempts 1 and 2 fail and
          // attempt 3 succeeds.
          ++attempts;
          if (attempts <= failures_) {
            // The text set on failure is what ErrorText reports afterwards, as the retry cases
            // check.
            error = u"step failed";
            return TStepResult::Failed;
          }
          return TStepResult::Success;
        },
        u"general error");
  }

 private:
  const int failures_;
};

TEST_F(ThreadsTest, DoneRunsOnTheWindowThreadAfterFinished) {
  std::thread::id done_on;
  bool finished_seen = false;
  // The callback records its thread and whether the worker already counted as finished when it
  // ran.
  auto worker = MakeThread<FlakyWorker>(0, [&](TBWThread& t) {
    done_on = std::this_thread::get_id();
    finished_seen = t.IsFinished();
  });
  WaitFinished(*worker);
  // Also waits for the thread itself to end after it has reported finished.
  worker->WaitForEnd(5s);
  EXPECT_EQ(done_on, std::this_thread::get_id());
  EXPECT_TRUE(finished_seen);
  EXPECT_TRUE(worker->succeeded);
  // A step that succeeds at once shows no box.
  EXPECT_EQ(presenter.shown, 0);
}

TEST_F(ThreadsTest, EmptyCallbackFinishesWithoutWindowCalls) {
  // A null done callback is allowed; the worker still reaches finished and asks nothing of the
  // window thread.
  auto worker = MakeThread<FlakyWorker>(0, nullptr);
  WaitFinished(*worker);
  EXPECT_EQ(presenter.shown, 0);
}

TEST_F(ThreadsTest, RetryRepeatsTheStepAndCancelEndsIt) {
  struct Case {
    std::deque<int> answers;
    int expected_attempts;
    bool expected_success;
  } cases[] = {
      {{1, 1}, 3, true},  // Retry twice, third attempt succeeds
      {{1, 2}, 2, false}, // Retry once, then Cancel
      {{2}, 1, false},    // Cancel at once
  };
  // Each case starts a fresh worker whose first two attempts fail, with the presenter's script and
  // count reset.
  for (const auto& c : cases) {
    presenter.answers = c.answers;
    presenter.shown = 0;
    auto worker = MakeThread<FlakyWorker>(2, nullptr);
    WaitFinished(*worker);
    // First case traced: fail, answer 1, fail, answer 1, third attempt succeeds; in the second the
    // second failure gets 2 and the loop ends after 2 attempts.
    EXPECT_EQ(worker->attempts, c.expected_attempts);
    EXPECT_EQ(worker->succeeded, c.expected_success);
    // ErrorText keeps the last failure's text even when a later attempt succeeded.
    EXPECT_EQ(worker->ErrorText(), u"step failed");
    // The box ran on the test thread, which is the one pumping.
    EXPECT_EQ(presenter.shown_on, std::this_thread::get_id());
  }
}

TEST_F(ThreadsTest, SilentRunNeverRetries) {
  // Under the /BUBBLE run switch the first failure ends the loop without a box, so the scripted
  // retries are never read and the worker asks to stop.
  SetRunSwitch("/BUBBLE");
  presenter.answers = {1, 1};
  auto worker = MakeThread<FlakyWorker>(2, nullptr);
  WaitFinished(*worker);
  EXPECT_EQ(worker->attempts, 1);
  EXPECT_TRUE(worker->StopRequested());
  EXPECT_EQ(presenter.shown, 0);
}

TEST_F(ThreadsTest, AccountStateThatForbidsWorkRequestsStop) {
  // A reporter returning false makes the worker request a stop even though its step succeeded.
  SetAccountStateReporter([] { return false; });
  auto worker = MakeThread<FlakyWorker>(0, nullptr);
  WaitFinished(*worker);
  EXPECT_TRUE(worker->succeeded);
  EXPECT_TRUE(worker->StopRequested());
  // The reporter is set through a free function, so it is cleared for later cases.
  SetAccountStateReporter(nullptr);
}

TEST_F(ThreadsTest, AccountStateStepRunsOnlyWhenItHasSomethingToShow) {
  int shown = 0;
  bool pending = false;
  // In the two-function form the first is called only when the second reports something pending,
  // and only that call can request the stop.
  SetAccountStateReporter([&] { ++shown; return false; }, [&] { return pending; });
  auto quiet = MakeThread<FlakyWorker>(0, nullptr);
  WaitFinished(*quiet);
  // Nothing pending: the reporter is not called and no stop is requested.
  EXPECT_EQ(shown, 0);
  EXPECT_FALSE(quiet->StopRequested());
  pending = true;
  auto told = MakeThread<FlakyWorker>(0, nullptr);
  WaitFinished(*told);
  // Pending: the reporter ran exactly once and its false return requested the stop.
  EXPECT_EQ(shown, 1);
  EXPECT_TRUE(told->StopRequested());
  SetAccountStateReporter(nullptr);
}

class ThrowingWorker : public TBWThread {
 public:
  using TBWThread::TBWThread;

 protected:
  // Run leaves by an exception instead of returning.
  void Run() override { throw std::runtime_error("boom"); }
};

TEST_F(ThreadsTest, AnExceptionStillFinishesAndReportsDone) {
  bool done = false;
  // Though the exception escapes Run, the worker still reaches finished and its done callback runs
  // while the test pumps.
  auto worker = MakeThread<ThrowingWorker>(false, [&](TBWThread&) { done = true; });
  WaitFinished(*worker);
  worker->WaitForEnd(5s);
  EXPECT_TRUE(done);
}

class SelfOwnedWorker : public TBWThread {
 public:
  SelfOwnedWorker(std::atomic<bool>* destroyed) : TBWThread(false, nullptr), destroyed_(destroyed) {}
  // Raises the flag the test polls, so the test learns of the deletion without holding the object.
  ~SelfOwnedWorker() override { *destroyed_ = true; }

 protected:
  void Run() override {}

 private:
  std::atomic<bool>* destroyed_;
};

TEST_F(ThreadsTest, FreeOnTerminateWorkerFreesItself) {
  std::atomic<bool> destroyed{false};
  // No handle is kept; the worker deletes itself once Run returns.
  StartFreeOnTerminate<SelfOwnedWorker>(&destroyed);
  // Each poll pumps the window thread's queue, as an owner would while waiting.
  EXPECT_TRUE(bwtest::WaitUntil([&] {
    dispatcher.Get().ProcessPending(5ms);
    return destroyed.load();
  }));
}

class BlockedWorker : public TBWThread {
 public:
  BlockedWorker() : TBWThread(false, nullptr) {}

 protected:
  void Run() override {
    // Asks the window thread, then waits to be told to stop.
    SetErrorText(u"needs an answer");
    // Blocks until the question has been answered on the window thread.
    SyncAskRetry();
    while (!Terminated()) std::this_thread::sleep_for(1ms);
  }
};

TEST_F(ThreadsTest, FreeingAWorkerBlockedOnTheWindowThreadDoesNotDeadlock) {
  auto worker = MakeThread<BlockedWorker>();
  worker.reset();  // must pump the pending question, then stop the worker
  // The test never calls ProcessPending, so the one box shown proves that destroying the worker
  // pumped the queue; the empty script answered 2.
  EXPECT_EQ(presenter.shown, 1);
}

// Ends when released, without any call to the window thread.
class ReleasedThread : public TPlatformThread {
 public:
  std::atomic<bool> release{false};

 protected:
  void Execute() override {
    while (!release && !Terminated()) std::this_thread::sleep_for(1ms);
  }
};

// The window thread waiting for a worker pumps its queue, and a worker's end queues nothing:
// the end itself must wake the wait, or every freed worker costs the rest of the wait.
TEST_F(ThreadsTest, TheEndOfAWorkerWakesTheWindowThreadWaitingForIt) {
  // Covers both orders: ending before WaitForEnd starts, and ending 20ms into it.
  for (bool endsFirst : {false, true}) {
    SCOPED_TRACE(endsFirst ? "ended before the wait" : "ends during the wait");
    auto thread = MakeThread<ReleasedThread>();
    std::thread releaser;
    if (endsFirst) {
      thread->release = true;
      // Waits for the end first, so the later WaitForEnd starts on a thread that has already
      // ended.
      ASSERT_TRUE(thread->WaitForEndQuietly(10s));
    } else {
      releaser = std::thread([&] {
        std::this_thread::sleep_for(20ms);
        thread->release = true;
      });
    }
    const auto start = std::chrono::steady_clock::now();
    // A wait not woken by the end would sleep out all 60s and fail the 30s bound; the loose bound
    // tolerates a slow machine.
    EXPECT_TRUE(thread->WaitForEnd(60s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    // A std::thread still joinable at destruction calls std::terminate, and the releaser holds a
    // reference to thread, so it is joined within the iteration.
    if (releaser.joinable()) releaser.join();
  }
}

// A worker with no completion step has nothing for the window thread at its end: it ends
// without it (a window thread that is not pumping does not hold it), and a window thread that
// waits for it in WaitFinished is still woken by the end rather than sleeping out its wait.
class ReleasedWorker : public TBWThread {
 public:
  ReleasedWorker() : TBWThread(false, nullptr) {}
  std::atomic<bool> release{false};

 protected:
  void Run() override {
    while (!release && !Terminated()) std::this_thread::sleep_for(1ms);
  }
};

TEST_F(ThreadsTest, AWorkerWithoutADoneStepEndsWithoutTheWindowThreadAndWakesItsWait) {
  {
    // The first block ends the worker while the test does not pump at all, so its end needs
    // nothing from the window thread.
    auto worker = MakeThread<ReleasedWorker>();
    worker->release = true;
    EXPECT_TRUE(worker->WaitForEndQuietly(30s));
    EXPECT_TRUE(worker->IsFinished());
  }
  // The same two orders as for TPlatformThread, now through the worker's own wait.
  for (bool endsFirst : {false, true}) {
    SCOPED_TRACE(endsFirst ? "finished before the wait" : "finishes during the wait");
    auto worker = MakeThread<ReleasedWorker>();
    std::thread releaser;
    if (endsFirst) {
      worker->release = true;
      ASSERT_TRUE(worker->WaitForEndQuietly(10s));
    } else {
      releaser = std::thread([&] {
        std::this_thread::sleep_for(20ms);
        worker->release = true;
      });
    }
    const auto start = std::chrono::steady_clock::now();
    // This is the worker's WaitFinished with a timeout, not the fixture helper of the same name.
    EXPECT_TRUE(worker->WaitFinished(60s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    if (releaser.joinable()) releaser.join();
  }
}

class CountingPriorityThread : public TBWSilentThread {
 public:
  explicit CountingPriorityThread(bool low) : TBWSilentThread(low) {}
  std::atomic<int> os_calls{0};
  std::atomic<bool> release{false};

 protected:
  void Execute() override {
    while (!release && !Terminated()) std::this_thread::sleep_for(1ms);
  }
  // Counts each request that would reach the operating system instead of changing a real priority.
  void ApplyPriority(pid_t, bool) override { ++os_calls; }
};

TEST(SilentThread, PriorityChangesReachTheOsOnlyOnAChange) {
  auto thread = MakeThread<CountingPriorityThread>(false);
  // Two equal requests make one OS call and starting at normal priority made none, so the count
  // settles at 1.
  thread->SetLowPriority(true);
  thread->SetLowPriority(true);
  EXPECT_TRUE(bwtest::WaitUntil([&] { return thread->os_calls == 1; }));
  thread->SetLowPriority(false);
  thread->SetLowPriority(false);
  // Going back to normal adds one call; the repeat adds none.
  EXPECT_EQ(thread->os_calls, 2);
  EXPECT_FALSE(thread->LowPriority());
  // Lets Execute return so the thread can end.
  thread->release = true;
}

TEST(SilentThread, LowPriorityFromTheStartIsAppliedOnTheThread) {
  // Starting low makes one OS call without any SetLowPriority.
  auto thread = MakeThread<CountingPriorityThread>(true);
  EXPECT_TRUE(bwtest::WaitUntil([&] { return thread->os_calls == 1; }));
  EXPECT_TRUE(thread->LowPriority());
  thread->release = true;
}

class NeverDone : public TWaitThread {
 protected:
  // Runs until told to stop and never calls SetDone.
  void Execute() override {
    while (!Terminated()) std::this_thread::sleep_for(1ms);
  }
};

class QuicklyDone : public TWaitThread {
 protected:
  void Execute() override { SetDone(); }
};

TEST(WaitThread, WaitDoneGivesUpAfterTheTimeAndSeesDone) {
  // A null thread counts as done, even with no time to wait.
  EXPECT_TRUE(WaitDone(nullptr, 0));
  auto never = MakeThread<NeverDone>();
  const auto start = std::chrono::steady_clock::now();
  // The 250 is milliseconds: WaitDone returns false, and only after the full time has passed.
  EXPECT_FALSE(WaitDone(never.get(), 250));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
  auto quick = MakeThread<QuicklyDone>();
  // SetDone ends the wait with true well before the limit.
  EXPECT_TRUE(WaitDone(quick.get(), 5000));
}

TEST(Dispatcher, CallsFromWorkersRunOnTheMainThreadAndPassErrorsBack) {
  TScopedHeadlessDispatcher dispatcher;
  std::thread::id ran_on;
  std::atomic<bool> caught{false};
  // Each RunOnMainThread blocks the worker until the main thread pumps and runs the call.
  std::thread worker([&] {
    RunOnMainThread([&] { ran_on = std::this_thread::get_id(); });
    try {
      // The exception thrown on the main thread is raised again in the worker that made the call.
      RunOnMainThread([] { throw std::runtime_error("x"); });
    } catch (const std::runtime_error&) {
      caught = true;
    }
  });
  // The main thread pumps until the worker has caught the error, by which time both calls have
  // run.
  EXPECT_TRUE(bwtest::WaitUntil([&] {
    dispatcher.Get().ProcessPending(5ms);
    return caught.load();
  }));
  worker.join();
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(Dispatcher, WakeEndsTheCurrentOrTheNextWaitOnce) {
  TScopedHeadlessDispatcher dispatcher;
  // A wake while nobody waits ends the next wait at once, and only that one.
  dispatcher.Get().Wake();
  auto start = std::chrono::steady_clock::now();
  dispatcher.Get().ProcessPending(60s);
  // 30s bound against a 60s wait: the stored wake must end it early.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  start = std::chrono::steady_clock::now();
  dispatcher.Get().ProcessPending(50ms);
  // The earlier wake was spent, so this wait runs its full 50ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  // A wake from another thread ends a wait under way.
  std::thread waker([&] {
    std::this_thread::sleep_for(20ms);
    // Fires 20ms in, while the main thread is inside ProcessPending.
    dispatcher.Get().Wake();
  });
  start = std::chrono::steady_clock::now();
  dispatcher.Get().ProcessPending(60s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  waker.join();
}

}  // namespace
