// Which failed calls may pass, and the series of tries a run with nobody to ask gives them,
// with the line each try leaves in the log.

#include "server/passing_failures.h"

#include <gtest/gtest.h>

#include <string>

#include "core/log.h"
#include "tests/fakes/hermetic_env.h"
#include "tests/fakes/test_files.h"

namespace {

TEST(PassingFailures, OnlyWhatMayPassIsTriedAgain) {
  const struct {
    const char16_t* status;
    int32_t http;
    bool passes;
  } cases[] = {
      {u"NOINET", 0, true},            {u"NOINET", 400, true},
      {u"TemporarilyDown", 200, true}, {u"temporarilydown", 200, true},
      {u"ERROR", 500, true},           {u"error", 502, true},
      {u"ERROR", 503, true},           {u"ERROR", 408, true},
      {u"ERROR", 429, true},           {u"ERROR", 0, true},  // a time-out
      {u"ERROR", 407, false},          // a proxy that wants credentials
      {u"ERROR", 404, false},          {u"ERROR", 200, false},  // an answer without its element
      {u"LoginFailed", 200, false},    {u"AccountBlocked", 200, false},
      {u"AccountLocked", 200, false},  {u"IpBan", 200, false},
      {u"LimitReached", 200, false},   {u"OK", 200, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsPassingFailure(c.status, c.http), c.passes)
        << platform::WideToUtf8(c.status) << " " << c.http;
  }
}

TEST(PassingFailures, ASeriesWaitsLongerEachTimeUpToItsLimitAndIsLogged) {
  TLogSetup setup;
  setup.File = bwtest::MakeTempDir("log") + "/test.log";
  SetUpLog("test", setup);
  TRetryPolicy policy;
  policy.Attempts = 3;
  policy.FirstPauseMs = 10;
  policy.MaxPauseMs = 25;
  TPassingFailureRetry retry(policy);
  EXPECT_FALSE(retry.Due("login", u"LoginFailed", 200));
  ASSERT_TRUE(retry.Due("GetBackupSet", u"ERROR", 500));
  EXPECT_EQ(retry.PauseMs(), 10);
  ASSERT_TRUE(retry.Due("GetBackupSet", u"NOINET", 0));
  EXPECT_EQ(retry.PauseMs(), 20);
  ASSERT_TRUE(retry.Due("GetBackupSet", u"TemporarilyDown", 200));
  EXPECT_EQ(retry.PauseMs(), 25);
  EXPECT_FALSE(retry.Due("GetBackupSet", u"ERROR", 500));
  retry.Reset();
  ASSERT_TRUE(retry.Due("GetBackupSet", u"ERROR", 503));
  EXPECT_EQ(retry.PauseMs(), 10);
  // Somebody to ask: no try without a question.
  EXPECT_FALSE(TPassingFailureRetry(TRetryPolicy()).Due("login", u"ERROR", 500));

  const std::string log = bwtest::ReadFile(setup.File);
  ShutDownLog();
  EXPECT_NE(log.find("GetBackupSet failed (ERROR, HTTP 500), trying again in 10 ms (try 1 of 3)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("GetBackupSet failed (NOINET), trying again in 20 ms (try 2 of 3)"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("LoginFailed"), std::string::npos) << log;
}

}  // namespace
