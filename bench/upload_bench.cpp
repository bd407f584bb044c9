// Chunked upload: a 1 GiB file posted chunk by chunk to bwservice on loopback exactly the way the
// upload thread posts it (a message per chunk assembled over the open file, one THTTPProgress per
// chunk, answer taken when the post ends), against the curl command line posting the same
// pre-built MTOM messages to the same service call; the throttle's accuracy at 64,000 bytes/s
// and 1 MiB/s measured at a receiving socket; the process's peak memory after a 64 MiB and after
// a 1 GiB upload (it must not grow with the file).
//
// Benchmarks link the support layer only, so the upload's transport sources are compiled in
// here; the chunk loop below mirrors TBWServerUploadThread::UploadChunk without the session.
// The service program is taken from the build's bin/ folder next to this benchmark's folder.

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "server/upload_message.cpp"
#include "server/upload_progress.cpp"
#include "server/upload_streams.cpp"
#include "support/crypt_url.h"
#include "support/md5.h"
#include "support/xml.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t kChunk = 2097152;
constexpr int64_t kBig = int64_t(1) << 30;
constexpr int64_t kSmall = int64_t(64) << 20;
const char* kAdminToken = "upload-bench-admin-token-0123456789";

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string Dir(const std::string& path) { return path.substr(0, path.rfind('/')); }

std::string SelfDir() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) throw std::runtime_error("readlink");
  return Dir(std::string(buffer, static_cast<size_t>(n)));
}

// Peak resident memory of this process so far (kB).
long PeakRssKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

class TService {
 public:
  TService() {
    char pattern[] = "/tmp/bwservice-upload-bench-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
    fData = pattern;
    const std::string program = Dir(SelfDir()) + "/bin/bwservice";
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> args = {program, "--listen", "127.0.0.1:0", "--data", fData, "--quiet",
                                     "--default-quota", "0", "--password-iterations", "1000"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    setenv("BWSERVICE_ADMIN_TOKEN", kAdminToken, 1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (posix_spawn(&fPid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("cannot start " + program);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string line;
    char buffer[256];
    pollfd p{out[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0) {
      const ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      line.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    const size_t at = line.find("http://");
    if (at == std::string::npos) throw std::runtime_error("service did not start");
    Base = line.substr(at, line.find('\n') - at);
  }
  ~TService() {
    kill(fPid, SIGTERM);
    int status = 0;
    waitpid(fPid, &status, 0);
    std::system(("rm -rf '" + fData + "'").c_str());
  }
  std::string Base;

 private:
  std::string fData;
  pid_t fPid = -1;
};

size_t Append(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

std::string Get(CURL* curl, const std::string& url, const std::string* post = nullptr,
                curl_slist* headers = nullptr) {
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (post) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post->size()));
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }
  if (curl_easy_perform(curl) != CURLE_OK) throw std::runtime_error("request failed: " + url);
  return body;
}

std::string Pack(const std::vector<std::pair<std::string, std::string>>& params) {
  TCryptURL codec;
  for (const auto& [name, value] : params) codec.SetParam(name, value);
  return codec.Encode();
}

std::string Between(const std::string& text, const std::string& open, const std::string& close) {
  const size_t a = text.find(open);
  if (a == std::string::npos) return std::string();
  const size_t b = text.find(close, a + open.size());
  return b == std::string::npos ? std::string() : text.substr(a + open.size(), b - a - open.size());
}

struct TSession {
  std::string Base, Token, Set, Job;
};

TSession Prepare(const TService& service) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  const std::string login = "uploadbench@example.com";
  const std::string empty;
  curl_slist* admin = curl_slist_append(nullptr, (std::string("X-BWB-Admin: ") + kAdminToken).c_str());
  Get(curl.get(), service.Base + "admin/create-account?login=" + login + "&password=benchpass", &empty, admin);
  curl_slist_free_all(admin);
  TSession s;
  s.Base = service.Base;
  auto attr = [](const std::string& xml, const std::string& element, const std::string& name) {
    TXML doc;
    doc.LoadFromString(xml);
    return GetAttribute(doc.Root()->FindFirst(element), name);
  };
  s.Token = attr(Get(curl.get(), service.Base + "api/client.asmx/Auth?cu=" +
                                     Pack({{"L", login}, {"P", "benchpass"}})),
                 "AuthResult", "Token");
  auto call = [&](const std::string& name, const std::vector<std::pair<std::string, std::string>>& p) {
    return Get(curl.get(), service.Base + "api/client.asmx/" + name + "?token=" + s.Token + "&cu=" + Pack(p));
  };
  TXML doc;
  doc.LoadFromString(call("GetBackupSet", {{"HWID", "bench"}, {"Host", "h"}, {"User", "u"}}));
  s.Set = GetAttribute(doc.Root()->FindFirst("BackupSetResult")->FindFirst("BackupSet"), "Id");
  s.Job = attr(call("BeginBackupJob", {{"BSI", s.Set}}), "BeginJobResult", "JobId");
  call("UploadDir", {{"BSI", s.Set}, {"BJI", s.Job}, {"Path", "CUSTOM[bench]:"}, {"Attrs", "D"}});
  return s;
}

// A file of `size` bytes: one random block stamped with the file's mark and its place, so no two
// blocks (and no two files, which the service would otherwise find it already has) are equal.
void MakeFile(const std::string& path, int64_t size, int mark) {
  std::string block(1 << 20, '\0');
  std::mt19937_64 random(42);
  for (auto& c : block) c = static_cast<char>(random());
  std::ofstream out(path, std::ios::binary);
  for (int64_t at = 0; at < size; at += static_cast<int64_t>(block.size())) {
    std::snprintf(block.data(), 48, "file %d block %lld ", mark, static_cast<long long>(at));
    out.write(block.data(), static_cast<std::streamsize>(std::min<int64_t>(block.size(), size - at)));
  }
}

TCryptURL FileParams(const TSession& s, const std::string& serverPath, int64_t size, const std::string& md5) {
  TCryptURL params;
  params.SetParam("BSI", s.Set);
  params.SetParam("BJI", s.Job);
  params.SetParam("Path", serverPath);
  params.SetParam("Size", std::to_string(size));
  params.SetParam("MD5", md5);
  params.SetParam("CDate", "20240101 0:00:00");
  params.SetParam("MDate", "20240101 0:00:00");
  params.SetParam("Attrs", "A");
  return params;
}

void SetChunk(TCryptURL& params, const std::string& uploadId, int64_t offset, int64_t n, int64_t size) {
  params.SetParam(upload_wire::kParamUploadId, uploadId);
  params.SetParam(upload_wire::kParamOffset, std::to_string(offset));
  params.SetParam(upload_wire::kParamChunkSize, std::to_string(n));
  params.SetParam(upload_wire::kParamFinal, offset + n == size ? "1" : "");
}

void CheckAnswer(const std::string& answer, bool last, std::string& uploadId) {
  const std::string word = Between(answer, "<Status>", "</Status>");
  if (word != (last ? "OK" : "CONTINUE")) throw std::runtime_error("upload answered '" + word + "'");
  const std::string id = Between(answer, "<UploadId>", "</UploadId>");
  if (!id.empty()) uploadId = id;
}

// The upload thread's chunk loop over an open file; returns seconds.
double UploadOurs(const TSession& s, const std::string& path, const std::string& serverPath) {
  TFileStream file(path, TFileStream::TMode::Read);
  const int64_t size = file.Size();
  TMD5Digest digest;
  if (!MD5OfFile(path, digest)) throw std::runtime_error("md5");
  TCryptURL params = FileParams(s, serverPath, size, MD5ToText(digest));
  std::string uploadId;
  const auto start = Clock::now();
  for (int64_t offset = 0; offset < size; offset += kChunk) {
    const int64_t n = std::min(kChunk, size - offset);
    SetChunk(params, uploadId, offset, n, size);
    const std::string boundary = NewMessageBoundary();
    TMtomMessage message = BuildMtomMessage(std::make_unique<TPartialStream>(file, offset, n),
                                            boundary, s.Token, s.Base, params.Encode());
    auto post = MakeThread<THTTPProgress>(s.Base + upload_wire::kUploadPath,
                                          static_cast<double>(kUnlimitedUploadSpeed), boundary,
                                          *message.Stream);
    while (!post->WaitDone(std::chrono::milliseconds(50))) {
    }
    if (post->StatusCode() != 200) throw std::runtime_error("upload status " + std::to_string(post->StatusCode()));
    CheckAnswer(post->Answer(), offset + n == size, uploadId);
  }
  return Seconds(start);
}

// The same file's chunks as pre-built messages posted by the curl command line. The first chunk
// is posted here (untimed) to learn the upload id the others carry. Returns bytes per second.
double UploadCurl(const TSession& s, const std::string& path, const std::string& serverPath) {
  TFileStream file(path, TFileStream::TMode::Read);
  const int64_t size = file.Size();
  TMD5Digest digest;
  if (!MD5OfFile(path, digest)) throw std::runtime_error("md5");
  TCryptURL params = FileParams(s, serverPath, size, MD5ToText(digest));
  const std::string boundary = NewMessageBoundary();
  auto build = [&](int64_t offset, const std::string& id) {
    const int64_t n = std::min(kChunk, size - offset);
    SetChunk(params, id, offset, n, size);
    TMtomMessage m = BuildMtomMessage(std::make_unique<TPartialStream>(file, offset, n), boundary,
                                      s.Token, s.Base, params.Encode());
    std::string bytes(static_cast<size_t>(m.Stream->Size()), '\0');
    m.Stream->ReadBuffer(bytes.data(), bytes.size());
    return bytes;
  };
  const std::string contentType = "Content-Type: " + UploadContentType(boundary);
  std::string uploadId;
  {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    curl_slist* headers = curl_slist_append(nullptr, contentType.c_str());
    headers = curl_slist_append(headers, "Expect:");
    const std::string first = build(0, "");
    CheckAnswer(Get(curl.get(), s.Base + upload_wire::kUploadPath, &first, headers), false, uploadId);
    curl_slist_free_all(headers);
  }
  char pattern[] = "/tmp/upload-bench-msgs-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
  const std::string dir = pattern;
  const std::string config = dir + "/curl.cfg";
  {
    std::ofstream cfg(config);
    bool firstPost = true;
    for (int64_t offset = kChunk; offset < size; offset += kChunk) {
      const std::string name = dir + "/m" + std::to_string(offset / kChunk);
      std::ofstream(name, std::ios::binary) << build(offset, uploadId);
      if (!firstPost) cfg << "next\n";
      firstPost = false;
      cfg << "url = \"" << s.Base << upload_wire::kUploadPath << "\"\n"
          << "data-binary = \"@" << name << "\"\n"
          << "header = \"" << contentType << "\"\nheader = \"Expect:\"\n"
          << "output = \"/dev/null\"\nnoproxy = \"*\"\nsilent\n";
    }
  }
  const auto start = Clock::now();
  const int rc = std::system(("curl -K '" + config + "'").c_str());
  const double seconds = Seconds(start);
  std::system(("rm -rf '" + dir + "'").c_str());
  if (rc != 0) throw std::runtime_error("curl failed");
  return static_cast<double>(size - kChunk) / seconds;
}

// A receiving socket that takes one POST at a time, notes when each body byte arrives and
// answers 200.
class TSink {
 public:
  TSink() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 4);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~TSink() { close(fd_); }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/upl.svc"; }

  struct TResult {
    double rate = 0;        // body bytes per second, from the post's creation to the last byte
    int64_t excess = 0;     // largest lead of the bytes received over limit × time
  };
  // Serves one request in the background, measuring from `start`; Result() waits for it.
  void ServeOne(double limit, Clock::time_point start) {
    start_ = start;
    thread_ = std::thread([this, limit] {
      const int c = accept(fd_, nullptr, nullptr);
      std::string head;
      char buf[65536];
      size_t end;
      while ((end = head.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t r = recv(c, buf, sizeof buf, 0);
        if (r <= 0) return;
        head.append(buf, static_cast<size_t>(r));
      }
      // Measured from the moment the post was created (just before the sender's own clock
      // starts), so a late wake-up of this thread cannot make the sender look early.
      const Clock::time_point first = start_;
      Clock::time_point last = first;
      const int64_t length = std::atoll(Between(head, "Content-Length: ", "\r\n").c_str());
      int64_t got = static_cast<int64_t>(head.size() - end - 4);
      int64_t excess = got;
      while (got < length) {
        const ssize_t r = recv(c, buf, sizeof buf, 0);
        if (r <= 0) break;
        got += r;
        last = Clock::now();
        const double allowed = limit * std::chrono::duration<double>(last - first).count();
        excess = std::max<int64_t>(excess, got - static_cast<int64_t>(allowed));
      }
      const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
      send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
      close(c);
      result_.rate = static_cast<double>(got) / std::chrono::duration<double>(last - first).count();
      result_.excess = excess;
    });
  }
  TResult Result() {
    thread_.join();
    return result_;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  Clock::time_point start_;
  TResult result_;
};

void Throttle(double limit, int64_t bytes) {
  TSink sink;
  TMemoryStream message;
  const std::string data(static_cast<size_t>(bytes), 'x');
  message.WriteBuffer(data.data(), data.size());
  sink.ServeOne(limit, Clock::now());
  {
    auto post = MakeThread<THTTPProgress>(sink.Url(), limit, "uuid:bench", message);
    while (!post->WaitDone(std::chrono::milliseconds(50))) {
    }
  }
  const TSink::TResult r = sink.Result();
  std::printf("throttle at %.0f bytes/s: achieved %.0f bytes/s (%+.2f %%), largest lead %lld bytes "
              "(%.2f blocks of %zu)\n",
              limit, r.rate, (r.rate / limit - 1) * 100, static_cast<long long>(r.excess),
              static_cast<double>(r.excess) / THTTPProgress::kThrottledBlock,
              THTTPProgress::kThrottledBlock);
}

}  // namespace

namespace {

// The whole-file uploads against the service, and the peak memory around them.
void UploadRuns(bool quick) {
  const std::string small = "/tmp/upload-bench-small.bin";
  const std::string big = "/tmp/upload-bench-big.bin";
  const std::string twin = "/tmp/upload-bench-twin.bin";
  const int64_t bigSize = quick ? kSmall * 4 : kBig;
  TService service;
  const TSession s = Prepare(service);
  MakeFile(small, kSmall, 1);
  MakeFile(big, bigSize, 2);
  MakeFile(twin, bigSize, 3);
  const long before = PeakRssKb();
  UploadOurs(s, small, "CUSTOM[bench]:\\small");
  const long afterSmall = PeakRssKb();
  const double ours = static_cast<double>(bigSize) / UploadOurs(s, big, "CUSTOM[bench]:\\big");
  const long afterBig = PeakRssKb();
  const double curl = UploadCurl(s, twin, "CUSTOM[bench]:\\twin");
  std::printf("upload of %lld MiB, no limit: %.1f MB/s, curl posting the same messages %.1f MB/s, "
              "ratio %.2f\n",
              static_cast<long long>(bigSize >> 20), ours / 1e6, curl / 1e6, ours / curl);
  std::printf("peak memory: %ld kB before, %ld kB after a 64 MiB upload, %ld kB after a %lld MiB "
              "upload\n",
              before, afterSmall, afterBig, static_cast<long long>(bigSize >> 20));
  std::remove(small.c_str());
  std::remove(big.c_str());
  std::remove(twin.c_str());
}

}  // namespace

// "--quick": a 256 MiB file and shorter pace runs; "--pace": the pace runs only.
int main(int argc, char** argv) {
  try {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const std::string mode = argc > 1 ? argv[1] : "";
    const bool quick = mode == "--quick";
    if (mode != "--pace") UploadRuns(quick);
    // Last, with the service gone, so that neither the pace runs' message buffers hide the
    // upload's memory in the peak above nor the service's disk work disturbs the pace measured.
    Throttle(64000, quick ? 192000 : 640000);
    Throttle(1048576, quick ? 3 << 20 : 10 << 20);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "upload_bench: %s\n", e.what());
    return 1;
  }
}
