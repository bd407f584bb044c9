// Posting one upload message: what reaches the wire, the answers, a refused or dropped
// connection, abort, pause and the pacing between blocks.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "server/upload_message.h"
#include "server/upload_progress.h"
#include "tests/fakes/hermetic_env.h"
#include "tests/fakes/http_test_server.h"

namespace {

using namespace std::chrono_literals;

// A message stream that records how it is read, and can run a step once a position is passed.
class TWatchedStream : public TMemoryStream {
 public:
  explicit TWatchedStream(const std::string& data) { WriteBuffer(data.data(), data.size()); }
  size_t Read(void* buffer, size_t count) override {
    const size_t got = TMemoryStream::Read(buffer, count);
    if (got > 0) {
      reads++;
      largest = std::max<size_t>(largest, got);
    }
    total += got;
    if (trigger_at >= 0 && total >= trigger_at && !triggered.exchange(true)) on_trigger();
    return got;
  }
  std::atomic<int> reads{0};
  std::atomic<size_t> largest{0};
  std::atomic<int64_t> total{0};
  int64_t trigger_at = -1;
  std::function<void()> on_trigger;
  std::atomic<bool> triggered{false};
};

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return s;
}

bool WaitDone(const THTTPProgress& p) { return bwtest::WaitUntil([&] { return p.Done(); }, 30s); }

TEST(HttpProgress, PostsTheMessageWholeWithItsContentTypeAndReturnsTheAnswer) {
  bwtest::THttpTestServer server([](const bwtest::THttpTestRequest&) {
    bwtest::THttpTestResponse r;
    r.Body = "--x\r\n<UploadFileResult><Status>OK</Status></UploadFileResult>\r\n--x--";
    return r;
  });
  const std::string body = Pattern(300000);
  TWatchedStream message(body);
  auto p = MakeThread<THTTPProgress>(server.Url("/api/upl.svc"), 0.0, "uuid:B", message);
  ASSERT_TRUE(WaitDone(*p));
  EXPECT_EQ(p->StatusCode(), 200);
  EXPECT_EQ(p->Answer(), "--x\r\n<UploadFileResult><Status>OK</Status></UploadFileResult>\r\n--x--");
  EXPECT_EQ(p->BytesSent(), 300000);
  EXPECT_EQ(p->TotalToSend(), 300000);
  ASSERT_EQ(server.RequestCount(), 1u);
  const auto req = server.Requests()[0];
  EXPECT_EQ(req.Method, "POST");
  EXPECT_EQ(req.Target, "/api/upl.svc");
  EXPECT_EQ(req.Header("Content-Type"), UploadContentType("uuid:B"));
  EXPECT_EQ(req.Header("Content-Length"), "300000");
  EXPECT_FALSE(req.HasHeader("Expect"));
  EXPECT_TRUE(req.Body == body);
}

TEST(HttpProgress, ErrorAnswersKeepTheirStatusAndBrokenConnectionsCount400) {
  {
    bwtest::THttpTestServer server;
    bwtest::THttpTestResponse r;
    r.Status = 503;
    r.Body = "busy";
    server.SetResponse(r);
    TWatchedStream message("abc");
    auto p = MakeThread<THTTPProgress>(server.Url("/api/upl.svc"), 0.0, "b", message);
    ASSERT_TRUE(WaitDone(*p));
    EXPECT_EQ(p->StatusCode(), 503);
    EXPECT_EQ(p->Answer(), "busy");
  }
  {
    // Nobody listens.
    TWatchedStream message("abc");
    auto p = MakeThread<THTTPProgress>(
        "http://127.0.0.1:" + std::to_string(bwtest::UnusedLoopbackPort()) + "/api/upl.svc", 0.0,
        "b", message);
    ASSERT_TRUE(WaitDone(*p));
    EXPECT_EQ(p->StatusCode(), 400);
    EXPECT_EQ(p->Answer(), "");
  }
  {
    // The answer breaks off: a 200 that never arrives whole is no answer.
    bwtest::THttpTestServer server;
    bwtest::THttpTestResponse r;
    r.Body = std::string(1000, 'a');
    r.CloseAfter = 10;
    server.SetResponse(r);
    TWatchedStream message("abc");
    auto p = MakeThread<THTTPProgress>(server.Url("/api/upl.svc"), 0.0, "b", message);
    ASSERT_TRUE(WaitDone(*p));
    EXPECT_EQ(p->StatusCode(), 400);
    EXPECT_EQ(p->Answer(), "");
  }
}

// A listener that takes one connection, reads `keep` bytes of it and hangs up.
class TDroppingListener {
 public:
  explicit TDroppingListener(size_t keep) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 1);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, keep] {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[4096];
      size_t got = 0;
      while (got < keep) {
        const ssize_t r = ::recv(c, buf, std::min(sizeof buf, keep - got), 0);
        if (r <= 0) break;
        got += static_cast<size_t>(r);
      }
      received = got;
      ::close(c);
    });
  }
  ~TDroppingListener() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/upl.svc"; }
  std::atomic<size_t> received{0};

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

TEST(HttpProgress, AConnectionDroppedInsideTheMessageCounts400) {
  TDroppingListener listener(50000);
  TWatchedStream message(Pattern(4000000));
  auto p = MakeThread<THTTPProgress>(listener.Url(), 0.0, "b", message);
  ASSERT_TRUE(WaitDone(*p));
  EXPECT_EQ(p->StatusCode(), 400);
  EXPECT_EQ(p->Answer(), "");
  EXPECT_LT(p->BytesSent(), 4000000);
}

TEST(HttpProgress, AbortEndsThePostAndDropsTheConnection) {
  bwtest::THttpTestServer server;
  // Paced at 100,000 bytes/s, the 2 MB message would take 20 s.
  TWatchedStream message(Pattern(2000000));
  auto p = MakeThread<THTTPProgress>(server.Url("/api/upl.svc"), 100000.0, "b", message);
  ASSERT_TRUE(bwtest::WaitUntil([&] { return p->BytesSent() > 0; }));
  p->Abort();
  ASSERT_TRUE(bwtest::WaitUntil([&] { return p->Done(); }, 5s));
  EXPECT_EQ(p->StatusCode(), 400);
  EXPECT_LT(message.total.load(), 2000000);
  // The service never saw a whole request.
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST(HttpProgress, PauseHoldsTheTransferBetweenBlocksUntilResumed) {
  bwtest::THttpTestServer server;
  TWatchedStream message(Pattern(600000));
  // Pausing from inside a read: the next block must not be asked for while paused.
  message.trigger_at = 100000;
  message.on_trigger = [] { UploadPaused = true; };
  UploadPaused = true;  // a flag left behind by an earlier job
  auto p = MakeThread<THTTPProgress>(server.Url("/api/upl.svc"), 0.0, "b", message);
  ASSERT_TRUE(bwtest::WaitUntil([&] { return message.triggered.load(); }));
  const int64_t readWhenPaused = message.total;
  // Held: the transfer keeps waiting out pause slices, and between them asks for nothing.
  const int64_t slices = p->PausedSlices();
  ASSERT_TRUE(bwtest::WaitUntil([&] { return p->PausedSlices() >= slices + 3; }));
  EXPECT_EQ(message.total.load(), readWhenPaused);
  EXPECT_FALSE(p->Done());
  EXPECT_LE(p->BytesSent(), readWhenPaused);
  UploadPaused = false;
  ASSERT_TRUE(WaitDone(*p));
  EXPECT_EQ(p->StatusCode(), 200);
  ASSERT_EQ(server.RequestCount(), 1u);
  EXPECT_EQ(server.Requests()[0].Body.size(), 600000u);
}

TEST(HttpProgress, AbortEndsAPausedPost) {
  bwtest::THttpTestServer server;
  TWatchedStream message(Pattern(600000));
  message.trigger_at = 1;
  message.on_trigger = [] { UploadPaused = true; };
  auto p = MakeThread<THTTPProgress>(server.Url("/api/upl.svc"), 0.0, "b", message);
  ASSERT_TRUE(bwtest::WaitUntil([&] { return message.triggered.load(); }));
  p->Abort();
  ASSERT_TRUE(bwtest::WaitUntil([&] { return p->Done(); }, 5s));
  EXPECT_EQ(p->StatusCode(), 400);
  EXPECT_TRUE(UploadPaused);  // abort does not touch the user's pause
  UploadPaused = false;
}

// The pace: blocks of at most 1,024 bytes under a limit, and the post cannot finish before the
// limit allows (a lower bound only; the achieved rate is measured by the benchmark).
TEST(HttpProgress, ALimitSendsSmallBlocksAndNeverRunsAhead) {
  bwtest::THttpTestServer server;
  const double limit = 400000.0;
  const size_t size = 600000;
  TWatchedStream message(Pattern(size));
  const auto start = std::chrono::steady_clock::now();
  auto p = MakeThread<THTTPProgress>(server.Url("/api/upl.svc"), limit, "b", message);
  ASSERT_TRUE(WaitDone(*p));
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(p->StatusCode(), 200);
  EXPECT_LE(message.largest.load(), THTTPProgress::kThrottledBlock);
  // All but the last block waited for the average to come back to the limit.
  EXPECT_GE(elapsed, (size - THTTPProgress::kThrottledBlock) / limit);
}

TEST(HttpProgress, WithoutALimitBlocksAreLarge) {
  bwtest::THttpTestServer server;
  TWatchedStream message(Pattern(1000000));
  auto p = MakeThread<THTTPProgress>(server.Url("/api/upl.svc"), 0.0, "b", message);
  ASSERT_TRUE(WaitDone(*p));
  EXPECT_EQ(p->StatusCode(), 200);
  EXPECT_GT(message.largest.load(), THTTPProgress::kThrottledBlock);
}

}  // namespace
