// Download throughput of the HTTP helper against the curl command line, both fetching the same
// 1 GiB body from a loopback server in this process and writing it to a file.
// Prints one line per run, the best of each side and the ratio (goal: ours >= 0.8x curl).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/http.h"
#include "support/stream_writer.h"

namespace {

constexpr int64_t kBodySize = int64_t(1) << 30;

// A minimal server: every connection gets one 200 answer with a kBodySize body of a fixed
// pattern, sent from one buffer.
class TBodyServer {
 public:
  TBodyServer() {
    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (FListen < 0 || ::bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(FListen, 8) != 0 ||
        ::getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      std::perror("listen");
      std::exit(1);
    }
    FPort = ntohs(addr.sin_port);
    FBuffer.resize(1 << 20);
    for (size_t i = 0; i < FBuffer.size(); ++i) FBuffer[i] = static_cast<char>('a' + i % 26);
    FThread = std::thread([this] { Loop(); });
  }
  ~TBodyServer() {
    FStop = true;
    ::shutdown(FListen, SHUT_RDWR);
    ::close(FListen);
    FThread.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(FPort) + "/big.bin"; }

 private:
  void Loop() {
    while (!FStop) {
      const int c = ::accept(FListen, nullptr, nullptr);
      if (c < 0) continue;
      Serve(c);
      ::close(c);
    }
  }
  void Serve(int c) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t r = ::recv(c, buf, sizeof buf, 0);
      if (r <= 0) return;
      head.append(buf, static_cast<size_t>(r));
    }
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                               "Content-Length: " + std::to_string(kBodySize) +
                               "\r\nConnection: close\r\n\r\n";
    if (::send(c, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) return;
    if (head.rfind("HEAD", 0) == 0) return;
    int64_t left = kBodySize;
    while (left > 0) {
      const size_t n = static_cast<size_t>(std::min<int64_t>(left, FBuffer.size()));
      const ssize_t w = ::send(c, FBuffer.data(), n, MSG_NOSIGNAL);
      if (w <= 0) return;
      left -= w;
    }
  }

  int FListen = -1;
  uint16_t FPort = 0;
  std::vector<char> FBuffer;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

int64_t FileSize(const std::string& path) {
  if (path == "/dev/null") return kBodySize;  // nothing to check there
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// A stream that keeps nothing, so the transfer path is measured without any disk.
class TNullStream : public TStream {
 public:
  size_t Read(void*, size_t) override { return 0; }
  size_t Write(const void*, size_t count) override {
    FSize += static_cast<int64_t>(count);
    return count;
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    return origin == TSeekOrigin::End ? FSize + offset : offset;
  }
  int64_t Size() override { return FSize; }
  void SetSize(int64_t size) override { FSize = size; }

 private:
  int64_t FSize = 0;
};

// MB/s of one THTTPGet download into a file (or /dev/null: into a null stream), 0 on failure.
double OursOnce(const std::string& url, const std::string& path) {
  if (path != "/dev/null") ::unlink(path.c_str());
  TNullStream null;
  TStreamWriter nullWriter(&null);
  TFileWriter file;
  TStreamWriter& out = path == "/dev/null" ? nullWriter : file;
  if (path != "/dev/null" && !file.Open(path)) return 0;
  THTTPGet get;
  get.SetURL(url);
  get.Output = &out;
  int64_t last = 0;
  get.OnProgress = [&last](THTTPGet&, int64_t done, int64_t) { last = done; };
  const auto start = std::chrono::steady_clock::now();
  const bool ok = get.Execute();
  file.Close();
  const double secs = Seconds(start);
  const bool whole = ok && FileSize(path) == kBodySize && last == kBodySize;
  if (path != "/dev/null") ::unlink(path.c_str());
  return whole ? kBodySize / secs / 1e6 : 0;
}

double CurlOnce(const std::string& url, const std::string& path) {
  if (path != "/dev/null") ::unlink(path.c_str());
  const std::string cmd = "curl -s -o '" + path + "' '" + url + "'";
  const auto start = std::chrono::steady_clock::now();
  const int rc = std::system(cmd.c_str());
  const double secs = Seconds(start);
  const bool whole = rc == 0 && FileSize(path) == kBodySize;
  if (path != "/dev/null") ::unlink(path.c_str());
  return whole ? kBodySize / secs / 1e6 : 0;
}

}  // namespace

int main() {
  for (const char* v : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(v);
  const char* tmp = std::getenv("TMPDIR");
  const std::string dir = tmp && *tmp ? tmp : "/tmp";
  const std::string path = dir + "/brimstow-http-bench-" + std::to_string(::getpid()) + ".bin";

  TBodyServer server;
  // A real file shows what a restore sees (the disk often dominates); /dev/null shows the
  // transfer path alone. The two sides take turns going first so neither always meets a cold
  // or a busy disk.

  for (const auto& target : {std::make_pair(std::string("file"), path),
                             std::make_pair(std::string("/dev/null"), std::string("/dev/null"))}) {
    double bestOurs = 0, bestCurl = 0;
    for (int round = 1; round <= 3; ++round) {
      double ours, curl;
      if (round % 2) {
        ours = OursOnce(server.Url(), target.second);
        curl = CurlOnce(server.Url(), target.second);
      } else {
        curl = CurlOnce(server.Url(), target.second);
        ours = OursOnce(server.Url(), target.second);
      }
      std::printf("round %d, 1 GiB to %s: THTTPGet %.0f MB/s, curl %.0f MB/s\n", round,
                  target.first.c_str(), ours, curl);
      std::fflush(stdout);
      if (ours == 0 || curl == 0) {
        std::printf("a download failed\n");
        return 1;
      }
      bestOurs = std::max(bestOurs, ours);
      bestCurl = std::max(bestCurl, curl);
    }
    const double ratio = bestOurs / bestCurl;
    std::printf("http download to %s, best of 3: THTTPGet %.0f MB/s, curl %.0f MB/s, ratio %.2fx "
                "(goal >= 0.80x)\n",
                target.first.c_str(), bestOurs, bestCurl, ratio);
  }
  return 0;
}
