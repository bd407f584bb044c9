// The service address of the login and set-up windows: what a typed address must look like and
// how it is stored, when the set-up asks for it first, and how a login that got no answer
// names the reason.

#include "startup/service_address.h"

#include <gtest/gtest.h>

#include <string>

#include "core/dispatcher.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "core/settings.h"
#include "server/bw_server.h"
#include "startup/login_rules.h"
#include "tests/fakes/hermetic_env.h"
#include "tests/fakes/http_test_server.h"

namespace {

constexpr THive kCU = THive::CurrentUser;
constexpr THive kLM = THive::LocalMachine;

TEST(ServiceAddress, TypedAddressesAreCheckedAndStoredWithOneSlash) {
  using P = TServiceAddressProblem;
  struct TCase {
    const char16_t* typed;
    P problem;
    const char* stored;
  } cases[] = {
      {u"  http://backup.example.org:8410 ", P::None, "http://backup.example.org:8410/"},
      {u"HTTPS://Backup.Example.org/bw/", P::None, "https://Backup.Example.org/bw/"},
      {u"http://[::1]:8410", P::None, "http://[::1]:8410/"},
      {u"http://192.168.1.20", P::None, "http://192.168.1.20/"},
      {u"", P::Empty, ""},
      {u"   ", P::Empty, ""},
      {u"backup.example.org:8410", P::Scheme, ""},
      {u"ftp://backup.example.org/", P::Scheme, ""},
      {u"http://", P::NoHost, ""},
      {u"http:///api", P::NoHost, ""},
      {u"http://:8410/", P::NoHost, ""},
      {u"http://[::1/", P::NoHost, ""},
      {u"http://backup example.org/", P::Blank, ""},
      {u"http://anna:secret@backup.example.org/", P::Credentials, ""},
      {u"http://backup.example.org:0/", P::Port, ""},
      {u"http://backup.example.org:65536/", P::Port, ""},
      {u"http://backup.example.org:84x0/", P::Port, ""},
      {u"http://backup.example.org:/", P::Port, ""},
      {u"http://backup.example.org/?a=1", P::Extra, ""},
      {u"http://backup.example.org/#top", P::Extra, ""},
  };
  for (const TCase& c : cases) {
    const TServiceAddressCheck check = CheckServiceAddress(c.typed);
    EXPECT_EQ(check.Problem, c.problem) << platform::WideToUtf8(c.typed);
    EXPECT_EQ(check.Address, c.stored) << platform::WideToUtf8(c.typed);
    EXPECT_EQ(ServiceAddressProblemText(check.Problem).empty(), c.problem == P::None);
  }

  bwtest::ScopedFreshHives hives;
  ASSERT_TRUE(StoreServiceAddress("http://backup.example.org:8410/"));
  EXPECT_EQ(CurrentServiceAddress(), "http://backup.example.org:8410/");
  EXPECT_EQ(Settings().ApiGlobalUrl, "http://backup.example.org:8410/");  // read again at once
  std::string stored;
  ASSERT_TRUE(ReadText(kCU, kAppKey, regname::kApiGlobalUrl, stored));
  EXPECT_EQ(stored, "http://backup.example.org:8410/");
}

TEST(ServiceAddress, TheSetUpAsksFirstOnlyWhereNobodyChoseAndTheBuiltInOneIsThisComputer) {
  struct TCase {
    bool chosen;
    const char* builtIn;
    bool asked;
  } cases[] = {
      {false, "http://127.0.0.1:8410/", true},
      {false, "http://localhost:8410/", true},
      {false, "http://[::1]:8410/", true},
      {true, "http://127.0.0.1:8410/", false},    // the user or the machine chose one
      {false, "https://backup.example.com/", false},  // a build for a hosted service
      {false, "", false},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(AskServiceAddressFirst(c.chosen, c.builtIn), c.asked) << c.chosen << " " << c.builtIn;
  }
  EXPECT_EQ(ServiceHost("http://anna@backup.example.org:8410/x"), "backup.example.org");
  EXPECT_EQ(ServiceHost("https://[fe80::1]/"), "fe80::1");
  EXPECT_EQ(ServiceHost("backup.example.org"), "");

  // With this process's settings: a value of the user or of the machine is a choice.
  bwtest::ScopedFreshHives hives;
  EXPECT_TRUE(ServiceAddressAskedFirst());
  ASSERT_TRUE(WriteText(kLM, kAppKey, regname::kApiGlobalUrl, "http://backup.example.org/"));
  EXPECT_FALSE(ServiceAddressAskedFirst());
  ASSERT_TRUE(DeleteValue(kLM, kAppKey, regname::kApiGlobalUrl));
  ASSERT_TRUE(StoreServiceAddress("http://127.0.0.1:8410/"));
  EXPECT_FALSE(ServiceAddressAskedFirst());
}

TEST(ServiceAddress, ALoginWithoutAnyAnswerNamesTheAddressAndTheReason) {
  bwtest::ScopedFreshHives hives;
  TScopedHeadlessDispatcher dispatcher;
  const std::string closed = "http://127.0.0.1:" + std::to_string(bwtest::UnusedLoopbackPort()) + "/";
  EXPECT_EQ(UnansweredServiceReason(closed), "connection refused");
  ASSERT_TRUE(StoreServiceAddress(closed));

  TBWServer session;
  TLoginRequest request;
  request.Login = u"anna@example.org";
  request.Password = u"pass word";
  request.SignUp = true;
  const TLoginOutcome outcome = RunLogin(session, request);
  EXPECT_FALSE(outcome.Success);
  EXPECT_EQ(outcome.Status, "NOINET");
  EXPECT_EQ(platform::WideToUtf8(outcome.ErrorText), "Cannot reach " + closed + ": connection refused.");

  // Something answers there, but not as a backup service: its failure stands as it was.
  bwtest::THttpTestServer other;
  EXPECT_EQ(UnansweredServiceReason(other.Url("/")), "");
}

}  // namespace
