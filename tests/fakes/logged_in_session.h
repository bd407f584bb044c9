#pragma once
// A client session logged in to a test service with this machine's backup set chosen: the
// starting point of every job test. Header-only (the test links the server layer itself).

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/dispatcher.h"
#include "server/api_threads.h"
#include "server/bw_server.h"
#include "server/login_threads.h"
#include "tests/fakes/hermetic_env.h"

namespace bwtest {

// Pumps the dispatcher (completion steps run on the waiting thread) until `worker` finished;
// fails the test after `limit`.
template <class T>
void WaitForWorker(T& worker, std::chrono::seconds limit = std::chrono::seconds(60)) {
  ASSERT_TRUE(WaitUntil(
      [&] {
        PumpOrSleep(std::chrono::milliseconds(10));
        return worker.IsFinished();
      },
      limit));
}

// Logs `session` in as `login` (an account of the service the session's API address names)
// and chooses this machine's backup set, making a new one when there is none. Call through
// ASSERT_NO_FATAL_FAILURE: any step that fails fails the test.
inline void LogInWithSet(TBWServer& session, const std::string& login, const WideString& password) {
  auto worker = MakeThread<TLoginThread>(session, true, true, false, false, password,
                                         platform::Utf8ToWide(login), nullptr);
  ASSERT_NO_FATAL_FAILURE(WaitForWorker(*worker));
  ASSERT_EQ(worker->Status(), "OK");
  auto sets = session.RequestBackupSets("", false, false, false, false);
  ASSERT_TRUE(sets);
  ASSERT_NO_FATAL_FAILURE(WaitForWorker(*sets));
  ASSERT_EQ(platform::WideToUtf8(sets->Status()), "OK");
  ASSERT_FALSE(session.CurrentSetId().empty());
}

}  // namespace bwtest
