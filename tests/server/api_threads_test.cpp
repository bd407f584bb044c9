// The call threads against a scripted loopback server: what each request sends, how the
// answers, proxy prompts, expired sessions and downloads are handled.

#include "server/api_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

#include "core/dispatcher.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "server/bw_server.h"
#include "server/contents_interface.h"
#include "support/crypt_url.h"
#include "tests/fakes/hermetic_env.h"
#include "tests/fakes/http_test_server.h"

using bwtest::THttpTestRequest;
using bwtest::THttpTestResponse;
using bwtest::THttpTestServer;

namespace {

// Converts a wide string to UTF-8 so statuses and error texts can be compared with plain string
// literals.
std::string U8(const WideString& text) { return platform::WideToUtf8(text); }

// The path of a request target (absolute through a proxy, or origin form).
std::string PathOf(const std::string& target) {
  std::string rest = target;
  const size_t scheme = rest.find("://");
  if (scheme != std::string::npos) rest = rest.substr(rest.find('/', scheme + 3));
  return rest.substr(0, rest.find('?'));
}

// Returns the raw, undecoded value of the first query item named exactly `name`, or an empty
// string when there is no query or no such item. For "/x?cu=A&token=TK" and "token", the item
// "token=TK" matches and "TK" is returned.
std::string QueryArg(const std::string& target, const std::string& name) {
  const size_t q = target.find('?');
  if (q == std::string::npos) return std::string();
  std::string query = target.substr(q + 1);
  size_t pos = 0;
  while (pos <= query.size()) {
    size_t end = query.find('&', pos);
    if (end == std::string::npos) end = query.size();
    const std::string item = query.substr(pos, end - pos);
    // The match includes the '=' so that "token" never matches an item such as "tokenX=…".
    if (item.compare(0, name.size() + 1, name + "=") == 0) return item.substr(name.size() + 1);
    pos = end + 1;
  }
  return std::string();
}

// Decodes the encrypted parameter block that a call packs into one query argument, "cu" by default
// and "tbcu" for downloads; a failed decode is recorded as a test failure showing the target, and
// an empty TCryptURL is returned.
TCryptURL Params(const THttpTestRequest& request, const std::string& arg = "cu") {
  TCryptURL params;
  EXPECT_TRUE(params.Decode(QueryArg(request.Target, arg))) << request.Target;
  return params;
}

// Wraps an answer element in an XML declaration and sends it with a UTF-8 XML content type, which
// is the form in which the calls read their result element.
THttpTestResponse Xml(const std::string& body) {
  THttpTestResponse r;
  r.Body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + body;
  r.Headers = {{"Content-Type", "text/xml; charset=utf-8"}};
  return r;
}

// A scripted service: one handler per path, counting the requests per path.
class TFakeService {
 public:
  using THandler = std::function<THttpTestResponse(const THttpTestRequest&, int count)>;

  // The server calls Dispatch for every request it receives; the mutex and both maps are declared
  // before `server_`, so they exist before the server can take a request.
  TFakeService()
      : server_([this](const THttpTestRequest& request) { return Dispatch(request); }) {}

  // Replacing a path's handler is allowed while requests are running, because Dispatch works on a
  // copy taken under the lock.
  void On(const std::string& path, THandler handler) {
    std::lock_guard<std::mutex> hold(lock_);
    handlers_[path] = std::move(handler);
  }
  // Counts each request that reached a path, including those that got a 404 because no handler was
  // installed.
  int Count(const std::string& path) {
    std::lock_guard<std::mutex> hold(lock_);
    return counts_[path];
  }
  // Reads the server's own request log rather than `counts_`, filtered through PathOf so that
  // requests sent through a proxy with absolute targets are matched too.
  std::vector<THttpTestRequest> RequestsTo(const std::string& path) {
    std::vector<THttpTestRequest> out;
    for (const auto& r : server_.Requests())
      if (PathOf(r.Target) == path) out.push_back(r);
    return out;
  }
  std::string Url() const { return server_.Url("/"); }
  THttpTestServer& Server() { return server_; }

 private:
  THttpTestResponse Dispatch(const THttpTestRequest& request) {
    THandler handler;
    int count = 0;
    {
      std::lock_guard<std::mutex> hold(lock_);
      const std::string path = PathOf(request.Target);
      // The count is incremented before the handler runs, so the first request to a path sees
      // count 1, which is what handlers use to answer the first request differently.
      count = ++counts_[path];
      auto it = handlers_.find(path);
      // The handler is copied out while the lock is held and called after it is released, so a
      // slow or stalling handler never blocks On or Count from the test thread.
      if (it != handlers_.end()) handler = it->second;
    }
    // A path with no handler gets a bare 404.
    if (!handler) {
      THttpTestResponse r;
      r.Status = 404;
      return r;
    }
    return handler(request, count);
  }

  std::mutex lock_;
  std::map<std::string, THandler> handlers_;
  std::map<std::string, int> counts_;
  THttpTestServer server_;  // last: stops before the handlers go
};

constexpr const char* kAuth = "/api/client.asmx/Auth";
constexpr const char* kGetBackupSet = "/api/client.asmx/GetBackupSet";
constexpr const char* kBeginJob = "/api/client.asmx/BeginBackupJob";
constexpr const char* kEndJob = "/api/client.asmx/EndBackupJob";
constexpr const char* kUploadDir = "/api/client.asmx/UploadDir";
constexpr const char* kUpdateDir = "/api/client.asmx/UpdateDir";
constexpr const char* kUpdateFile = "/api/client.asmx/UpdateFile";
constexpr const char* kContents = "/api/bcont.aspx";
constexpr const char* kDownload = "/dnl.aspx";

class ApiThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    // Proxy variables from the surrounding environment are cleared so that requests go straight to
    // the loopback service; the proxy tests set http_proxy themselves afterwards.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"})
      unsetenv(name);
    // Stores the fake service's address as the global API address setting, and the session's base,
    // token and credentials are set to values the tests compare against later.
    WriteText(THive::CurrentUser, kAppKey, regname::kApiGlobalUrl, service.Url());
    session.SetApiBase(service.Url());
    session.SetToken("TK");
    session.SetCredentials("me@example.com", u"pw");
    // The login answers with a new token and the same base.
    service.On(kAuth, [this](const THttpTestRequest&, int count) {
      return Xml("<AuthResult Status=\"OK\" Token=\"NEW" + std::to_string(count) + "\" UrlBase=\"" +
                 service.Url() + "\"/>");
    });
  }

  // Waits for the call through WaitForCall and returns the call itself, so a status or parameter
  // check can follow directly on the result.
  template <class T>
  T& Wait(TThreadPtr<T>& call) {
    EXPECT_TRUE(call);
    EXPECT_TRUE(WaitForCall(*call));
    return *call;
  }

  // Members are destroyed in reverse order: the session goes first, then the service with its
  // server, then the dispatcher.
  TScopedHeadlessDispatcher dispatcher;
  TFakeService service;
  TBWServer session;
};

// ---- requests -----------------------------------------------------------------------------------

TEST_F(ApiThreads, EveryCallSendsItsParametersAndReadsItsElement) {
  // With "S1" set as the current backup set and "J1" as the current job, calls given an empty set
  // id are expected to send BSI "S1", and the directory and end-of-job calls to send BJI "J1".
  session.AddBackupSet(TBWBackupSet{"S1", "", u"", u"", 0, 0, 0});
  session.SetBackupSet("S1");
  session.SetJobId("J1");
  for (const char* path : {kGetBackupSet, kBeginJob, kEndJob, kUploadDir, kUpdateDir, kUpdateFile}) {
    // Each path answers with "<Name>Result Status=\"OK\"/>", where Name is the last path segment;
    // for example kUploadDir gives "UploadDirResult". The three calls whose element differs from
    // their path are renamed, so that each call finds the element it reads.
    service.On(path, [path](const THttpTestRequest&, int) {
      std::string element = std::string(path).substr(std::string(path).rfind('/') + 1);
      if (element == "GetBackupSet") element = "BackupSet";
      if (element == "BeginBackupJob") element = "BeginJob";
      if (element == "EndBackupJob") element = "EndJob";
      return Xml("<" + element + "Result Status=\"OK\"/>");
    });
  }
  const TDateTime created = 45000.5;   // 2023-03-15 12:00
  const TDateTime modified = 45001.25;  // 2023-03-16 06:00

  // An empty set id falls back to the current set "S1", and the machine, host and user fields
  // carry the real values, host and user entity-encoded.
  auto sets = session.RequestBackupSets("", true, false, false, false);
  EXPECT_EQ(U8(Wait(sets).Status()), "OK");
  TCryptURL p = Params(service.RequestsTo(kGetBackupSet).back());
  EXPECT_EQ(QueryArg(service.RequestsTo(kGetBackupSet).back().Target, "token"), "TK");
  EXPECT_EQ(p.GetParam("BSI"), "S1");
  EXPECT_EQ(p.GetParam("HWID"), TBWServer::MachineHWID());
  EXPECT_EQ(p.GetParam("HOST"), HtmlEntityEncode(TBWServer::HostName()));
  EXPECT_EQ(p.GetParam("USER"), HtmlEntityEncode(TBWServer::UserName()));
  EXPECT_EQ(p.GetParam("FN"), "1");
  EXPECT_EQ(p.GetParam("FU"), "0");

  // An explicit id "S9" is sent as given, and with these flags the machine, host and user fields
  // go out as "UNKNOWN" and FU as "1".
  auto anonymous = session.RequestBackupSets("S9", false, true, true, false);
  Wait(anonymous);
  p = Params(service.RequestsTo(kGetBackupSet).back());
  EXPECT_EQ(p.GetParam("BSI"), "S9");
  EXPECT_EQ(p.GetParam("HWID"), "UNKNOWN");
  EXPECT_EQ(p.GetParam("HOST"), "UNKNOWN");
  EXPECT_EQ(p.GetParam("USER"), "UNKNOWN");
  EXPECT_EQ(p.GetParam("FU"), "1");

  auto begin = session.RequestBeginBackupJob("", false);
  EXPECT_EQ(U8(Wait(begin).Status()), "OK");
  EXPECT_EQ(Params(service.RequestsTo(kBeginJob).back()).GetParam("BSI"), "S1");

  // A new directory (second argument true) is sent to UploadDir. Its path is entity-encoded: "&"
  // becomes "&amp;" and "é" becomes "&eacute;", while the brackets, colon, backslash and space
  // pass unchanged. The given attribute value is expected to come out as the letters "DI".
  auto newDir = session.RequestDirRecord("", true, 0x80000 | 0x10, created, u"DOCS[x]:\\a&b \u00e9", false);
  EXPECT_NE(dynamic_cast<TBWServerUploadDirThread*>(newDir.get()), nullptr);
  EXPECT_EQ(U8(Wait(newDir).Status()), "OK");
  EXPECT_TRUE(newDir->ErrorText().empty());
  p = Params(service.RequestsTo(kUploadDir).back());
  EXPECT_EQ(p.GetParam("BSI"), "S1");
  EXPECT_EQ(p.GetParam("BJI"), "J1");
  EXPECT_EQ(p.GetParam("PATH"), "DOCS[x]:\\a&amp;b &eacute;");
  EXPECT_EQ(p.GetParam("CDATE"), "20230315 12:00:00");
  EXPECT_EQ(p.GetParam("ATTRS"), "DI");

  // An existing directory (second argument false) goes to UpdateDir with its own set id "S2". The
  // test expects the attribute value given here to produce an empty ATTRS field.
  auto oldDir = session.RequestDirRecord("S2", false, 0x2000, created, u"p", false);
  EXPECT_NE(dynamic_cast<TBWServerUpdateDirThread*>(oldDir.get()), nullptr);
  EXPECT_EQ(U8(Wait(oldDir).Status()), "OK");
  EXPECT_EQ(Params(service.RequestsTo(kUpdateDir).back()).GetParam("BSI"), "S2");
  EXPECT_EQ(Params(service.RequestsTo(kUpdateDir).back()).GetParam("ATTRS"), "");

  // A file record is sent to UpdateFile with its size as decimal text and its MD5 as given.
  auto file = session.RequestFileRecord("", 0x20, modified, created, "d41d8cd98f00b204e9800998ecf8427e",
                                        5000000, u"DOCS[x]:\\f.txt", true);
  EXPECT_EQ(U8(Wait(file).Status()), "OK");
  p = Params(service.RequestsTo(kUpdateFile).back());
  EXPECT_EQ(p.GetParam("SIZE"), "5000000");
  EXPECT_EQ(p.GetParam("MD5"), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(p.GetParam("CDATE"), "20230315 12:00:00");
  // The hour in a date is written without a leading zero: 6 o'clock is sent as "6:00:00", while
  // the creation time above is sent as "12:00:00".
  EXPECT_EQ(p.GetParam("MDATE"), "20230316 6:00:00");
  EXPECT_EQ(p.GetParam("ATTRS"), "AI");
  EXPECT_EQ(p.GetParam("PATH"), "DOCS[x]:\\f.txt");

  auto end = session.RequestEndBackupJob("", 3, false);
  EXPECT_EQ(session.JobId(), "");  // the job is over as soon as its end is asked for
  EXPECT_EQ(U8(Wait(end).Status()), "OK");
  p = Params(service.RequestsTo(kEndJob).back());
  EXPECT_EQ(p.GetParam("BJI"), "J1");
  // The end reason passed in, 3, is sent as EREAS "3".
  EXPECT_EQ(p.GetParam("EREAS"), "3");
}

TEST_F(ApiThreads, BeginAndEndJobWithTheirAnswers) {
  service.On(kBeginJob, [](const THttpTestRequest&, int count) {
    // The first begin request finds no free slot. The test expects the number in MaxUplSize, 15,
    // to appear in the error text as "15 minutes".
    if (count == 1) return Xml("<BeginJobResult Status=\"NoSlot\" MaxUplSize=\"15\"/>");
    // The second answer is OK, and its JobId, Token and MaxUplSize are expected to be copied into
    // the session as job id, token and largest chunk.
    return Xml("<BeginJobResult Status=\"OK\" JobId=\"J7\" MaxUplSize=\"1048576\" Token=\"T7\"/>");
  });
  service.On(kEndJob, [](const THttpTestRequest&, int) {
    return Xml("<EndJobResult Status=\"LimitReached\"/>");
  });
  auto busy = session.RequestBeginBackupJob("S", false);
  EXPECT_EQ(U8(Wait(busy).Status()), "NoSlot");
  EXPECT_NE(U8(busy->ErrorText()).find("15 minutes"), std::string::npos);
  auto begin = session.RequestBeginBackupJob("S", false);
  EXPECT_EQ(U8(Wait(begin).Status()), "OK");
  EXPECT_TRUE(begin->ErrorText().empty());
  EXPECT_EQ(session.JobId(), "J7");
  EXPECT_EQ(session.Token(), "T7");
  EXPECT_EQ(session.LargestChunk(), 1048576);
  // The end call takes the job id the OK answer stored, "J7", and reports an error status such as
  // "LimitReached" as it stands.
  auto end = session.RequestEndBackupJob("S", 0, false);
  EXPECT_EQ(U8(Wait(end).Status()), "LimitReached");
  EXPECT_EQ(Params(service.RequestsTo(kEndJob).back()).GetParam("BJI"), "J7");
}

TEST_F(ApiThreads, TransportFailuresAndBadAnswers) {
  // A loopback port with nothing listening makes the connection fail, and the call reports
  // "NOINET" with the common backup-set message.
  session.SetApiBase("http://127.0.0.1:" + std::to_string(bwtest::UnusedLoopbackPort()) + "/");
  auto offline = session.RequestBeginBackupJob("S", false);
  EXPECT_EQ(U8(Wait(offline).Status()), "NOINET");
  EXPECT_EQ(offline->ErrorText(), ServerText(srvtext::kBackupSetCommon));

  session.SetApiBase(service.Url());
  // An HTTP 500 on the first request and a body without the expected result element on the second
  // both end as "ERROR" with the same common message.
  service.On(kBeginJob, [](const THttpTestRequest&, int count) {
    THttpTestResponse r = Xml("<BeginJobResult Status=\"OK\"/>");
    if (count == 1) r.Status = 500;
    if (count == 2) r.Body = "<Unrelated/>";
    return r;
  });
  for (int i = 0; i < 2; ++i) {
    auto call = session.RequestBeginBackupJob("S", false);
    EXPECT_EQ(U8(Wait(call).Status()), "ERROR");
    EXPECT_EQ(call->ErrorText(), ServerText(srvtext::kBackupSetCommon));
  }
}

TEST_F(ApiThreads, FreeingACallCancelsARequestThePeerNeverAnswers) {
  service.On(kBeginJob, [](const THttpTestRequest&, int) {
    THttpTestResponse silent;
    silent.NoAnswer = true;
    return silent;
  });
  auto call = session.RequestBeginBackupJob("S", false);
  // The call is dropped only after the request has reached the server, so what is measured is the
  // cancel of a request already in flight.
  ASSERT_TRUE(bwtest::WaitUntil([&] { return service.Count(kBeginJob) == 1; }));
  const auto start = std::chrono::steady_clock::now();
  call.reset();  // the owner gave up waiting
  // Without the cancel the request would run into the 60-second stall limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// ---- expired sessions -------------------------------------------------------------------------

TEST_F(ApiThreads, ExpiredTwiceLogsInOnceAndEndsExpired) {
  // Every answer says the session expired: the call logs in once, repeats once with the new token,
  // and then gives up, reporting "Expired".
  service.On(kGetBackupSet, [](const THttpTestRequest&, int) {
    return Xml("<BackupSetResult Status=\"Expired\"/>");
  });
  auto call = session.RequestBackupSets("", false, false, false, false);
  EXPECT_EQ(U8(Wait(call).Status()), "Expired");
  EXPECT_EQ(service.Count(kAuth), 1);
  const auto requests = service.RequestsTo(kGetBackupSet);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(QueryArg(requests[0].Target, "token"), "TK");
  EXPECT_EQ(QueryArg(requests[1].Target, "token"), "NEW1");  // the renewed session's token
  // The silent login used the stored credentials.
  TCryptURL login = Params(service.RequestsTo(kAuth)[0]);
  EXPECT_EQ(login.GetParam("L"), "me@example.com");
  EXPECT_EQ(login.GetParam("P"), "pw");
}

TEST_F(ApiThreads, ExpiredThenRenewedSucceeds) {
  service.On(kBeginJob, [](const THttpTestRequest& r, int) {
    // Only requests with the old token "TK" get the lowercase "expired" status, and the test
    // expects it to trigger the renewal as well. The second attempt uses "NEW1" and succeeds, so
    // Attempts() is 2 and the new job id is stored.
    if (QueryArg(r.Target, "token") == "TK") return Xml("<BeginJobResult Status=\"expired\"/>");
    return Xml("<BeginJobResult Status=\"OK\" JobId=\"J2\"/>");
  });
  auto call = session.RequestBeginBackupJob("S", false);
  EXPECT_EQ(U8(Wait(call).Status()), "OK");
  EXPECT_EQ(session.JobId(), "J2");
  EXPECT_EQ(service.Count(kAuth), 1);
  EXPECT_EQ(call->Attempts(), 2);
}

TEST_F(ApiThreads, WrongServerWithFailedReloginIsNotRepeated) {
  // Both the login and the call fail: "WrongServer" leads to exactly one login, and since that
  // login is refused, the end-of-job call is not sent a second time.
  service.On(kAuth, [](const THttpTestRequest&, int) {
    return Xml("<AuthResult Status=\"LoginFailed\"/>");
  });
  service.On(kEndJob, [](const THttpTestRequest&, int) {
    return Xml("<EndJobResult Status=\"WrongServer\"/>");
  });
  auto call = session.RequestEndBackupJob("S", 0, false);
  EXPECT_EQ(U8(Wait(call).Status()), "WrongServer");
  EXPECT_EQ(service.Count(kAuth), 1);
  EXPECT_EQ(service.Count(kEndJob), 1);
}

// ---- proxy --------------------------------------------------------------------------------------

class TScriptedPrompter : public TCredentialsPrompter {
 public:
  // Records each prompt and fills in fixed proxy credentials. `remember` is set to false so that
  // nothing is kept in the settings, and the return value is `confirm`, which tells the caller
  // whether the user accepted the prompt.
  bool PromptCredentials(const WideString& caption, const WideString& text, WideString& user,
                         WideString& password, bool& remember) override {
    ++calls;
    lastCaption = caption;
    lastText = text;
    user = u"proxyuser";
    password = u"proxy pass";
    remember = false;
    return confirm;
  }
  // The count is atomic because the prompt can be answered on a thread other than the one that
  // reads the count.
  std::atomic<int> calls{0};
  WideString lastCaption, lastText;
  bool confirm = true;
};

// Counts the answers it is asked to read and the status each had.
class TCountingBeginJob : public TBWServerBeginBackupJobThread {
 public:
  using TBWServerBeginBackupJobThread::TBWServerBeginBackupJobThread;
  // Notes the HTTP status of every answer handed to ReadAnswer before the normal reading runs, so
  // the test can check that a proxy refusal never reaches it.
  void ReadAnswer() override {
    readStatuses.push_back(HttpStatus());
    TBWServerBeginBackupJobThread::ReadAnswer();
  }
  std::vector<int32_t> readStatuses;  // only touched on the window thread
};

TEST_F(ApiThreads, ProxyAsksForCredentialsThenTheAnswerIsReadOnce) {
  TScriptedPrompter prompter;
  SetCredentialsPrompter(&prompter);
  // The fake service is made its own proxy. Requests then arrive with absolute targets, which
  // PathOf strips, and the handler plays the proxy by refusing with 407 until a
  // Proxy-Authorization header is present.
  setenv("http_proxy", service.Url().c_str(), 1);
  service.On(kBeginJob, [](const THttpTestRequest& r, int) {
    if (!r.HasHeader("Proxy-Authorization")) {
      THttpTestResponse denied;
      denied.Status = 407;
      denied.Headers = {{"Proxy-Authenticate", "Basic realm=\"proxy\""}};
      return denied;
    }
    return Xml("<BeginJobResult Status=\"OK\" JobId=\"JP\"/>");
  });
  // The call is built directly with the counting subclass; its URL is assembled from ApiBase, so
  // ApiBase must end in "/" for the path to match kBeginJob.
  auto call = MakeThread<TCountingBeginJob>(session, false, false,
                                            session.ApiBase() + "api/client.asmx/BeginBackupJob?token=%token");
  Wait(call);
  EXPECT_EQ(U8(call->Status()), "OK");
  // Only the final 200 was read as an answer, once; the 407 was dealt with before the answer was
  // read.
  EXPECT_EQ(call->readStatuses, std::vector<int32_t>{200});
  EXPECT_EQ(prompter.calls, 1);
  EXPECT_EQ(prompter.lastText, ServerText(srvtext::kProxyAuthRequired));
  const auto requests = service.RequestsTo(kBeginJob);
  // The HTTP library may probe the proxy's scheme once before it sends the credentials.
  ASSERT_GE(requests.size(), 2u);
  // The first request's target is absolute, which shows it went through the proxy, and it has no
  // credentials. The last request carries Basic credentials made from what the prompter returned.
  EXPECT_EQ(requests[0].Target.rfind("http://127.0.0.1", 0), 0u);  // went through the proxy
  EXPECT_FALSE(requests[0].HasHeader("Proxy-Authorization"));
  EXPECT_NE(requests.back().Header("Proxy-Authorization").find("Basic "), std::string::npos);
  EXPECT_EQ(session.ProxyUser(), "proxyuser");
  EXPECT_EQ(session.JobId(), "JP");
  // Not to be remembered: the proxy credentials are not stored.
  EXPECT_FALSE(ValueExists(THive::CurrentUser, kAppKey, regname::kProxy));
  // The prompter is a local object, so it is uninstalled before it goes out of scope.
  SetCredentialsPrompter(nullptr);
}

TEST_F(ApiThreads, CancelledProxyPromptEndsWithTheDefaultMessage) {
  TScriptedPrompter prompter;
  prompter.confirm = false;
  setenv("http_proxy", service.Url().c_str(), 1);
  service.On(kBeginJob, [](const THttpTestRequest&, int) {
    THttpTestResponse denied;
    denied.Status = 407;
    denied.Headers = {{"Proxy-Authenticate", "Basic realm=\"proxy\""}};
    return denied;
  });
  // The first round has a prompter that declines, and the second has no prompter at all. Both
  // rounds end as "ERROR" with the common message and keep the 407 status.
  for (TCredentialsPrompter* installed : {static_cast<TCredentialsPrompter*>(&prompter),
                                          static_cast<TCredentialsPrompter*>(nullptr)}) {
    SetCredentialsPrompter(installed);
    auto call = session.RequestBeginBackupJob("S", false);
    EXPECT_EQ(U8(Wait(call).Status()), "ERROR");
    EXPECT_EQ(call->ErrorText(), ServerText(srvtext::kBackupSetCommon));
    EXPECT_EQ(call->HttpStatus(), 407);
  }
  // One prompt and two requests in total: after a declined or missing prompt, the 407 request is
  // not repeated.
  EXPECT_EQ(prompter.calls, 1);
  EXPECT_EQ(service.Count(kBeginJob), 2);
  SetCredentialsPrompter(nullptr);
}

// ---- listing --------------------------------------------------------------------------------------

TEST_F(ApiThreads, ContentsCallKeepsTheHeadersAheadOfTheListing) {
  // A set whose numbers are non-zero is stored as current, so that the empty id passed below
  // resolves to "S".
  session.SetCredentials("me", u"pw");
  session.AddBackupSet(TBWBackupSet{"S", "", u"", u"", 5, 1, 0});
  session.SetBackupSet("S");
  // The plain-text listing has a header that carries a new token. Its body holds one folder row
  // and one file row between the [FOLDERS], [FILES] and [END] markers.
  service.On(kContents, [](const THttpTestRequest&, int) {
    THttpTestResponse r;
    r.Headers = {{"Content-Type", "text/plain"}, {"X-BWB-Token", "LT"}};
    r.Body =
        "[FOLDERS]\r\n1\tD\t20240101 1:00:00\t0\tDOCS[%MYDOCUMENTS%]:\r\n\r\n[FILES]\r\n"
        "5\tm\tA\t20240101 1:00:00\t20240101 1:00:00\t20240101 1:00:00\t1\ta.txt\r\n\r\n[END]\r\n";
    return r;
  });
  auto call = session.RequestBackupContents("", u"", false, false);
  EXPECT_EQ(U8(Wait(call).Status()), "OK");
  // This call keeps the response headers, so the first line of Lines() is the status line, ahead
  // of the listing rows.
  EXPECT_TRUE(call->KeepHeaders());
  const auto lines = call->Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front().rfind("HTTP/1.1 200", 0), 0u);
  // The token sent in the X-BWB-Token header replaces the session token, and the one file row is
  // parsed into the session's contents.
  EXPECT_EQ(session.Token(), "LT");
  EXPECT_TRUE(session.ContentsLoaded());
  EXPECT_EQ(session.Contents().FileCount(), 1);
  const TCryptURL p = Params(service.RequestsTo(kContents).back());
  // The listing is asked for in text form ("TXT"), with an empty ROOT for the empty root argument
  // and NR "0".
  EXPECT_EQ(p.GetParam("FMT"), "TXT");
  EXPECT_EQ(p.GetParam("ROOT"), "");
  EXPECT_EQ(p.GetParam("NR"), "0");
  EXPECT_EQ(p.GetParam("BSI"), "S");
}

// ---- download --------------------------------------------------------------------------------------

std::string Pattern(size_t n) {
  // Fills n bytes with lowercase letters. Adding i / 251 shifts the sequence every 251 bytes, so
  // it does not simply repeat every 26 bytes: byte 0 is 'a', byte 1 is 'h', and byte 251 is 'q'.
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

// Reads the whole file as binary; a missing file gives an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(ApiThreads, DownloadResumesWithARangeRequest) {
  // The server honours Range headers. 120000 of the 300000 bytes are already on disk, so a resumed
  // download should ask for "bytes=120000-", get a 206, and append the remaining 180000 bytes.
  const std::string content = Pattern(300000);
  service.On(kDownload, [&content](const THttpTestRequest&, int) {
    THttpTestResponse r;
    r.Body = content;
    r.HonourRange = true;
    return r;
  });
  const std::string path = bwtest::MakeTempDir("dl") + "/f.bin";
  {
    std::ofstream part(path, std::ios::binary);
    part << content.substr(0, 120000);
  }
  int64_t lastDone = 0;
  const int32_t status = session.DownloadFile("S", u"DOCS[x]:\\f.bin", path, true,
                                              [&](int64_t done, int64_t) { lastDone = done; });
  EXPECT_EQ(status, 206);
  EXPECT_EQ(ReadFile(path), content);
  // The progress callback must have been called with a positive count of bytes done.
  EXPECT_GT(lastDone, 0);
  const auto requests = service.RequestsTo(kDownload);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("Range"), "bytes=120000-");
  // Downloads pack their parameters into "tbcu" rather than "cu", with the set id and the path as
  // given.
  const TCryptURL p = Params(requests[0], "tbcu");
  EXPECT_EQ(p.GetParam("BSI"), "S");
  EXPECT_EQ(p.GetParam("PATH"), "DOCS[x]:\\f.bin");

  // Without resume the file is written afresh.
  EXPECT_EQ(session.DownloadFile("S", u"p", path, false, nullptr), 200);
  EXPECT_EQ(ReadFile(path), content);
  // File after file, as a restore goes, the downloads share one kept connection.
  EXPECT_EQ(session.DownloadFile("S", u"p", path, false, nullptr), 200);
  EXPECT_EQ(ReadFile(path), content);
  const auto all = service.RequestsTo(kDownload);
  ASSERT_EQ(all.size(), 3u);
  // The second and third downloads were served on the same server connection, so the connection is
  // kept between downloads.
  EXPECT_EQ(all[2].Connection, all[1].Connection);
}

TEST_F(ApiThreads, DownloadRefusedLogsInOnceAndRepeats) {
  // Requests with the old token get a 403; after one login the download is repeated with "NEW1"
  // and gets the data.
  service.On(kDownload, [](const THttpTestRequest& r, int) {
    THttpTestResponse answer;
    if (QueryArg(r.Target, "token") == "TK") {
      answer.Status = 403;
    } else {
      answer.Body = "data";
    }
    return answer;
  });
  const std::string path = bwtest::MakeTempDir("dl") + "/g.bin";
  EXPECT_EQ(session.DownloadFile("", u"p", path, false, nullptr), 200);
  EXPECT_EQ(ReadFile(path), "data");
  EXPECT_EQ(service.Count(kAuth), 1);

  // With the token now "NEW1", a 404 also leads to one login and one repeat. That makes four
  // downloads in total: 403 then 200, followed by 404 then 404.
  service.On(kDownload, [](const THttpTestRequest&, int) {
    THttpTestResponse missing;
    missing.Status = 404;
    return missing;
  });
  EXPECT_EQ(session.DownloadFile("", u"p", path, false, nullptr), 404);
  EXPECT_EQ(service.Count(kAuth), 2);  // once more for this download, and no more
  EXPECT_EQ(service.Count(kDownload), 4);
}

// A stop request ends a download that is running, stalled or trickling, fresh or resumed, long
// before the file could have finished (or the stall limit could have struck); the stopped
// download is neither retried nor taken for a refusal that needs a new login.
TEST_F(ApiThreads, StoppedDownloadEndsAtOnceWithoutRetryOrLogin) {
  // Each case sets whether the download resumes, how many bytes the server sends before it stops
  // sending, and the size and delay of the pieces the body is sent in.
  struct TCase {
    const char* name;
    bool resume;
    int64_t stallAfter;
    size_t pieceSize;
    int pieceDelayMs;
  };
  const TCase cases[] = {
      {"stalled", false, 65536, 0, 0},
      {"trickling", false, -1, 4096, 20},  // 8 MB at 4 KB per 20 ms: over a minute
      {"resumed, stalled", true, 65536, 0, 0},
  };
  const std::string content = Pattern(8 * 1024 * 1024);
  const std::string folder = bwtest::MakeTempDir("dl");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The content is captured by reference because it lives until the loop ends, and the case is
    // captured by value. The handler is replaced for each case.
    service.On(kDownload, [&content, c](const THttpTestRequest&, int) {
      THttpTestResponse r;
      r.Body = content;
      r.HonourRange = true;
      r.StallAfter = c.stallAfter;
      r.PieceSize = c.pieceSize;
      r.PieceDelay = std::chrono::milliseconds(c.pieceDelayMs);
      return r;
    });
    const std::string path = folder + "/" + c.name;
    // In the resumed case, 1000 bytes already on disk make the download start with a Range
    // request.
    if (c.resume) {
      std::ofstream part(path, std::ios::binary);
      part << content.substr(0, 1000);
    }
    const int authBefore = service.Count(kAuth);
    const int downloadsBefore = service.Count(kDownload);
    std::atomic<int64_t> received{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> returned{false};
    int32_t status = 0;
    // The download runs on its own thread, with the stop callback reading `stop`. `status` is
    // written there and read only after join.
    std::thread worker([&] {
      status = session.DownloadFile(
          "", u"p", path, c.resume, [&](int64_t done, int64_t) { received = done; },
          [&] { return stop.load(); });
      returned = true;
    });
    // Stop is requested only once some bytes have arrived, so the download is stopped while its
    // transfer is under way.
    EXPECT_TRUE(bwtest::WaitUntil([&] { return received.load() > 0; }, std::chrono::seconds(30)));
    stop = true;
    // Generous: a download that ignored the request would run past a minute.
    EXPECT_TRUE(bwtest::WaitUntil([&] { return returned.load(); }, std::chrono::seconds(20)));
    worker.join();
    // A stopped download returns kDownloadStopped after exactly one request and no login, and
    // leaves the file shorter than the full content.
    EXPECT_EQ(status, kDownloadStopped);
    EXPECT_EQ(service.Count(kDownload) - downloadsBefore, 1);
    EXPECT_EQ(service.Count(kAuth), authBefore);
    EXPECT_LT(ReadFile(path).size(), content.size());
  }

  // Asked to stop before it began: no request goes out and the local file is left as it was.
  const std::string untouched = folder + "/untouched";
  {
    std::ofstream part(untouched, std::ios::binary);
    part << "kept";
  }
  const int downloadsBefore = service.Count(kDownload);
  // A stop callback that is already true makes the download return kDownloadStopped before any
  // request is sent.
  EXPECT_EQ(session.DownloadFile("", u"p", untouched, false, nullptr, [] { return true; }),
            kDownloadStopped);
  EXPECT_EQ(service.Count(kDownload), downloadsBefore);
  EXPECT_EQ(ReadFile(untouched), "kept");
}

}  // namespace
