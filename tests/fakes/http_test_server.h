#pragma once
// A small real HTTP/1.1 server on 127.0.0.1 (port chosen by the system) running on its own
// threads, for tests that must see the client's real bytes on a real socket. Each test scripts
// the answers through a handler and can misbehave on purpose: lie about the length, close in the
// middle of a body, trickle or stall, send huge headers, never answer. Every request received is
// recorded so tests can check what the client sent (headers, absolute-URI proxy requests, body).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace bwtest {

using THttpHeaderList = std::vector<std::pair<std::string, std::string>>;

struct THttpTestRequest {
  std::string Method;
  std::string Target;   // as sent: "/path?q" or, through a proxy, "http://host:port/path"
  std::string Version;  // "HTTP/1.1"
  THttpHeaderList Headers;
  std::string Body;
  int Connection = 0;   // serial number of the connection it came on (keep-alive shows as reuse)

  // First header of that name (case-insensitive); empty when absent.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
};

struct THttpTestResponse {
  int Status = 200;
  std::string Reason;  // empty: a standard phrase for the status
  THttpHeaderList Headers;
  std::string Body;

  // Length framing. By default Content-Length is the body's true size.
  bool SendLength = true;        // false: no Content-Length; the body ends when the server closes
  int64_t AnnouncedLength = -1;  // >= 0: announce this instead of the true size (a lie)
  bool Chunked = false;          // Transfer-Encoding: chunked (then no Content-Length)

  // Pacing: the body goes out in pieces of PieceSize bytes with PieceDelay between them.
  size_t PieceSize = 0;
  std::chrono::milliseconds PieceDelay{0};

  // Misbehaviour after this many body bytes (-1: never).
  int64_t CloseAfter = -1;  // close the connection
  int64_t StallAfter = -1;  // send nothing more; hold the connection until the peer leaves

  bool NoAnswer = false;     // read the request, never answer, hold the connection
  bool CloseUnanswered = false;  // read the request, then close without sending a byte
  bool HonourRange = false;  // "Range: bytes=N-" is answered 206 with the rest of Body
  bool Close = false;        // "Connection: close" and close after this answer
};

class THttpTestServer {
 public:
  using THandler = std::function<THttpTestResponse(const THttpTestRequest&)>;

  // Starts listening at once; the default handler answers 200 with an empty body.
  THttpTestServer();
  explicit THttpTestServer(THandler handler);
  ~THttpTestServer();
  THttpTestServer(const THttpTestServer&) = delete;
  THttpTestServer& operator=(const THttpTestServer&) = delete;

  void SetHandler(THandler handler);
  // Every request gets this answer.
  void SetResponse(const THttpTestResponse& response);

  uint16_t Port() const;
  // "http://127.0.0.1:PORT" followed by `path`.
  std::string Url(const std::string& path = "/") const;

  std::vector<THttpTestRequest> Requests() const;
  size_t RequestCount() const;
  // Connections accepted so far.
  int ConnectionCount() const;

  // Stops accepting, wakes every connection (stalled ones included) and joins the threads.
  void Stop();

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

// A port on 127.0.0.1 that nothing listens on (bound, then released).
uint16_t UnusedLoopbackPort();

}  // namespace bwtest
