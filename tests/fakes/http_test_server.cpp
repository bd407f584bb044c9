#include "tests/fakes/http_test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace bwtest {

namespace {

// Only checked before each further read, so the buffer can pass 1 MiB by up to one 16 KiB chunk
// before the connection is dropped.
constexpr size_t kMaxRequestHead = 1024 * 1024;

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Strips spaces and tabs from both ends, but a carriage return only from the end: " \tgzip\r"
// becomes "gzip".
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

// Used only when the response gives no Reason; codes not listed get the word "Status".
const char* Phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 407: return "Proxy Authentication Required";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Owns one descriptor and closes it on Reset or destruction; copying is deleted so it is closed
// only once, and a negative value means none.
class TFd {
 public:
  explicit TFd(int fd = -1) : FFd(fd) {}
  ~TFd() { Reset(); }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }
  void Reset(int fd = -1) {
    if (FFd >= 0) ::close(FFd);
    FFd = fd;
  }

 private:
  int FFd;
};

}  // namespace

// Linear and case-insensitive, first match wins; an empty value and a missing header both give "",
// so HasHeader tells them apart.
std::string THttpTestRequest::Header(const std::string& name) const {
  const std::string want = Lower(name);
  for (const auto& h : Headers)
    if (Lower(h.first) == want) return h.second;
  return std::string();
}

bool THttpTestRequest::HasHeader(const std::string& name) const {
  const std::string want = Lower(name);
  for (const auto& h : Headers)
    if (Lower(h.first) == want) return true;
  return false;
}

struct THttpTestServer::TImpl {
  TFd Listen;
  // The read end of the wake pipe; Stop writes one byte that nothing ever reads, so the pipe stays
  // readable and every later poll on it returns at once.
  int WakeRead = -1;
  int WakeWrite = -1;
  uint16_t Port = 0;
  std::atomic<bool> Stopping{false};
  std::thread Acceptor;

  mutable std::mutex Lock;  // guards everything below
  THandler Handler;
  std::vector<THttpTestRequest> Requests;
  std::vector<std::thread> Workers;
  // Connection serial counter; the first accepted connection gets 1.
  int Connections = 0;

  ~TImpl() {
    if (WakeRead >= 0) ::close(WakeRead);
    if (WakeWrite >= 0) ::close(WakeWrite);
  }

  // Waits until `fd` is ready for `events` or the server stops; false when stopping.
  bool WaitFor(int fd, short events, int timeoutMs = -1) {
    // With the default timeout, a poll error other than EINTR returns false, the same as stopping.
    // Stopping is checked before readiness, so a ready fd still reports false once the server
    // stops.
    pollfd fds[2] = {{fd, events, 0}, {WakeRead, POLLIN, 0}};
    for (;;) {
      const int n = ::poll(fds, 2, timeoutMs);
      if (n < 0 && errno == EINTR) continue;
      if (Stopping.load() || (fds[1].revents & POLLIN)) return false;
      return n > 0 || timeoutMs >= 0;
    }
  }

  // Pauses for `ms` unless the server stops first; false when stopping.
  bool Pause(std::chrono::milliseconds ms) {
    // The poll result is ignored: the pause ends early on a wake or an interrupted poll, and only
    // Stopping decides the answer.
    pollfd fd{WakeRead, POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(ms.count()));
    return !Stopping.load();
  }

  bool SendAll(int fd, const char* data, size_t n) {
    while (n > 0) {
      if (!WaitFor(fd, POLLOUT)) return false;
      // MSG_NOSIGNAL makes a peer that has gone away give an error here instead of a SIGPIPE that
      // would kill the test program.
      const ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (w < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
        return false;
      }
      data += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }

  // Holds a connection open without sending until the peer closes it or the server stops.
  void Hold(int fd) {
    // Received bytes are discarded; it returns on end of stream, a hard error, or stop.
    char buf[4096];
    while (WaitFor(fd, POLLIN)) {
      const ssize_t r = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (r == 0) return;
      if (r < 0 && errno != EAGAIN && errno != EINTR) return;
    }
  }

  // Reads until `buffer` holds at least `want` bytes; false at end of stream or stop.
  bool ReadMore(int fd, std::string& buffer) {
    // Appends the bytes of one successful recv and returns; callers loop until they have enough.
    char chunk[16384];
    for (;;) {
      if (!WaitFor(fd, POLLIN)) return false;
      const ssize_t r = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (r > 0) {
        buffer.append(chunk, static_cast<size_t>(r));
        return true;
      }
      if (r == 0) return false;
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    }
  }

  // The buffer carries bytes from one call to the next, so whatever a client sent after one
  // request stays there for the next request.
  bool ReadRequest(int fd, std::string& buffer, THttpTestRequest& req) {
    size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      // Anything but a request line (a TLS hello, say) is dropped at once, as real servers do.
      if (!buffer.empty() && !std::isupper(static_cast<unsigned char>(buffer[0]))) return false;
      if (buffer.size() > kMaxRequestHead || !ReadMore(fd, buffer)) return false;
    }
    const std::string head = buffer.substr(0, end);
    // Drops the head together with its blank-line terminator, leaving any body bytes at the front
    // of the buffer.
    buffer.erase(0, end + 4);
    size_t pos = head.find("\r\n");
    const std::string first = head.substr(0, pos);
    // Splits at the first and the last space: "GET /a b HTTP/1.1" gives the target "/a b". A line
    // with only one space makes a == b and is rejected.
    const size_t a = first.find(' '), b = first.rfind(' ');
    if (a == std::string::npos || b == a) return false;
    req.Method = first.substr(0, a);
    req.Target = first.substr(a + 1, b - a - 1);
    req.Version = first.substr(b + 1);
    // Each pass takes the line after the previous CRLF; the last line has no CRLF and runs to the
    // end of the head. Lines without a colon are skipped.
    while (pos != std::string::npos) {
      const size_t start = pos + 2;
      pos = head.find("\r\n", start);
      const std::string line = head.substr(start, pos == std::string::npos ? std::string::npos : pos - start);
      const size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      req.Headers.emplace_back(line.substr(0, colon), Trim(line.substr(colon + 1)));
    }
    const std::string len = req.Header("Content-Length");
    // A Content-Length that is not a number makes stoull throw; Serve catches this and the
    // connection ends.
    const size_t bodyLen = len.empty() ? 0 : static_cast<size_t>(std::stoull(len));
    while (buffer.size() < bodyLen)
      if (!ReadMore(fd, buffer)) return false;
    req.Body = buffer.substr(0, bodyLen);
    buffer.erase(0, bodyLen);
    return true;
  }

  // Sends one answer; false when the connection must close afterwards.
  bool Answer(int fd, const THttpTestRequest& req, THttpTestResponse resp) {
    if (resp.NoAnswer) {
      Hold(fd);
      return false;
    }
    if (resp.CloseUnanswered) return false;
    std::string body = resp.Body;
    THttpHeaderList extra;
    // Only the open-ended form "bytes=N-" is handled. With a 10-byte body, "bytes=4-" gives 206,
    // "bytes 4-9/10" and the last 6 bytes, while "bytes=10-" gives 416 with an empty body. The
    // rfind test fails first on an empty header, so back() never sees an empty string.
    if (resp.HonourRange) {
      const std::string range = Lower(req.Header("Range"));
      if (range.rfind("bytes=", 0) == 0 && range.back() == '-') {
        const size_t from = static_cast<size_t>(std::stoull(range.substr(6)));
        if (from < body.size()) {
          resp.Status = 206;
          extra.emplace_back("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                  std::to_string(body.size() - 1) + "/" +
                                                  std::to_string(body.size()));
          body = body.substr(from);
        } else {
          resp.Status = 416;
          body.clear();
        }
      }
    }
    // The head is still built in full here, Content-Length included, and only the body is left
    // out.
    const bool noBody = req.Method == "HEAD" || resp.Status == 204 || resp.Status == 304;
    std::string head = "HTTP/1.1 " + std::to_string(resp.Status) + " " +
                       (resp.Reason.empty() ? Phrase(resp.Status) : resp.Reason) + "\r\n";
    for (const auto& h : resp.Headers) head += h.first + ": " + h.second + "\r\n";
    for (const auto& h : extra) head += h.first + ": " + h.second + "\r\n";
    // Chunked takes precedence, so SendLength and AnnouncedLength then add no header.
    if (resp.Chunked) {
      head += "Transfer-Encoding: chunked\r\n";
    } else if (resp.SendLength) {
      const int64_t announced =
          resp.AnnouncedLength >= 0 ? resp.AnnouncedLength : static_cast<int64_t>(body.size());
      head += "Content-Length: " + std::to_string(announced) + "\r\n";
    }
    // Keep-alive only when the body is framed by its true Content-Length, no early close is
    // scripted, and the client did not ask to close; otherwise closing marks the end of the body.
    bool keep = !resp.Close && resp.SendLength && resp.AnnouncedLength < 0 &&
                resp.CloseAfter < 0 && Lower(req.Header("Connection")) != "close";
    if (!keep) head += "Connection: close\r\n";
    head += "\r\n";
    if (!SendAll(fd, head.data(), head.size())) return false;
    if (noBody) return keep;

    // A PieceSize of 0 sends the whole body in one piece; the max with 1 keeps the piece size
    // above zero even for an empty body.
    const size_t piece = resp.PieceSize ? resp.PieceSize : std::max<size_t>(body.size(), 1);
    size_t sent = 0;
    while (sent < body.size()) {
      size_t n = std::min(piece, body.size() - sent);
      // Trims the piece to whichever limit comes first. With pieces of 4, sent 8 and CloseAfter
      // 10, n becomes 2; on the next pass n is 0 and the loop stops.
      for (int64_t limit : {resp.CloseAfter, resp.StallAfter}) {
        if (limit >= 0 && static_cast<int64_t>(sent) + static_cast<int64_t>(n) > limit)
          n = static_cast<size_t>(std::max<int64_t>(0, limit - static_cast<int64_t>(sent)));
      }
      if (n == 0) break;
      std::string out;
      if (resp.Chunked) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", n);
        out = size + body.substr(sent, n) + "\r\n";
      } else {
        out = body.substr(sent, n);
      }
      if (!SendAll(fd, out.data(), out.size())) return false;
      sent += n;
      // The delay falls only between pieces, never after the last one.
      if (resp.PieceDelay.count() > 0 && sent < body.size() && !Pause(resp.PieceDelay)) return false;
    }
    // The stall limit was reached with body left unsent: hold the connection open instead of
    // closing it.
    if (resp.StallAfter >= 0 && static_cast<int64_t>(sent) >= resp.StallAfter &&
        sent < body.size()) {
      Hold(fd);
      return false;
    }
    // The close limit was reached before the end of the body: return false so the socket closes,
    // with no terminating chunk sent.
    if (resp.CloseAfter >= 0 && static_cast<int64_t>(sent) < static_cast<int64_t>(body.size()))
      return false;
    if (resp.Chunked && !SendAll(fd, "0\r\n\r\n", 5)) return false;
    return keep;
  }

  // TFd takes ownership, so the socket closes when this worker ends for any reason, an exception
  // included.
  void Serve(int rawFd, int serial) {
    TFd fd(rawFd);
    try {
      ServeRequests(fd.Get(), serial);
    } catch (const std::exception&) {
      // A request the server cannot parse (or a handler that throws) just ends the connection.
    }
  }

  // Each request is recorded before the handler runs. The handler is copied under the lock and
  // called outside it, so a handler can call SetHandler or Requests without deadlocking.
  void ServeRequests(int fd, int serial) {
    std::string buffer;
    while (!Stopping.load()) {
      THttpTestRequest req;
      if (!ReadRequest(fd, buffer, req)) return;
      req.Connection = serial;
      THandler handler;
      {
        std::lock_guard<std::mutex> g(Lock);
        Requests.push_back(req);
        handler = Handler;
      }
      // With no handler set, the answer is a default response: 200 with an empty body.
      THttpTestResponse resp = handler ? handler(req) : THttpTestResponse();
      if (!Answer(fd, req, std::move(resp))) return;
    }
  }

  // A failed accept simply waits again. Serials are handed out under the same lock that guards
  // Workers.
  void AcceptLoop() {
    while (WaitFor(Listen.Get(), POLLIN)) {
      const int c = ::accept4(Listen.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (c < 0) continue;
      std::lock_guard<std::mutex> g(Lock);
      const int serial = ++Connections;
      Workers.emplace_back([this, c, serial] { Serve(c, serial); });
    }
  }
};

THttpTestServer::THttpTestServer() : THttpTestServer(THandler()) {}

// Binding port 0 lets the system choose a port, which getsockname then reads back. The acceptor
// starts last, once Port is set; if anything throws before that, TImpl's destructor closes the
// pipe and TFd closes the socket.
THttpTestServer::THttpTestServer(THandler handler) : FImpl(std::make_unique<TImpl>()) {
  FImpl->Handler = std::move(handler);
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  FImpl->WakeRead = wake[0];
  FImpl->WakeWrite = wake[1];
  FImpl->Listen.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (FImpl->Listen.Get() < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(FImpl->Listen.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(FImpl->Listen.Get(), 64) != 0 ||
      ::getsockname(FImpl->Listen.Get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("cannot listen on 127.0.0.1");
  FImpl->Port = ntohs(addr.sin_port);
  FImpl->Acceptor = std::thread([this] { FImpl->AcceptLoop(); });
}

THttpTestServer::~THttpTestServer() { Stop(); }

void THttpTestServer::Stop() {
  // The exchange makes a second Stop, such as the destructor's after an explicit call, do nothing.
  if (!FImpl || FImpl->Stopping.exchange(true)) return;
  const char b = 1;
  (void)!::write(FImpl->WakeWrite, &b, 1);
  // The acceptor is joined before the swap, so no new worker can be appended after it.
  if (FImpl->Acceptor.joinable()) FImpl->Acceptor.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> g(FImpl->Lock);
    workers.swap(FImpl->Workers);
  }
  for (auto& t : workers) t.join();
  // The listening socket is closed only after every thread has finished.
  FImpl->Listen.Reset();
}

void THttpTestServer::SetHandler(THandler handler) {
  std::lock_guard<std::mutex> g(FImpl->Lock);
  FImpl->Handler = std::move(handler);
}

void THttpTestServer::SetResponse(const THttpTestResponse& response) {
  // The response is copied into the lambda, and each request gets a fresh copy of it.
  SetHandler([response](const THttpTestRequest&) { return response; });
}

uint16_t THttpTestServer::Port() const { return FImpl->Port; }

std::string THttpTestServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(FImpl->Port) + path;
}

std::vector<THttpTestRequest> THttpTestServer::Requests() const {
  std::lock_guard<std::mutex> g(FImpl->Lock);
  return FImpl->Requests;
}

size_t THttpTestServer::RequestCount() const {
  std::lock_guard<std::mutex> g(FImpl->Lock);
  return FImpl->Requests.size();
}

int THttpTestServer::ConnectionCount() const {
  std::lock_guard<std::mutex> g(FImpl->Lock);
  return FImpl->Connections;
}

// Binds port 0 without listening; TFd closes the socket on return, which frees the port again.
uint16_t UnusedLoopbackPort() {
  TFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (s.Get() < 0 || ::bind(s.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(s.Get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("cannot bind 127.0.0.1");
  return ntohs(addr.sin_port);
}

}  // namespace bwtest
