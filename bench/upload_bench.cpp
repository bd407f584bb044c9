// Chunked upload: a 1 GiB file sent to bwservice on loopback by the client's own upload thread
// (TBWServerUploadThread: a message per chunk assembled over the open file, one THTTPProgress
// per chunk, the answer read and the record saved after each), against the curl command line
// posting the same pre-built MTOM messages to the same service call; the throttle's accuracy
// (THTTPProgress) at 64,000 bytes/s and 1 MiB/s measured at a receiving socket; the process's
// peak memory after a 64 MiB and after a 1 GiB upload (it must not grow with the file). The
// client's time includes what it does between chunks: reading the speed rule and the re-upload
// window and saving the upload record, all in the registry.
//
// The session logs in, picks its set, begins a job and creates the folder through the client's
// own calls. The registry, the keyring and the user folders go to a private temporary root, so
// a run leaves nothing behind in the user's settings. The service program is taken from the
// build's bin/ folder next to this benchmark's folder.

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

#include "core/registry.h"
#include "core/registry_names.h"
#include "core/settings.h"
#include "server/api_threads.h"
#include "server/bw_server.h"
#include "server/login_threads.h"
#include "server/upload_message.h"
#include "server/upload_progress.h"
#include "server/upload_streams.h"
#include "server/upload_thread.h"
#include "server/upload_throttle.h"
#include "support/crypt_url.h"
#include "support/md5.h"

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

// HOME, the XDG folders and both registry hives in a temporary folder of their own, and no
// session bus (so no keyring): the bench's login and upload record stay out of the user's
// settings. Removed at the end.
class TPrivateRoot {
 public:
  TPrivateRoot() {
    char pattern[] = "/tmp/upload-bench-root-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
    fRoot = pattern;
    for (const char* sub : {"/home", "/home/.config", "/home/.local", "/home/.local/share",
                            "/home/.cache", "/run", "/etc"})
      mkdir((fRoot + sub).c_str(), 0700);
    setenv("HOME", (fRoot + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (fRoot + "/home/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (fRoot + "/home/.local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (fRoot + "/home/.cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (fRoot + "/run").c_str(), 1);
    setenv("BRIMSTOW_HKCU", (fRoot + "/home/.config/brimstow/hkcu.db").c_str(), 1);
    setenv("BRIMSTOW_HKLM", (fRoot + "/etc/hklm.db").c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("XDG_CONFIG_DIRS");
    unsetenv("XDG_DATA_DIRS");
  }
  ~TPrivateRoot() { std::system(("rm -rf '" + fRoot + "'").c_str()); }

 private:
  std::string fRoot;
};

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

std::string Between(const std::string& text, const std::string& open, const std::string& close) {
  const size_t a = text.find(open);
  if (a == std::string::npos) return std::string();
  const size_t b = text.find(close, a + open.size());
  return b == std::string::npos ? std::string() : text.substr(a + open.size(), b - a - open.size());
}

constexpr const char16_t* kRoot = u"CUSTOM[bench]:";

// Runs one of the client's calls to its end; throws unless the service answered OK.
template <class TCall>
void Call(const char* what, TCall call) {
  if (!call || !WaitForCall(*call) || call->Status() != u"OK")
    throw std::runtime_error(std::string(what) + " failed");
}

// A client session against the service: a new account, logged in, its set chosen, a job begun
// and the folder the files go to created, all through the client's own calls.
std::unique_ptr<TBWServer> Prepare(const TService& service) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  const std::string login = "uploadbench@example.com";
  const std::string empty;
  curl_slist* admin = curl_slist_append(nullptr, (std::string("X-BWB-Admin: ") + kAdminToken).c_str());
  Get(curl.get(), service.Base + "admin/create-account?login=" + login + "&password=benchpass", &empty, admin);
  curl_slist_free_all(admin);

  WriteText(THive::CurrentUser, kAppKey, regname::kApiGlobalUrl, service.Base);
  auto session = std::make_unique<TBWServer>();
  session->SetCredentials(login, u"benchpass");
  if (!RunSilentRelogin(*session)) throw std::runtime_error("login failed");
  Call("GetBackupSet", session->RequestBackupSets("", true, false, false, false));
  Call("BeginBackupJob", session->RequestBeginBackupJob("", false));
  Call("UploadDir", session->RequestDirRecord("", true, 0x80010, 45000.0, kRoot, false));
  // What is measured is the transfer itself: nothing may hold it to a speed.
  if (UploadSpeedLimit(*session) < static_cast<double>(kUnlimitedUploadSpeed))
    throw std::runtime_error("the session's upload has a speed limit");
  return session;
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

constexpr uint32_t kAttributes = 0x20;
constexpr TDateTime kModified = 45001.5;
constexpr TDateTime kCreated = 45000.5;

WideString ServerPath(const std::string& name) { return WideString(kRoot) + u"\\" + platform::Utf8ToWide(name); }

std::string FileMd5(const std::string& path) {
  TMD5Digest digest;
  if (!MD5OfFile(path, digest)) throw std::runtime_error("md5");
  return MD5ToText(digest);
}

// The client's upload of one whole file, from the request to the thread's end; returns seconds.
double UploadOurs(TBWServer& session, const std::string& path, const std::string& name) {
  TFileStream file(path, TFileStream::TMode::Read);
  const int64_t size = file.Size();
  const std::string md5 = FileMd5(path);
  const auto start = Clock::now();
  auto upload = RequestUpload(session, "", file, false, nullptr, kAttributes, kModified, kCreated,
                              md5, size, ServerPath(name));
  if (!upload) throw std::runtime_error("the upload could not be requested");
  // No window thread here: the thread's completion step runs on the thread itself, which then
  // ends, so waiting for its end takes the moment the last answer has been read.
  while (!upload->WaitForEndQuietly(std::chrono::seconds(1))) {
  }
  const double seconds = Seconds(start);
  if (upload->Status() != u"OK" || upload->BytesConfirmed() != size)
    throw std::runtime_error("upload of " + name + " answered '" + platform::WideToUtf8(upload->Status()) + "'");
  return seconds;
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

// The same file's chunks as pre-built messages posted by the curl command line. The first chunk
// is posted here (untimed) to learn the upload id the others carry. Returns bytes per second.
double UploadCurl(TBWServer& session, const std::string& path, const std::string& name) {
  TFileStream file(path, TFileStream::TMode::Read);
  const int64_t size = file.Size();
  TCryptURL params;
  session.BuildFileParams("", kAttributes, kModified, kCreated, FileMd5(path), size,
                          ServerPath(name), params);
  const std::string token = session.Token();
  const std::string base = session.ApiBase();
  const std::string url = session.PrepareUrl(base + upload_wire::kUploadPath);
  const std::string boundary = NewMessageBoundary();
  auto build = [&](int64_t offset, const std::string& id) {
    const int64_t n = std::min(kChunk, size - offset);
    SetChunk(params, id, offset, n, size);
    TMtomMessage m = BuildMtomMessage(std::make_unique<TPartialStream>(file, offset, n), boundary,
                                      token, base, params.Encode());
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
    CheckAnswer(Get(curl.get(), url, &first, headers), false, uploadId);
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
      cfg << "url = \"" << url << "\"\n"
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
  const std::unique_ptr<TBWServer> session = Prepare(service);
  MakeFile(small, kSmall, 1);
  MakeFile(big, bigSize, 2);
  MakeFile(twin, bigSize, 3);
  const long before = PeakRssKb();
  UploadOurs(*session, small, "small");
  const long afterSmall = PeakRssKb();
  const double ours = static_cast<double>(bigSize) / UploadOurs(*session, big, "big");
  const long afterBig = PeakRssKb();
  const double curl = UploadCurl(*session, twin, "twin");
  std::printf("upload of %lld MiB, no limit: %.1f MB/s, curl posting the same messages %.1f MB/s, "
              "ratio %.2fx (goal >= 0.90x) %s\n",
              static_cast<long long>(bigSize >> 20), ours / 1e6, curl / 1e6, ours / curl,
              ours / curl >= 0.9 ? "met" : "MISSED");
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
    const TPrivateRoot root;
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
