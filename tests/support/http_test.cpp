// The HTTP helper against a real HTTP/1.1 server on 127.0.0.1: every byte crosses a real socket.

#include "support/http.h"

#include <algorithm>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/registry.h"
#include "core/registry_names.h"
#include "support/stream_writer.h"
#include "tests/fakes/hermetic_env.h"
#include "tests/fakes/test_files.h"
#include "tests/fakes/http_test_server.h"

using bwtest::THttpTestRequest;
using bwtest::THttpTestResponse;
using bwtest::THttpTestServer;

namespace {

using bwtest::ReadFile;

// Deterministic letters whose i / 251 term shifts the cycle every 251 bytes: byte 251 is (1757 +
// 1) % 26 = 16, 'q', instead of the 'p' of a plain 26-letter cycle, so a block lost or written
// twice changes the text.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

// An answer with the given body and one Content-Type header; tests change Status, framing or
// headers on the returned copy.
THttpTestResponse Ok(const std::string& body, const std::string& type = "text/plain") {
  THttpTestResponse r;
  r.Body = body;
  r.Headers = {{"Content-Type", type}};
  return r;
}

using TStep = std::pair<int64_t, int64_t>;

// Collects every progress and completion callback of one THTTPGet with the thread each ran on, so
// tests can check order, totals and the thread the callbacks come back on.
struct TProgressLog {
  std::mutex Lock;
  std::vector<std::pair<int64_t, int64_t>> Calls;
  std::vector<std::thread::id> Threads;
  int Completions = 0;
  std::thread::id CompletionThread;

  // Overwrites both callbacks; a test that assigns OnProgress afterwards keeps only the completion
  // half of this log.
  void Attach(THTTPGet& get) {
    get.OnProgress = [this](THTTPGet&, int64_t done, int64_t total) {
      // The lock keeps the vectors consistent even when a callback runs on a thread other than the
      // one reading the log.
      std::lock_guard<std::mutex> g(Lock);
      Calls.emplace_back(done, total);
      Threads.push_back(std::this_thread::get_id());
    };
    get.OnComplete = [this](THTTPGet&) {
      std::lock_guard<std::mutex> g(Lock);
      ++Completions;
      CompletionThread = std::this_thread::get_id();
    };
  }
};

class HttpTest : public ::testing::Test {
 protected:
  // Without this, proxy variables of the machine running the tests could send loopback requests
  // through a proxy.
  void SetUp() override {
    // The system proxy configuration comes from the environment; tests talk to loopback only.
    for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
                          "ALL_PROXY", "no_proxy", "NO_PROXY"})
      unsetenv(v);
  }

  // A fresh loopback server for each test, recording each request it receives.
  THttpTestServer Server;
};

// ---------------------------------------------------------------------------------------------
// Modes, results and callbacks

TEST_F(HttpTest, BodyModeReadsBodyStatusTypeAndLengthWithCallbacksOnCallingThread) {
  const std::string body = Pattern(300000);
  Server.SetResponse(Ok(body, "application/octet-stream"));

  TMemoryStreamWriter out;
  THTTPGet get;
  TProgressLog log;
  log.Attach(get);
  // The spaces around the address are trimmed: the server sees only path and query.
  get.SetURL("  " + Server.Url("/files/a.bin?x=1") + "  ");
  get.Output = &out;
  ASSERT_TRUE(get.Execute());

  EXPECT_EQ(get.ErrorCode, 0);
  EXPECT_EQ(get.StatusCode, 200);
  EXPECT_EQ(get.ResponseContentType, "application/octet-stream");
  EXPECT_EQ(get.ContentLength, static_cast<int64_t>(body.size()));
  EXPECT_EQ(out.DataString(), body);
  EXPECT_TRUE(get.Done());

  // At least three calls: the first reports 0 of n, the last n of n, and the 300,000 bytes arrive
  // in more than one step.
  ASSERT_GE(log.Calls.size(), 3u);
  const int64_t n = static_cast<int64_t>(body.size());
  EXPECT_EQ(log.Calls.front(), TStep(0, n + 0));
  EXPECT_EQ(log.Calls.back(), TStep(n + 0, n + 0));
  // The done count never goes backwards.
  for (size_t i = 1; i < log.Calls.size(); ++i) EXPECT_GE(log.Calls[i].first, log.Calls[i - 1].first);
  // Progress and completion both run on the thread that called Execute.
  for (const auto& id : log.Threads) EXPECT_EQ(id, std::this_thread::get_id());
  EXPECT_EQ(log.Completions, 1);
  EXPECT_EQ(log.CompletionThread, std::this_thread::get_id());

  const auto reqs = Server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Method, "GET");
  EXPECT_EQ(reqs[0].Target, "/files/a.bin?x=1");
  EXPECT_EQ(reqs[0].Header("User-Agent"), "Tessaloryn HTTPGet");
  EXPECT_EQ(reqs[0].Header("Accept"), "*/*");
  // The port written in the address is the one connected to and named in Host.
  EXPECT_EQ(reqs[0].Header("Host"), "127.0.0.1:" + std::to_string(Server.Port()));
}

TEST_F(HttpTest, HeadAndRawHeaderModes) {
  THttpTestResponse resp = Ok("hello body", "text/html");
  resp.Headers.emplace_back("X-Marker", "seen");
  Server.SetResponse(resp);

  struct TCase {
    uint8_t mode;
    const char* method;
    bool headersWritten;
    bool bodyWritten;
  };
  // Head writes nothing, HeadRaw writes the status line and headers of a HEAD, HeadersThenBody
  // sends a GET and writes headers then body; all three still fill status, type and the 10-byte
  // length of "hello body".
  for (const TCase& c : {TCase{THTTPGet::kModeHead, "HEAD", false, false},
                         TCase{THTTPGet::kModeHeadRaw, "HEAD", true, false},
                         TCase{THTTPGet::kModeHeadersThenBody, "GET", true, true}}) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    TMemoryStreamWriter out;
    THTTPGet get;
    get.SetURL(Server.Url("/h"));
    get.Mode = c.mode;
    get.Output = &out;
    EXPECT_TRUE(get.Execute());
    EXPECT_EQ(get.StatusCode, 200);
    EXPECT_EQ(get.ResponseContentType, "text/html");
    EXPECT_EQ(get.ContentLength, 10);
    EXPECT_EQ(Server.Requests().back().Method, c.method);

    const std::string got = out.DataString();
    if (!c.headersWritten) {
      EXPECT_EQ(got, "");
      continue;
    }
    EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << got;
    EXPECT_NE(got.find("X-Marker: seen\r\n"), std::string::npos);
    // The blank line ends the headers; what follows it is the body, if the mode writes one.
    const size_t end = got.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(got.substr(end + 4), c.bodyWritten ? "hello body" : "");
  }
}

TEST_F(HttpTest, StatusOutsideSuccessRangeSkipsBodyUnlessAnyStatusAccepted) {
  THttpTestResponse resp = Ok("<h1>missing</h1>", "text/html");
  resp.Status = 404;
  Server.SetResponse(resp);

  {
    TMemoryStreamWriter out;
    THTTPGet get;
    TProgressLog log;
    log.Attach(get);
    get.SetURL(Server.Url("/missing"));
    get.Output = &out;
    // A 404 fails Execute without a transport error: ErrorCode stays 0, no body and no progress
    // reach the caller, yet OnComplete still runs once.
    EXPECT_FALSE(get.Execute());
    EXPECT_EQ(get.StatusCode, 404);
    EXPECT_EQ(get.ErrorCode, 0);
    EXPECT_EQ(out.DataString(), "");
    EXPECT_TRUE(log.Calls.empty());
    EXPECT_EQ(log.Completions, 1);
  }
  {
    TMemoryStreamWriter out;
    THTTPGet get;
    get.SetURL(Server.Url("/missing"));
    // AcceptAnyStatus turns the same 404 into a success and writes its body.
    get.Settings().AcceptAnyStatus = 1;
    get.Output = &out;
    EXPECT_TRUE(get.Execute());
    EXPECT_EQ(get.StatusCode, 404);
    EXPECT_EQ(out.DataString(), "<h1>missing</h1>");
  }
  {
    // Mode 3 still hands over the headers of a refused answer, but not its body.
    TMemoryStreamWriter out;
    THTTPGet get;
    get.SetURL(Server.Url("/missing"));
    get.Mode = THTTPGet::kModeHeadersThenBody;
    get.Output = &out;
    EXPECT_TRUE(get.Execute());
    EXPECT_EQ(out.DataString().rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u);
    EXPECT_EQ(out.DataString().find("missing"), std::string::npos);
  }
}

TEST_F(HttpTest, BodyFramings) {
  const std::string body = Pattern(50000);
  struct TCase {
    const char* name;
    THttpTestResponse resp;
    bool ok;
    std::string expect;  // what the output holds afterwards
  };
  // Besides the plain case, the framings are: no Content-Length so the body ends at close,
  // chunked, slow pieces, too long, too short, cut plain, cut chunked and empty.
  THttpTestResponse noLength = Ok(body);
  noLength.SendLength = false;
  THttpTestResponse chunked = Ok(body);
  chunked.Chunked = true;
  chunked.PieceSize = 7000;
  THttpTestResponse slow = Ok(body);
  slow.PieceSize = 10000;
  slow.PieceDelay = std::chrono::milliseconds(20);
  THttpTestResponse longer = Ok(body);  // more bytes than announced: the announced ones count
  longer.AnnouncedLength = 1000;
  THttpTestResponse shorter = Ok(body);  // fewer bytes than announced, then the server closes
  shorter.AnnouncedLength = 80000;
  THttpTestResponse cut = Ok(body);
  cut.CloseAfter = 20000;
  THttpTestResponse cutChunked = Ok(body);
  cutChunked.Chunked = true;
  cutChunked.PieceSize = 5000;
  cutChunked.CloseAfter = 20000;
  THttpTestResponse empty = Ok("");

  // "shorter than announced" keeps all 50,000 sent bytes although 80,000 were announced, yet still
  // fails.
  for (const TCase& c : {TCase{"no length", noLength, true, body},
                         TCase{"chunked", chunked, true, body},
                         TCase{"slow", slow, true, body},
                         TCase{"longer than announced", longer, true, body.substr(0, 1000)},
                         TCase{"shorter than announced", shorter, false, body},
                         TCase{"closed mid-body", cut, false, body.substr(0, 20000)},
                         TCase{"chunked closed mid-body", cutChunked, false, body.substr(0, 20000)},
                         TCase{"empty", empty, true, ""}}) {
    SCOPED_TRACE(c.name);
    Server.SetResponse(c.resp);
    TMemoryStreamWriter out;
    // The output starts with stale bytes that no expected result contains, so Execute replaces
    // what the output held even when it fails.
    out.WriteText("stale");
    THTTPGet get;
    get.SetURL(Server.Url("/f"));
    get.Output = &out;
    // Framing failures leave ErrorCode 0 and StatusCode 200: the answer arrived, only its body is
    // incomplete.
    EXPECT_EQ(get.Execute(), c.ok);
    EXPECT_EQ(get.StatusCode, 200);
    EXPECT_EQ(get.ErrorCode, 0);
    EXPECT_EQ(out.DataString(), c.expect);
  }
}

TEST_F(HttpTest, ReadBlockSizeBoundsEachStep) {
  const std::string body = Pattern(200000);
  Server.SetResponse(Ok(body));
  for (int32_t block : {1000, 0, 70000, -5}) {
    SCOPED_TRACE(block);
    // Block sizes from 1 to 65,536 bound each step; for 0, 70,000 and -5 the test checks only that
    // no step passes 65,537 bytes.
    const int64_t limit = (block >= 1 && block <= 65536) ? block : 65537;
    TMemoryStreamWriter out;
    THTTPGet get;
    TProgressLog log;
    log.Attach(get);
    get.SetURL(Server.Url("/b"));
    get.Settings().ReadBlockSize = block;
    get.Output = &out;
    ASSERT_TRUE(get.Execute());
    EXPECT_EQ(out.DataString(), body);
    for (size_t i = 1; i < log.Calls.size(); ++i)
      EXPECT_LE(log.Calls[i].first - log.Calls[i - 1].first, limit);
    if (block == 1000) {
      // 200,000 bytes at no more than 1,000 per step need at least 200 progress steps.
      EXPECT_GE(log.Calls.size(), 200u);
    }
  }
}

// libcurl hands over at most 16 KB at a time: the pieces of one socket read reach the output
// gathered into blocks (a download into a file makes fewer system calls), never larger than
// the block, and nothing is lost when the connection is cut mid-body.
TEST_F(HttpTest, OutputIsWrittenInGatheredBlocks) {
  // Records the size of every Write the download makes, passing the bytes on unchanged.
  class TSizes : public TMemoryStream {
   public:
    size_t Write(const void* buffer, size_t count) override {
      Writes.push_back(count);
      return TMemoryStream::Write(buffer, count);
    }
    std::vector<size_t> Writes;
  };
  const std::string body = Pattern(600000);
  THttpTestResponse cut = Ok(body);
  cut.CloseAfter = 450000;
  struct TCase {
    const char* name;
    THttpTestResponse resp;
    bool ok;
    size_t bytes;
  };
  // In the cut case all 450,000 bytes that arrived reach the stream, so a partly gathered block is
  // still written when the transfer fails.
  for (const TCase& c : {TCase{"whole", Ok(body), true, 600000}, TCase{"cut", cut, false, 450000}}) {
    SCOPED_TRACE(c.name);
    Server.SetResponse(c.resp);
    TSizes stream;
    TStreamWriter out(&stream);
    THTTPGet get;
    get.SetURL(Server.Url("/w"));
    get.Output = &out;
    EXPECT_EQ(get.Execute(), c.ok);
    EXPECT_EQ(stream.DataString(), body.substr(0, c.bytes));
    EXPECT_LE(*std::max_element(stream.Writes.begin(), stream.Writes.end()), 65537u);
    EXPECT_GT(*std::max_element(stream.Writes.begin(), stream.Writes.end()), 16384u);
  }
}

// ---------------------------------------------------------------------------------------------
// Resume

TEST_F(HttpTest, ResumeAsksForTheRestAndAppendsToTheFile) {
  const std::string body = Pattern(100000);
  THttpTestResponse resp = Ok(body);
  // The server answers a Range request with 206 and only the bytes asked for.
  resp.HonourRange = true;
  Server.SetResponse(resp);

  const std::string path = bwtest::MakeTempDir("resume") + "/part.bin";
  { std::ofstream(path, std::ios::binary) << body.substr(0, 1000); }

  TFileWriter out;
  // Append keeps the 1,000 bytes already in the file instead of truncating it on Open.
  out.Append = true;
  ASSERT_TRUE(out.Open(path));
  THTTPGet get;
  TProgressLog log;
  log.Attach(get);
  get.SetURL(Server.Url("/big"));
  get.Settings().Resume = 1;
  get.Output = &out;
  ASSERT_TRUE(get.Execute());
  out.Close();

  // The Range start is the 1,000 bytes the output already holds.
  EXPECT_EQ(Server.Requests().back().Header("Range"), "bytes=1000-");
  EXPECT_EQ(get.StatusCode, 206);
  // ContentLength is the part sent, 100,000 - 1,000 = 99,000, while progress counts against the
  // whole file: first 1,000 of 100,000, last 100,000 of 100,000.
  EXPECT_EQ(get.ContentLength, 99000);
  EXPECT_EQ(ReadFile(path), body);
  ASSERT_FALSE(log.Calls.empty());
  EXPECT_EQ(log.Calls.front(), TStep(1000, 100000));
  EXPECT_EQ(log.Calls.back(), TStep(100000, 100000));
}

TEST_F(HttpTest, ResumeAgainstAServerThatSendsEverythingReplacesTheHeldBytes) {
  const std::string body = Pattern(30000);
  Server.SetResponse(Ok(body));  // ignores Range, answers 200 with the whole file
  TMemoryStreamWriter out;
  out.WriteText(body.substr(0, 500));
  THTTPGet get;
  get.SetURL(Server.Url("/full"));
  get.Settings().Resume = 1;
  get.Output = &out;
  ASSERT_TRUE(get.Execute());
  EXPECT_EQ(Server.Requests().back().Header("Range"), "bytes=500-");
  // A 200 answer to a Range request restarts the data: the 500 held bytes are dropped, where
  // appending would have left 30,500 bytes.
  EXPECT_EQ(out.DataString(), body);
}

TEST_F(HttpTest, ResumeRefusesARangeThatDoesNotStartWhereTheDataEnds) {
  THttpTestResponse resp = Ok("xyz");
  resp.Status = 206;
  resp.Headers.emplace_back("Content-Range", "bytes 0-2/3");
  Server.SetResponse(resp);
  TMemoryStreamWriter out;
  out.WriteText("held");
  THTTPGet get;
  get.SetURL(Server.Url("/r"));
  get.Settings().Resume = 1;
  get.Output = &out;
  // Four bytes are held, so Range asks from byte 4; a 206 whose Content-Range starts at 0 fails
  // and leaves the held bytes as they were.
  EXPECT_FALSE(get.Execute());
  EXPECT_EQ(out.DataString(), "held");
}

TEST_F(HttpTest, WithoutResumeHeldBytesAreReplacedAndNoRangeIsSent) {
  Server.SetResponse(Ok("new"));
  TMemoryStreamWriter out;
  out.WriteText("old contents");
  THTTPGet get;
  get.SetURL(Server.Url("/n"));
  get.Output = &out;
  ASSERT_TRUE(get.Execute());
  // No Range header without Resume, and the 12 old bytes are replaced by the 3 new ones.
  EXPECT_FALSE(Server.Requests().back().HasHeader("Range"));
  EXPECT_EQ(out.DataString(), "new");
}

// ---------------------------------------------------------------------------------------------
// Cancel

TEST_F(HttpTest, CancelFromAnotherThreadStopsAStalledDownload) {
  THttpTestResponse resp = Ok(Pattern(200000));
  resp.StallAfter = 4096;  // then silence: only Cancel can end this promptly
  Server.SetResponse(resp);

  TMemoryStreamWriter out;
  THTTPGet get;
  TProgressLog log;
  log.Attach(get);
  std::atomic<int64_t> received{0};
  // Replaces the log's progress callback, so log.Calls stays empty here and the log only counts
  // the completion.
  get.OnProgress = [&received](THTTPGet&, int64_t done, int64_t) { received.store(done); };
  get.SetURL(Server.Url("/stall"));
  get.Output = &out;

  // Starts true so that a canceller which never called Cancel fails the check below.
  std::atomic<bool> answeredDone{true};
  std::thread canceller([&] {
    // Cancels only after the first 4,096 bytes were reported, while the server is silent.
    bwtest::WaitUntil([&] { return received.load() >= 4096; });
    answeredDone.store(get.Cancel());
  });
  // Execute sits in the stalled read until Cancel from the other thread ends it with false.
  EXPECT_FALSE(get.Execute());
  canceller.join();

  EXPECT_FALSE(answeredDone.load());  // the request was still running when cancelled
  EXPECT_TRUE(get.Done());
  EXPECT_EQ(log.Completions, 1);
  // Exactly the bytes sent before the stall are kept.
  EXPECT_EQ(out.DataString(), Pattern(200000).substr(0, 4096));
}

TEST_F(HttpTest, CancelFromTheProgressCallbackStopsBeforeTheNextBlock) {
  const std::string body = Pattern(100000);
  Server.SetResponse(Ok(body));
  TMemoryStreamWriter out;
  THTTPGet get;
  int completions = 0;
  get.OnComplete = [&completions](THTTPGet&) { ++completions; };
  get.OnProgress = [](THTTPGet& g, int64_t done, int64_t) {
    if (done >= 3000) g.Cancel();
  };
  // With 1,000-byte steps the callback first sees done >= 3,000 after the third block; Cancel
  // there stops the fourth from being written, leaving 3,000 bytes.
  get.Settings().ReadBlockSize = 1000;
  get.SetURL(Server.Url("/c"));
  get.Output = &out;
  EXPECT_FALSE(get.Execute());
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(out.DataString(), body.substr(0, 3000));
}

TEST_F(HttpTest, ExceptionInACallbackEndsTheRequestAsFailed) {
  Server.SetResponse(Ok(Pattern(5000)));
  TMemoryStreamWriter out;
  THTTPGet get;
  bool completed = false;
  get.OnProgress = [](THTTPGet&, int64_t done, int64_t) {
    // The call reporting 0 passes; the next one throws, and Execute turns the exception into a
    // failed result instead of letting it out, still calling OnComplete.
    if (done > 0) throw std::runtime_error("window gone");
  };
  get.OnComplete = [&completed](THTTPGet&) { completed = true; };
  get.SetURL(Server.Url("/x"));
  get.Output = &out;
  EXPECT_FALSE(get.Execute());
  EXPECT_TRUE(completed);
}

// ---------------------------------------------------------------------------------------------
// Failures and misbehaving peers

TEST_F(HttpTest, FailuresMapToTheStepThatFailed) {
  struct TCase {
    std::string url;
    int32_t error;
    std::string reason;  // what a user is told
  };
  // A loopback port with no listener, so connecting is refused at once.
  const std::string closedPort = std::to_string(bwtest::UnusedLoopbackPort());
  // An unsupported scheme, an address without a host and an empty address fail before any
  // connection as kErrorOpenRequest; in every case no status arrives, and OnComplete and Done
  // still report the request as finished.
  for (const TCase& c : {TCase{"http://127.0.0.1:" + closedPort + "/x", THTTPGet::kErrorConnect, "connection refused"},
                         // TLS spoken to a plain HTTP server never gets a verified session.
                         TCase{"https://127.0.0.1:" + std::to_string(Server.Port()) + "/x",
                               THTTPGet::kErrorConnect, "no secure connection could be made"},
                         TCase{"ftp://127.0.0.1/x", THTTPGet::kErrorOpenRequest, "the address cannot be used"},
                         TCase{"http://", THTTPGet::kErrorOpenRequest, "the address cannot be used"},
                         TCase{"", THTTPGet::kErrorOpenRequest, "the address cannot be used"}}) {
    SCOPED_TRACE(c.url);
    TMemoryStreamWriter out;
    THTTPGet get;
    bool completed = false;
    get.OnComplete = [&completed](THTTPGet&) { completed = true; };
    get.SetURL(c.url);
    get.Output = &out;
    EXPECT_FALSE(get.Execute());
    EXPECT_EQ(get.ErrorCode, c.error);
    EXPECT_EQ(get.ErrorReason, c.reason);
    EXPECT_EQ(get.StatusCode, 0);
    EXPECT_TRUE(completed);
    EXPECT_TRUE(get.Done());
  }
}

TEST_F(HttpTest, ASilentPeerEndsAtTheStallLimit) {
  struct TCase {
    const char* name;
    THttpTestResponse resp;
    int32_t status;
    int32_t error;
    const char* reason;
  };
  THttpTestResponse silent;
  silent.NoAnswer = true;
  THttpTestResponse stalled = Ok(Pattern(100000));
  stalled.StallAfter = 10000;
  // Silence before any answer is a send failure with status 0; silence after the headers keeps
  // status 200 and no error code, so only Execute's false shows the body is incomplete.
  for (const TCase& c : {TCase{"never answers", silent, 0, THTTPGet::kErrorSend, "no answer in time"},
                         TCase{"stalls mid-body", stalled, 200, THTTPGet::kErrorNone, ""}}) {
    SCOPED_TRACE(c.name);
    Server.SetResponse(c.resp);
    TMemoryStreamWriter out;
    THTTPGet get;
    get.SetURL(Server.Url("/quiet"));
    // One second of silence ends the request, keeping the test short.
    get.Settings().StallTimeoutSec = 1;
    get.Output = &out;
    EXPECT_FALSE(get.Execute());
    EXPECT_EQ(get.StatusCode, c.status);
    EXPECT_EQ(get.ErrorCode, c.error);
    EXPECT_EQ(get.ErrorReason, c.reason);
  }
}

TEST_F(HttpTest, APeerThatNeverAcceptsEndsAtTheConnectLimit) {
  // A listener whose accept queue is full drops further handshakes, like a dead host.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // A backlog of 0 lets the accept queue fill after very few connections.
  ASSERT_EQ(::listen(listener, 0), 0);
  // Port 0 in bind lets the kernel choose; getsockname reads the chosen port back.
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  std::vector<int> fillers;
  // Four non-blocking connects fill the queue; their connect results are not checked, as they may
  // still be in progress.
  for (int i = 0; i < 4; ++i) {
    const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(c);
  }

  TMemoryStreamWriter out;
  THTTPGet get;
  get.SetURL("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/");
  // The handshake never completes, so the one-second connect limit ends the request as
  // kErrorConnect.
  get.Settings().ConnectTimeoutSec = 1;
  get.Output = &out;
  EXPECT_FALSE(get.Execute());
  EXPECT_EQ(get.ErrorCode, THTTPGet::kErrorConnect);
  EXPECT_EQ(get.StatusCode, 0);
  for (int c : fillers) ::close(c);
  ::close(listener);
}

TEST_F(HttpTest, HugeResponseHeaderNeitherCrashesNorHangs) {
  // 30,000 bytes stays under 32 KB; the two larger headers pass it and may be refused by the
  // transport.
  for (size_t size : {size_t(30000), size_t(100 * 1024), size_t(400 * 1024)}) {
    SCOPED_TRACE(size);
    THttpTestResponse resp = Ok("after");
    resp.Headers.emplace_back("X-Huge", std::string(size, 'h'));
    Server.SetResponse(resp);
    for (uint8_t mode : {THTTPGet::kModeBody, THTTPGet::kModeHeadersThenBody}) {
      TMemoryStreamWriter out;
      THTTPGet get;
      get.SetURL(Server.Url("/huge"));
      get.Mode = mode;
      // A five-second stall limit keeps a header that is never fully accepted from holding the
      // test up.
      get.Settings().StallTimeoutSec = 5;
      get.Output = &out;
      const bool ok = get.Execute();
      EXPECT_TRUE(get.Done());
      if (ok) {
        // Whatever was accepted is handed over whole.
        EXPECT_EQ(get.StatusCode, 200);
        const std::string got = out.DataString();
        // The last five bytes are the body, whatever headers came before them.
        EXPECT_EQ(got.substr(got.size() - 5), "after");
        if (mode == THTTPGet::kModeHeadersThenBody) {
          EXPECT_NE(got.find(std::string(size, 'h')), std::string::npos);
        }
      } else {
        // Refused by the transport's header limit: the answer never arrived.
        EXPECT_EQ(get.ErrorCode, THTTPGet::kErrorSend);
        EXPECT_EQ(get.StatusCode, 0);
      }
    }
    if (size < 32 * 1024) {
      // Headers of this size are ordinary enough to be read in full.
      EXPECT_EQ(HttpGetText(Server.Url("/huge"), nullptr).Body, "after");
    }
  }
}

TEST_F(HttpTest, AnOutputThatRejectsWritesFailsTheDownload) {
  Server.SetResponse(Ok("payload"));
  TFileWriter closed;  // no file open: every write answers false
  THTTPGet get;
  get.SetURL(Server.Url("/w"));
  get.Output = &closed;
  EXPECT_FALSE(get.Execute());
  // The status is already 200 when the first body write fails, although Execute returns false.
  EXPECT_EQ(get.StatusCode, 200);
}

// ---------------------------------------------------------------------------------------------
// What the request carries

TEST_F(HttpTest, PostCarriesBodyContentTypeAndExtraHeaders) {
  Server.SetResponse(Ok("done"));
  struct TCase {
    std::string contentType;
    std::string extra;
    std::string body;
    std::string expectMethod;
    std::string expectType;
  };
  // An empty ContentType falls back to application/x-www-form-urlencoded; a set one is a whole
  // header line; ExtraHeaders holds CRLF-separated lines; an empty body sends a GET, still with
  // the default Content-Type.
  for (const TCase& c :
       {TCase{"", "", "a=1", "POST", "application/x-www-form-urlencoded"},
        TCase{"Content-Type: text/xml; charset=utf-8", "SOAPAction: \"urn:x\"\r\nX-Two: 2",
              "<x/>", "POST", "text/xml; charset=utf-8"},
        TCase{"", "X-Only: yes", "", "GET", "application/x-www-form-urlencoded"}}) {
    SCOPED_TRACE(c.body);
    TMemoryStreamWriter out;
    THTTPGet get;
    get.SetURL(Server.Url("/api"));
    get.ContentType = c.contentType;
    get.ExtraHeaders = c.extra;
    get.RequestBody = c.body;
    get.Referrer = "http://ref.example/";
    get.AcceptTypes = "text/xml";
    get.UserAgent = "Agent/2";
    get.Output = &out;
    ASSERT_TRUE(get.Execute());
    const THttpTestRequest req = Server.Requests().back();
    EXPECT_EQ(req.Method, c.expectMethod);
    EXPECT_EQ(req.Body, c.body);
    EXPECT_EQ(req.Header("Content-Type"), c.expectType);
    EXPECT_EQ(req.Header("Referer"), "http://ref.example/");
    EXPECT_EQ(req.Header("Accept"), "text/xml");
    EXPECT_EQ(req.Header("User-Agent"), "Agent/2");
    // No Expect header goes with a POST, so the body is sent without waiting for a 100 Continue.
    EXPECT_FALSE(req.HasHeader("Expect"));
    if (c.extra.find("SOAPAction") != std::string::npos) {
      EXPECT_EQ(req.Header("SOAPAction"), "\"urn:x\"");
      EXPECT_EQ(req.Header("X-Two"), "2");
    }
    if (c.extra == "X-Only: yes") {
      EXPECT_EQ(req.Header("X-Only"), "yes");
    }
  }
}

TEST_F(HttpTest, UseCacheFlagDecidesWhetherCachesAreBypassed) {
  Server.SetResponse(Ok("c"));
  for (uint8_t useCache : {0, 1}) {
    TMemoryStreamWriter out;
    THTTPGet get;
    get.SetURL(Server.Url("/cache"));
    get.UseCache = useCache;
    get.Output = &out;
    ASSERT_TRUE(get.Execute());
    const THttpTestRequest req = Server.Requests().back();
    EXPECT_EQ(req.Header("Cache-Control"), useCache ? "" : "no-cache");
    EXPECT_EQ(req.Header("Pragma"), useCache ? "" : "no-cache");
  }
}

TEST_F(HttpTest, ServerCredentialsAnswerAnAuthenticationChallenge) {
  Server.SetHandler([](const THttpTestRequest& req) {
    // "user:secret" in Base64.
    if (req.Header("Authorization") == "Basic dXNlcjpzZWNyZXQ=") return Ok("private");
    THttpTestResponse r = Ok("who are you");
    r.Status = 401;
    r.Headers.emplace_back("WWW-Authenticate", "Basic realm=\"backup\"");
    return r;
  });
  // With UserName and Password the client answers the 401 Basic challenge and gets the private
  // body.
  THTTPSettings settings;
  settings.UserName = "user";
  settings.Password = "secret";
  const THTTPTextResult r = HttpGetText(Server.Url("/me"), &settings);
  EXPECT_TRUE(r.Ok);
  EXPECT_EQ(r.StatusCode, 200);
  EXPECT_EQ(r.Body, "private");

  // Without settings the 401 stands; its body is not handed over because the status is outside the
  // success range.
  const THTTPTextResult anonymous = HttpGetText(Server.Url("/me"), nullptr);
  EXPECT_FALSE(anonymous.Ok);
  EXPECT_EQ(anonymous.StatusCode, 401);
  EXPECT_EQ(anonymous.Body, "");
}

TEST_F(HttpTest, ProxySettingsSendTheRequestToTheProxy) {
  // The test server plays the proxy: it receives the absolute address of the real target, which
  // is never resolved or contacted by the client.
  Server.SetHandler([](const THttpTestRequest& req) {
    if (req.Header("Proxy-Authorization") != "Basic cHU6cHA=") {  // "pu:pp"
      THttpTestResponse r = Ok("");
      r.Status = 407;
      r.Headers.emplace_back("Proxy-Authenticate", "Basic realm=\"proxy\"");
      return r;
    }
    return Ok("via proxy");
  });
  THTTPSettings settings;
  settings.ProxyHost = "127.0.0.1";
  settings.ProxyPort = std::to_string(Server.Port());
  settings.ProxyUserName = "pu";
  settings.ProxyPassword = "pp";
  // The .invalid name is never resolved: the request goes to the proxy with the full address as
  // target and the target's host and port in Host.
  const THTTPTextResult r = HttpGetText("http://backup.invalid:8080/api/list?set=1", &settings);
  EXPECT_TRUE(r.Ok);
  EXPECT_EQ(r.Body, "via proxy");
  const auto reqs = Server.Requests();
  ASSERT_GE(reqs.size(), 1u);
  EXPECT_EQ(reqs.back().Target, "http://backup.invalid:8080/api/list?set=1");
  EXPECT_EQ(reqs.back().Header("Host"), "backup.invalid:8080");

  // Without the proxy user name no proxy credentials are sent.
  settings.ProxyUserName.clear();
  const THTTPTextResult bare = HttpGetText("http://backup.invalid/x", &settings);
  // Without Proxy-Authorization the proxy keeps answering 407.
  EXPECT_EQ(bare.StatusCode, 407);
  EXPECT_FALSE(Server.Requests().back().HasHeader("Proxy-Authorization"));
}

TEST_F(HttpTest, CookiesAreNotSentBackWhenSwitchedOff) {
  Server.SetHandler([](const THttpTestRequest& req) {
    if (req.Target == "/login") {
      THttpTestResponse r = Ok("");
      r.Status = 302;
      r.Headers = {{"Location", "/home"}, {"Set-Cookie", "sid=abc; Path=/"}};
      return r;
    }
    return Ok("home");
  });
  // NoCookies 1 first, then 0; each run follows the 302 from /login to /home.
  for (uint8_t noCookies : {1, 0}) {
    SCOPED_TRACE(static_cast<int>(noCookies));
    THTTPSettings settings;
    settings.NoCookies = noCookies;
    const THTTPTextResult r = HttpGetText(Server.Url("/login"), &settings);
    EXPECT_TRUE(r.Ok);
    EXPECT_EQ(r.Body, "home");
    const THttpTestRequest last = Server.Requests().back();
    EXPECT_EQ(last.Target, "/home");
    // The cookie set on the redirect goes to /home only when cookies are on.
    EXPECT_EQ(last.Header("Cookie"), noCookies ? "" : "sid=abc");
  }
  // Nothing is remembered from one request to the next.
  HttpGetText(Server.Url("/home"), nullptr);
  EXPECT_FALSE(Server.Requests().back().HasHeader("Cookie"));
}

TEST_F(HttpTest, KeptConnectionsServeTheNextRequestWithNothingElseOfTheLastOne) {
  Server.SetHandler([](const THttpTestRequest& req) {
    THttpTestResponse r = Ok("answer of " + req.Target);
    if (req.Target == "/first") r.Headers.push_back({"Set-Cookie", "sid=abc; Path=/"});
    // The server drops the connection right after this answer, without saying so.
    if (req.Target == "/dropped") r.CloseAfter = static_cast<int64_t>(r.Body.size());
    return r;
  });
  // One pool shared in turn by four THTTPGet objects, so a connection outlives the request that
  // opened it.
  THTTPConnections connections;
  // Each call builds a fresh THTTPGet; only Connections is shared between them.
  auto get = [&](const std::string& path, const std::string& extraHeaders) {
    TMemoryStreamWriter out;
    THTTPGet request;
    request.Connections = &connections;
    request.SetURL(Server.Url(path));
    request.ExtraHeaders = extraHeaders;
    request.Output = &out;
    EXPECT_TRUE(request.Execute()) << path;
    EXPECT_EQ(out.DataString(), "answer of " + path);
  };
  get("/first", "X-Only-First: 1");
  get("/second", "");
  get("/dropped", "");
  get("/after-drop", "");
  const auto requests = Server.Requests();
  ASSERT_EQ(requests.size(), 4u);
  // One connection for the first three; the dropped one is made again for the fourth.
  EXPECT_EQ(requests[1].Connection, requests[0].Connection);
  EXPECT_EQ(requests[2].Connection, requests[0].Connection);
  EXPECT_NE(requests[3].Connection, requests[0].Connection);
  EXPECT_EQ(Server.ConnectionCount(), 2);
  // Neither the first request's header nor its cookie reached the next on the same handle.
  EXPECT_FALSE(requests[1].HasHeader("X-Only-First"));
  EXPECT_FALSE(requests[1].HasHeader("Cookie"));
  EXPECT_EQ(requests[1].Method, "GET");
}

TEST_F(HttpTest, ARequestWhoseKeptConnectionEndsUnansweredIsNotSentAgain) {
  // The server may have acted on a request it never answered: it fails as on a connection of
  // its own, instead of going out a second time on a new one.
  Server.SetHandler([](const THttpTestRequest& req) {
    THttpTestResponse r = Ok("warm");
    // Only /unanswered is closed without an answer after the server has read it.
    r.CloseUnanswered = req.Target == "/unanswered";
    return r;
  });
  THTTPConnections connections;
  for (const char* path : {"/warm", "/unanswered"}) {
    TMemoryStreamWriter out;
    THTTPGet request;
    request.Connections = &connections;
    request.SetURL(Server.Url(path));
    request.Output = &out;
    // /warm succeeds and leaves the connection kept; /unanswered fails.
    EXPECT_EQ(request.Execute(), std::string(path) == "/warm") << path;
    if (std::string(path) == "/unanswered") {
      EXPECT_EQ(request.ErrorCode, THTTPGet::kErrorSend);
    }
  }
  const auto requests = Server.Requests();
  // Two requests in all: /unanswered went out once, on the kept connection.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].Target, "/unanswered");
  EXPECT_EQ(requests[1].Connection, requests[0].Connection);
}

TEST_F(HttpTest, TextHelpers) {
  Server.SetHandler([](const THttpTestRequest& req) { return Ok(req.Method + " " + req.Target); });
  const THTTPTextResult get = HttpGetText(Server.Url("/q?a=1&b=2"), nullptr);
  EXPECT_TRUE(get.Ok);
  EXPECT_EQ(get.Body, "GET /q?a=1&b=2");
  EXPECT_EQ(get.StatusCode, 200);

  // HttpPostText moves the query into the body and posts to the bare path; the body keeps its
  // percent escapes as given.
  const THTTPTextResult post = HttpPostText(Server.Url("/form?name=a%20b&x=2"), nullptr);
  EXPECT_TRUE(post.Ok);
  EXPECT_EQ(post.Body, "POST /form");
  const THttpTestRequest req = Server.Requests().back();
  EXPECT_EQ(req.Body, "name=a%20b&x=2");
  EXPECT_EQ(req.Header("Content-Type"), "application/x-www-form-urlencoded");

  // With no query there is nothing to post, and the helper sends a GET.
  EXPECT_EQ(HttpPostText(Server.Url("/plain"), nullptr).Body, "GET /plain");

  const THTTPTextResult refused =
      HttpGetText("http://127.0.0.1:" + std::to_string(bwtest::UnusedLoopbackPort()) + "/", nullptr);
  EXPECT_FALSE(refused.Ok);
  EXPECT_EQ(refused.ErrorCode, THTTPGet::kErrorConnect);
  EXPECT_EQ(refused.StatusCode, 0);
}

// ---------------------------------------------------------------------------------------------
// TLS: certificates are always verified; a configured CA file trusts a self-hosted service.

// A one-answer-per-connection HTTPS server on 127.0.0.1 with a freshly made self-signed
// certificate for `altName` (written as PEM to CertPath() for the client to trust).
class TTlsServer {
 public:
  // Makes a P-256 key and a self-signed certificate valid from an hour ago to an hour ahead,
  // carrying the given subjectAltName and CA:TRUE so the same PEM can serve as the trusted CA;
  // writes it out, loads certificate and key into a server context, binds a loopback port the
  // kernel chooses and starts the accept loop.
  TTlsServer(const std::string& altName, std::string answer) : FAnswer(std::move(answer)) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    if (!key || !cert) throw std::runtime_error("no key");
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("brimstow test"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    for (const std::string& ext :
         {"subjectAltName=" + altName, std::string("basicConstraints=critical,CA:TRUE")}) {
      // Each extension is split at its first '=' into name and value, such as basicConstraints and
      // "critical,CA:TRUE".
      const size_t eq = ext.find('=');
      X509_EXTENSION* e = X509V3_EXT_conf(nullptr, &ctx, ext.substr(0, eq).c_str(), ext.substr(eq + 1).c_str());
      if (!e) throw std::runtime_error("bad extension");
      X509_add_ext(cert, e, -1);
      X509_EXTENSION_free(e);
    }
    // Signing comes after the extensions are added, since the signature covers them.
    X509_sign(cert, key, EVP_sha256());

    FCertPath = bwtest::MakeTempDir("tls") + "/service-ca.pem";
    FILE* f = std::fopen(FCertPath.c_str(), "w");
    PEM_write_X509(f, cert);
    std::fclose(f);

    FCtx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(FCtx, cert);
    SSL_CTX_use_PrivateKey(FCtx, key);
    // The context holds its own references to certificate and key, so the local ones are released
    // here.
    X509_free(cert);
    EVP_PKEY_free(key);

    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(FListen, 8) != 0 ||
        ::getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("cannot listen");
    FPort = ntohs(addr.sin_port);
    // The thread starts last, once FListen and FPort are set.
    FThread = std::thread([this] { Loop(); });
  }
  // FStop is set before shutdown wakes the blocked accept; the loop then sees the flag and ends,
  // and join waits for it before socket and context are freed.
  ~TTlsServer() {
    FStop = true;
    ::shutdown(FListen, SHUT_RDWR);
    FThread.join();
    ::close(FListen);
    SSL_CTX_free(FCtx);
  }
  std::string Url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(FPort) + path;
  }
  const std::string& CertPath() const { return FCertPath; }
  int Requests() const { return FRequests.load(); }

 private:
  void Loop() {
    while (!FStop) {
      // A failed accept, including the one shutdown causes, just returns to the FStop check.
      const int c = ::accept(FListen, nullptr, nullptr);
      if (c < 0) continue;
      // A five-second receive timeout ends a client that connects and never sends.
      timeval tv{5, 0};
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      SSL* ssl = SSL_new(FCtx);
      SSL_set_fd(ssl, c);
      // A client that rejects the certificate fails the handshake here, so nothing is read and the
      // request count is unchanged.
      if (SSL_accept(ssl) == 1) {
        std::string head;
        char buf[4096];
        int n;
        // Reads until the blank line that ends the request headers; request bodies are not read.
        while (head.find("\r\n\r\n") == std::string::npos && (n = SSL_read(ssl, buf, sizeof buf)) > 0)
          head.append(buf, static_cast<size_t>(n));
        if (head.find("\r\n\r\n") != std::string::npos) {
          // Counted only when full headers came over a finished handshake, so Requests shows
          // whether the client ever sent a request.
          ++FRequests;
          SSL_write(ssl, FAnswer.data(), static_cast<int>(FAnswer.size()));
        }
        SSL_shutdown(ssl);
      }
      SSL_free(ssl);
      ::close(c);
    }
  }

  // The raw bytes sent as the whole answer, status line included.
  std::string FAnswer;
  std::string FCertPath;
  SSL_CTX* FCtx = nullptr;
  int FListen = -1;
  uint16_t FPort = 0;
  std::atomic<bool> FStop{false};
  // Atomic because the accept thread increments it while the test reads it.
  std::atomic<int> FRequests{0};
  std::thread FThread;
};

TEST_F(HttpTest, CertificatesAreVerifiedAndAConfiguredCaFileIsTrusted) {
  // Content-Length 6 covers "secret", and Connection: close matches the server closing after one
  // answer.
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nsecret";
  TTlsServer right("IP:127.0.0.1", ok);
  TTlsServer wrongName("DNS:elsewhere.test", ok);

  // Not signed by anything the system trusts: no connection, nothing sent.
  THTTPTextResult r = HttpGetText(right.Url("/a"), nullptr);
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.ErrorCode, THTTPGet::kErrorConnect);
  EXPECT_EQ(right.Requests(), 0);

  // kConfigCaFile names the PEM the server wrote; with it the same request verifies and reaches
  // the server.
  ASSERT_TRUE(WriteText(THive::CurrentUser, kAppKey, kConfigCaFile, right.CertPath()));
  r = HttpGetText(right.Url("/a"), nullptr);
  EXPECT_TRUE(r.Ok);
  EXPECT_EQ(r.Body, "secret");
  EXPECT_EQ(right.Requests(), 1);

  // Trusted signer, but the certificate names another host.
  ASSERT_TRUE(WriteText(THive::CurrentUser, kAppKey, kConfigCaFile, wrongName.CertPath()));
  // wrongName's own certificate is the trusted CA here, so the failure comes only from
  // elsewhere.test not matching 127.0.0.1.
  r = HttpGetText(wrongName.Url("/a"), nullptr);
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.ErrorCode, THTTPGet::kErrorConnect);
  EXPECT_EQ(wrongName.Requests(), 0);
}

TEST_F(HttpTest, SecureRequestIsNeverRedirectedToPlainHttp) {
  Server.SetResponse(Ok("plain"));
  // The TLS answer redirects to the plain server's /leak address, with the token still in the
  // first request's query.
  TTlsServer tls("IP:127.0.0.1", "HTTP/1.1 302 Found\r\nLocation: " + Server.Url("/leak") +
                                     "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(WriteText(THive::CurrentUser, kAppKey, kConfigCaFile, tls.CertPath()));
  const THTTPTextResult r = HttpGetText(tls.Url("/start?token=t"), nullptr);
  EXPECT_FALSE(r.Ok);
  // The TLS server did receive the first request, so the failure is the refused redirect, not the
  // handshake.
  EXPECT_EQ(tls.Requests(), 1);
  EXPECT_EQ(Server.RequestCount(), 0u);
}

// AssignSettings copies every field set on a; passing nullptr puts the defaults back, empty
// strings and zeros.
TEST(HttpSettings, ClearAndAssign) {
  THTTPSettings a;
  a.UserName = "u";
  a.Password = "p";
  a.Resume = 1;
  a.ProxyHost = "h";
  a.ProxyPort = "1";
  a.ProxyUserName = "pu";
  a.ProxyPassword = "pp";
  a.AcceptAnyStatus = 1;
  a.ReadBlockSize = 10;
  a.NoCookies = 1;
  a.StallTimeoutSec = 3;

  THTTPGet get;
  get.AssignSettings(&a);
  const THTTPSettings& b = get.Settings();
  EXPECT_EQ(b.UserName, "u");
  EXPECT_EQ(b.ProxyPassword, "pp");
  EXPECT_EQ(b.ReadBlockSize, 10);
  EXPECT_EQ(b.NoCookies, 1);
  EXPECT_EQ(b.StallTimeoutSec, 3);

  get.AssignSettings(nullptr);
  EXPECT_EQ(get.Settings().UserName, "");
  EXPECT_EQ(get.Settings().Resume, 0);
  EXPECT_EQ(get.Settings().ReadBlockSize, 0);
  EXPECT_EQ(get.Settings().StallTimeoutSec, 0);
}

// ---------------------------------------------------------------------------------------------
// Connection state

TEST(HttpConnected, ForcedAnswersWin) {
  // The variable forces the answer; SetConnectedOverride(0) then wins even over the variable set
  // to 1, and SetConnectedOverride(-1) at the end clears the override so later tests see the
  // normal check.
  setenv(kConnectedOverrideEnv, "0", 1);
  EXPECT_FALSE(IsConnected());
  setenv(kConnectedOverrideEnv, "1", 1);
  EXPECT_TRUE(IsConnected());
  SetConnectedOverride(0);
  EXPECT_FALSE(IsConnected());
  SetConnectedOverride(1);
  // With the variable unset, the override 1 alone gives true.
  unsetenv(kConnectedOverrideEnv);
  EXPECT_TRUE(IsConnected());
  SetConnectedOverride(-1);
}

// Runs in a child process; its exit code, 1 or 0, carries what IsConnected answered there.
BWTEST_CHILD_ROLE(report_connected) {
  (void)args;
  return IsConnected() ? 1 : 0;
}

TEST(HttpConnected, OverrideVariableReachesChildProcesses) {
  setenv(kConnectedOverrideEnv, "0", 1);
  // The child inherits the variable set in this process and reports 0, then 1.
  EXPECT_EQ(bwtest::WaitChild(bwtest::SpawnChild("report_connected")), 0);
  setenv(kConnectedOverrideEnv, "1", 1);
  EXPECT_EQ(bwtest::WaitChild(bwtest::SpawnChild("report_connected")), 1);
  unsetenv(kConnectedOverrideEnv);
}

TEST(HttpConnected, ALoopbackServiceIsAlwaysReachable) {
  unsetenv(kConnectedOverrideEnv);
  // Addresses naming 127.x.x.x, localhost or ::1, with or without a port or user part, count as
  // reachable with no override set.
  for (const char* url : {"http://127.0.0.1:8080/api/", "https://localhost/", "http://[::1]:81/",
                          "http://user@127.1.2.3/"}) {
    SCOPED_TRACE(url);
    ASSERT_TRUE(WriteText(THive::CurrentUser, kAppKey, regname::kApiGlobalUrl, url));
    EXPECT_TRUE(IsConnected());
  }
}

}  // namespace
