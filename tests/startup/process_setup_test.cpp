// The retry policy a run of BW gets from its switch: the runs nobody watches ride out calls to
// the service that fail for a reason that may pass; the others ask.

#include "startup/process_setup.h"

#include <gtest/gtest.h>

namespace {

TEST(ProcessSetup, OnlyRunsNobodyWatchesTryFailedCallsAgain) {
  const struct {
    const char* runSwitch;
    int attempts;
  } cases[] = {
      {"/SCHEDULED_BACKUP", kUnattendedRetries}, {"/scheduled_backup", kUnattendedRetries},
      {"/CHECK_RENEW", kUnattendedRetries},      {"", 0},
      {"/BACKUP", 0},                            {"/INITIAL_BACKUP", 0},
  };
  for (const auto& c : cases) {
    const TRetryPolicy policy = RetryPolicyOfRun(c.runSwitch);
    EXPECT_EQ(policy.Attempts, c.attempts) << c.runSwitch;
    EXPECT_EQ(policy.FirstPauseMs, TRetryPolicy().FirstPauseMs) << c.runSwitch;
  }
  SetUpProcessBasics("/SCHEDULED_BACKUP");
  EXPECT_EQ(UnattendedRetryPolicy().Attempts, kUnattendedRetries);
  SetUpProcessBasics(std::string());
  EXPECT_EQ(UnattendedRetryPolicy().Attempts, 0);
}

}  // namespace
