// The login workers against a scripted loopback service: statuses, what is stored, the
// failure prompt and the silent re-login.

#include "server/login_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "core/dispatcher.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "server/bw_server.h"
#include "server/credential_store.h"
#include "support/crypt_url.h"
#include "tests/fakes/hermetic_env.h"
#include "tests/fakes/http_test_server.h"
#include "tests/fakes/scoped_retry_policy.h"

using bwtest::THttpTestRequest;
using bwtest::THttpTestResponse;
using bwtest::THttpTestServer;

namespace {

constexpr THive kCU = THive::CurrentUser;

// Reads one text value under the application key of the current user into a string that starts
// empty, so a value that was never written compares as "".
std::string Stored(const char* name) {
  std::string value;
  ReadText(kCU, kAppKey, name, value);
  return value;
}

// Takes the cu= parameter from the request target, up to the next '&' or the end, and decodes it
// as a TCryptURL. For "/api/client.asmx/Auth?cu=XYZ&n=1" it decodes "XYZ". A target without the
// parameter fails the test but still returns an empty object, so the caller's checks run on and
// report too.
TCryptURL Packed(const THttpTestRequest& request) {
  const size_t at = request.Target.find("cu=");
  TCryptURL params;
  EXPECT_NE(at, std::string::npos);
  if (at != std::string::npos) {
    // Adding 3 skips the three characters of "cu=" itself.
    std::string value = request.Target.substr(at + 3);
    value = value.substr(0, value.find('&'));
    EXPECT_TRUE(params.Decode(value));
  }
  return params;
}

// Drops the query part: "/api/client.asmx/Auth?cu=X" gives "/api/client.asmx/Auth"; with no '?',
// find returns npos and substr keeps the whole target.
std::string PathOf(const std::string& target) { return target.substr(0, target.find('?')); }

class LoginWorkers : public ::testing::Test {
 protected:
  void SetUp() override {
    // The proxy variables of the environment are cleared before any request is made, so that
    // requests only meet the loopback server.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
    // Every request gets one XML element carrying the current status word, the fixed token TOK and
    // the server's own root as UrlBase; the sign-up path gets FreeRegResult, any other path
    // AuthResult.
    server.SetHandler([this](const THttpTestRequest& r) {
      // The status word is read under the same mutex that SetStatus takes, as the handler and the
      // test body may run on different threads.
      std::lock_guard<std::mutex> hold(lock);
      THttpTestResponse response;
      const bool signUp = PathOf(r.Target) == "/api/client.asmx/FreeReg";
      const std::string element = signUp ? "FreeRegResult" : "AuthResult";
      response.Body = "<" + element + " Status=\"" + status + "\" Token=\"TOK\" UrlBase=\"" +
                      server.Url("/") + "\"/>";
      return response;
    });
    // Points the client's global API address at the loopback server, so the login calls go there.
    WriteText(kCU, kAppKey, regname::kApiGlobalUrl, server.Url("/"));
  }

  void SetStatus(const std::string& value) {
    std::lock_guard<std::mutex> hold(lock);
    status = value;
  }

  template <class T>
  void WaitFor(TThreadPtr<T>& worker) {
    // The dispatcher is pumped in 10 ms steps while waiting, because the worker may need the main
    // thread before it can finish; a wait that gives up fails the test.
    ASSERT_TRUE(bwtest::WaitUntil([&] {
      PumpOrSleep(std::chrono::milliseconds(10));
      return worker->IsFinished();
    }));
  }

  TScopedHeadlessDispatcher dispatcher;
  std::mutex lock;
  // Starts as "OK", so a test that never calls SetStatus gets successful answers.
  std::string status = "OK";
  THttpTestServer server;
  TBWServer session;
};

struct TLoginCase {
  const char* status;
  bool signUp;
  bool success;
  TServerText message;  // checked when not successful
};

TEST_F(LoginWorkers, StatusesOfLoginAndSignUp) {
  // Lower-case "ok" still succeeds, so status words are matched without regard to case; sign-up
  // failures map to the sign-up texts, login failures to the login texts.
  const std::vector<TLoginCase> cases = {
      {"OK", false, true, srvtext::kAuthCommon},
      {"ok", true, true, srvtext::kAuthCommon},
      {"LoginFailed", false, false, srvtext::kAuthFailed},
      {"TemporarilyDown", false, false, srvtext::kAuthTempDown},
      {"AccountLocked", false, false, srvtext::kAuthTempLocked},
      {"IpBan", true, false, srvtext::kSignUpTempLocked},
      {"DuplicateEmail", true, false, srvtext::kSignUpDuplicateEmail},
      {"BadParam", true, false, srvtext::kSignUpBadParam},
  };
  for (const auto& c : cases) {
    SetStatus(c.status);
    // The logged-in mark is removed before each case, so a success must write it again and a
    // failure must leave it absent.
    DeleteValue(kCU, kAppKey, regname::kUserLogged);
    // The password has a space at each end and an é, to show that nothing trims it and how the
    // non-ASCII character travels.
    auto worker = MakeThread<TLoginThread>(session, true, true, true, c.signUp, u" pass\u00e9 ",
                                           u"new@example.com", nullptr);
    WaitFor(worker);
    EXPECT_EQ(worker->Success(), c.success) << c.status;
    EXPECT_EQ(worker->Status(), c.status) << c.status;
    if (c.success) {
      EXPECT_TRUE(worker->ErrorText().empty()) << c.status;
      EXPECT_EQ(Stored(regname::kUserLogged), "1") << c.status;
      EXPECT_EQ(session.Login(), "new@example.com");
      EXPECT_EQ(session.Token(), "TOK");
      EXPECT_TRUE(session.HasSession());
    } else {
      EXPECT_EQ(worker->ErrorText(), ServerText(c.message)) << c.status;
      EXPECT_FALSE(ValueExists(kCU, kAppKey, regname::kUserLogged)) << c.status;
    }
    // The last request the server saw is the one this case made.
    const THttpTestRequest request = server.Requests().back();
    EXPECT_EQ(PathOf(request.Target),
              c.signUp ? "/api/client.asmx/FreeReg" : "/api/client.asmx/Auth");
    const TCryptURL p = Packed(request);
    EXPECT_EQ(p.GetParam("L"), "new@example.com");
    // The password arrives untrimmed, with é sent as the HTML entity "&eacute;".
    EXPECT_EQ(p.GetParam("P"), " pass&eacute; ");
    EXPECT_EQ(p.GetParam("CL_T"), "WIN");
    EXPECT_FALSE(p.GetParam("CFGID").empty());
    // The NL parameter is present exactly when the call is a sign-up.
    EXPECT_EQ(p.IndexOfParam("NL") >= 0, c.signUp);
    if (c.signUp) {
      EXPECT_EQ(p.GetParam("NL"), "1");
    }
  }
  // Every attempt is stamped.
  EXPECT_TRUE(ValueExists(kCU, kAppKey, regname::kLastSuccessLogin));
  // The typed credentials of the successful calls are what is stored now.
  std::string login, password;
  // Only the "OK" and "ok" rows succeeded; the credentials they typed are stored, with the
  // password kept as UTF-8 bytes (é is "\xc3\xa9").
  ASSERT_TRUE(LoadCredentials(regname::kLogin, kCredLogin, login, password));
  EXPECT_EQ(login, "new@example.com");
  EXPECT_EQ(password, " pass\xc3\xa9 ");
}

TEST_F(LoginWorkers, WithoutCredentialsNothingIsSent) {
  // With an empty login and password the worker ends with "ERROR" and no message before any
  // request goes out, yet it still stamps the last-login value.
  auto worker = MakeThread<TLoginThread>(session, true, true, false, false, u"", u"", nullptr);
  WaitFor(worker);
  EXPECT_FALSE(worker->Success());
  EXPECT_EQ(worker->Status(), "ERROR");
  EXPECT_TRUE(worker->ErrorText().empty());
  EXPECT_EQ(server.RequestCount(), 0u);
  EXPECT_TRUE(ValueExists(kCU, kAppKey, regname::kLastSuccessLogin));
}

TEST_F(LoginWorkers, LostConnectionGivesTheCommonMessage) {
  // A port with nothing listening refuses the connection, which the worker reports as "NOINET"
  // with the common login text.
  WriteText(kCU, kAppKey, regname::kApiGlobalUrl,
            "http://127.0.0.1:" + std::to_string(bwtest::UnusedLoopbackPort()) + "/");
  auto worker = MakeThread<TLoginThread>(session, false, true, false, false, u"pw", u"a@b.c", nullptr);
  WaitFor(worker);
  EXPECT_FALSE(worker->Success());
  EXPECT_EQ(worker->Status(), "NOINET");
  EXPECT_EQ(worker->ErrorText(), ServerText(srvtext::kAuthCommon));
}

// With nobody to ask, a login that fails for a reason that may pass is tried again, a bounded
// number of times; a wrong password, a proxy that wants credentials and a sign-up never are.
TEST_F(LoginWorkers, AnUnattendedLoginRidesOutWhatPassesAndNothingElse) {
  // A policy of 2 allows two further requests after the first, so at most three requests per login
  // while this object lives.
  bwtest::ScopedRetryPolicy unattended(2);
  // The front answer is given and removed on each request, but the last one stays, so any extra
  // request repeats it.
  std::vector<THttpTestResponse> script;  // the answers still to give, first first
  server.SetHandler([&](const THttpTestRequest& r) {
    std::lock_guard<std::mutex> hold(lock);
    THttpTestResponse response = script.front();
    if (script.size() > 1) script.erase(script.begin());
    const std::string element = PathOf(r.Target) == "/api/client.asmx/FreeReg" ? "FreeRegResult" : "AuthResult";
    // Only 200 answers are wrapped in the result element, with the scripted word as the status;
    // other statuses go out with an empty body.
    if (response.Status == 200) {
      response.Body = "<" + element + " Status=\"" + response.Body + "\" Token=\"TOK\" UrlBase=\"" +
                      server.Url("/") + "\"/>";
    }
    return response;
  });
  auto answer = [](int status, const std::string& word = std::string()) {
    THttpTestResponse response;
    response.Status = status;
    response.Body = word;
    return response;
  };
  // First row: 500 and "TemporarilyDown" may pass and the third request succeeds. Second row:
  // three failing answers use the first request and both tries, so the fourth answer is never
  // asked for. "LoginFailed", 407 and any sign-up are sent once only.
  const struct {
    bool signUp;
    std::vector<THttpTestResponse> answers;
    bool success;
    size_t requests;
  } cases[] = {
      {false, {answer(500), answer(200, "TemporarilyDown"), answer(200, "OK")}, true, 3},
      {false, {answer(503), answer(502), answer(500), answer(200, "OK")}, false, 3},  // out of tries
      {false, {answer(200, "LoginFailed")}, false, 1},
      {false, {answer(407)}, false, 1},
      {true, {answer(503), answer(200, "OK")}, false, 1},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard<std::mutex> hold(lock);
      // The script is swapped under the handler's mutex, since the handler reads it on the
      // server's side.
      script = c.answers;
    }
    // The request count grows across cases, so each case measures the difference from this
    // starting value.
    const size_t before = server.RequestCount();
    auto worker = MakeThread<TLoginThread>(session, false, true, false, c.signUp, u"pw", u"a@b.c", nullptr);
    WaitFor(worker);
    EXPECT_EQ(worker->Success(), c.success) << c.requests << (c.signUp ? " sign-up" : " login");
    EXPECT_EQ(server.RequestCount() - before, c.requests) << (c.signUp ? " sign-up" : " login");
  }
}

TEST_F(LoginWorkers, FailurePromptOnlyForTheMainWindowsOwnLogin) {
  SetStatus("LoginFailed");
  std::atomic<int> prompts{0};
  std::atomic<bool> onWindowThread{false};
  // The prompt returns true as if the user had logged in through the form, which turns the failed
  // login into a success for the worker that asked.
  SetLoginFailurePrompt([&](TLoginThread& worker) {
    ++prompts;
    // Records whether the prompt ran on the main thread of the dispatcher.
    onWindowThread = dispatcher.Get().IsMainThread();
    EXPECT_EQ(worker.ErrorText(), ServerText(srvtext::kAuthFailed));
    return true;  // the user logged in through the form
  });
  std::atomic<int> done{0};
  auto normal = MakeThread<TLoginThread>(session, true, false, false, false, u"pw", u"a@b.c",
                                         [&](TBWThread& t) {
                                           EXPECT_TRUE(t.IsFinished());
                                           ++done;
                                         });
  WaitFor(normal);
  // The done callback arrives through the dispatcher after the worker is finished (it checks
  // IsFinished itself), so it needs its own wait with pumping.
  ASSERT_TRUE(bwtest::WaitUntil([&] {
    PumpOrSleep(std::chrono::milliseconds(10));
    return done == 1;
  }));
  EXPECT_EQ(prompts, 1);
  EXPECT_TRUE(onWindowThread);
  EXPECT_TRUE(normal->Success());

  // This worker differs from the first only in its second flag, and the wizard worker is another
  // class; neither reaches the prompt, so the count stays at 1 and both fail.
  auto low = MakeThread<TLoginThread>(session, true, true, false, false, u"pw", u"a@b.c", nullptr);
  WaitFor(low);
  auto wizard =
      MakeThread<TLoginThreadWiz>(session, true, false, true, false, u"pw", u"a@b.c", nullptr);
  WaitFor(wizard);
  EXPECT_EQ(prompts, 1);
  EXPECT_FALSE(low->Success());
  EXPECT_FALSE(wizard->Success());
  // Removes the prompt, so later tests run without it.
  SetLoginFailurePrompt(nullptr);
}

TEST_F(LoginWorkers, SilentReloginUsesTheStoredCredentialsAndRemembersNothing) {
  // With no stored credentials the re-login returns false without sending any request.
  EXPECT_FALSE(RunSilentRelogin(session));  // nothing stored: no call
  EXPECT_EQ(server.RequestCount(), 0u);
  session.SetCredentials("stored@example.com", u"spw");
  EXPECT_TRUE(RunSilentRelogin(session));
  // The re-login sends the login that SetCredentials stored.
  EXPECT_EQ(Packed(server.Requests().back()).GetParam("L"), "stored@example.com");
  EXPECT_EQ(session.Token(), "TOK");
  // A silent re-login leaves the logged-in mark unwritten.
  EXPECT_FALSE(ValueExists(kCU, kAppKey, regname::kUserLogged));
  SetStatus("LoginFailed");
  // A failing status word makes the same re-login return false.
  EXPECT_FALSE(RunSilentRelogin(session));
}

}  // namespace
