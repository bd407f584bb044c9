// A bwcmd killed in the middle of a large upload, then run again: the second run continues the
// upload the service already holds at the position stored in the per-user settings, instead of
// sending the whole file again.
//
// Every byte between bwcmd and the service passes a counting relay on loopback (the service
// hands the relay's address out as its UrlBase), so the test knows how many bytes reached the
// service in each run. The first run is paced by the account's speed limit, which the client
// honours itself, so it is still uploading when the first chunk is confirmed; nothing waits a
// fixed time.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/registry.h"
#include "core/registry_names.h"
#include "support/md5.h"
#include "tests/fakes/hermetic_env.h"
#include "tests/fakes/service_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kLogin = "resume@example.com";
constexpr const char* kPassword = "Pw-resume-4412";
constexpr int64_t kFileSize = 12 * 1000 * 1000;  // six chunks of at most 2 MiB
constexpr int64_t kChunk = 2 * 1024 * 1024;      // the service's default MaxUplSize
// Everything that is not file content in one run: the API calls, the listing, and the headers
// and MTOM framing of each chunk.
constexpr int64_t kOverhead = 256 * 1024;
// 16,000 kbit/s: about 2 MB/s, one chunk a second.
constexpr int64_t kSlowKbps = 16000;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string BwcmdPath() { return fs::path(bwtest::TServiceFixture::ProgramPath()).parent_path() / "bwcmd"; }

// A TCP relay on 127.0.0.1 in front of the service that counts the bytes sent towards it.
class TCountingRelay {
 public:
  TCountingRelay() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 64) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("relay: cannot listen");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }

  ~TCountingRelay() {
    stopping_ = true;
    shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    close(listener_);
    std::lock_guard<std::mutex> guard(lock_);
    for (int fd : sockets_) shutdown(fd, SHUT_RDWR);
    for (auto& pump : pumps_) pump.join();
    for (int fd : sockets_) close(fd);
  }

  TCountingRelay(const TCountingRelay&) = delete;
  TCountingRelay& operator=(const TCountingRelay&) = delete;

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  void SetUpstream(uint16_t port) { upstream_ = port; }
  int64_t BytesToService() const { return to_service_; }

 private:
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<uint16_t> upstream_{0};
  std::atomic<bool> stopping_{false};
  std::atomic<int64_t> to_service_{0};
  std::thread acceptor_;
  std::mutex lock_;
  std::vector<int> sockets_;
  std::vector<std::thread> pumps_;

  void AcceptLoop() {
    while (!stopping_) {
      const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // the listener was shut down
      }
      const int service = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(upstream_);
      std::lock_guard<std::mutex> guard(lock_);
      sockets_.push_back(client);
      if (service < 0) {
        shutdown(client, SHUT_RDWR);
        continue;
      }
      sockets_.push_back(service);
      if (stopping_ || connect(service, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        shutdown(client, SHUT_RDWR);
        continue;
      }
      pumps_.emplace_back([this, client, service] { Pump(client, service, &to_service_); });
      pumps_.emplace_back([this, client, service] { Pump(service, client, nullptr); });
    }
  }

  // Copies `from` to `to` until the end of `from`, then passes the end on.
  static void Pump(int from, int to, std::atomic<int64_t>* counter) {
    char buffer[65536];
    for (;;) {
      const ssize_t n = recv(from, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (counter) *counter += n;
      ssize_t done = 0;
      while (done < n) {
        const ssize_t w = send(to, buffer + done, static_cast<size_t>(n - done), MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
          shutdown(from, SHUT_RDWR);
          return;
        }
        done += w;
      }
    }
    shutdown(to, SHUT_WR);
  }
};

// bwcmd as a script would run it: a new session, no terminal, stdin from /dev/null.
pid_t StartBwcmd(const std::vector<std::string>& args, const std::string& outPath) {
  std::vector<std::string> argvText = {BwcmdPath()};
  argvText.insert(argvText.end(), args.begin(), args.end());
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    unsetenv("BRIMSTOW_PASSWORD");
    std::vector<char*> argv;
    for (auto& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

struct TRun {
  int Code = -1;
  std::string Output;
};

TRun Bwcmd(const std::vector<std::string>& args) {
  const std::string outPath = bwtest::MakeTempDir("run") + "/out";
  TRun run;
  run.Code = bwtest::WaitChild(StartBwcmd(args, outPath));
  run.Output = ReadAll(outPath);
  return run;
}

std::string Describe(const TRun& run) { return "exit " + std::to_string(run.Code) + "\n" + run.Output; }

// The interrupted-upload record in the per-user settings.
std::string StoredText(const char* name) {
  std::string text;
  ReadText(THive::CurrentUser, kAppKey, name, text);
  return text;
}

int64_t StoredPosition() {
  const std::string text = StoredText(regname::kFilePos);
  try {
    return text.empty() ? 0 : std::stoll(text);
  } catch (...) {
    return 0;
  }
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST(BwcmdResume, KilledUploadContinuesAtTheStoredPosition) {
  ASSERT_TRUE(fs::exists(BwcmdPath())) << "build the bwcmd program first: " << BwcmdPath();
  TCountingRelay relay;
  bwtest::TServiceFixture service({"--public-url", relay.Url()});
  relay.SetUpstream(service.Port());
  ASSERT_TRUE(service.CreateAccount(kLogin, kPassword, -1, kSlowKbps));
  const std::string passwordFile = bwtest::MakeTempDir("pw") + "/password";
  std::ofstream(passwordFile) << kPassword << "\n";
  const TRun login = Bwcmd({"login", "--service", relay.Url(), "--user", kLogin, "--password-file", passwordFile});
  ASSERT_EQ(login.Code, 0) << Describe(login);

  const fs::path tree = bwtest::MakeTempDir("tree");
  const fs::path big = tree / "big.bin";
  std::string data(static_cast<size_t>(kFileSize), '\0');
  std::mt19937_64 random(20261213);
  for (size_t i = 0; i + 8 <= data.size(); i += 8) {
    const uint64_t word = random();
    std::memcpy(&data[i], &word, 8);
  }
  std::ofstream(big, std::ios::binary) << data;
  const TRun select = Bwcmd({"select", "add", tree.string()});
  ASSERT_EQ(select.Code, 0) << Describe(select);

  // The first run, killed once the service has confirmed at least one chunk.
  const std::string firstOut = bwtest::MakeTempDir("first") + "/out";
  const pid_t first = StartBwcmd({"backup"}, firstOut);
  bool ended = false;
  const bool confirmed = bwtest::WaitUntil(
      [&] {
        int status = 0;
        if (waitpid(first, &status, WNOHANG) == first) ended = true;
        return ended || StoredPosition() > 0;
      },
      std::chrono::seconds(90));
  if (!ended) {
    kill(first, SIGKILL);
    EXPECT_EQ(bwtest::WaitChild(first), -SIGKILL);
  }
  ASSERT_FALSE(ended) << "the paced upload ended before it could be killed:\n" << ReadAll(firstOut);
  ASSERT_TRUE(confirmed) << "no chunk confirmed:\n" << ReadAll(firstOut);

  // The record names this file, the service's upload id and a position inside the file.
  const std::string uploadId = StoredText(regname::kFileUploadId);
  const int64_t position = StoredPosition();
  WideString storedPath;
  ReadUtf8Text(THive::CurrentUser, kAppKey, regname::kFile, storedPath);
  EXPECT_FALSE(uploadId.empty());
  EXPECT_GT(position, 0);
  EXPECT_LT(position, kFileSize);
  EXPECT_EQ(StoredText(regname::kFileSize), std::to_string(kFileSize));
  EXPECT_EQ(Upper(StoredText(regname::kFileMd5)), MD5Text(data));
  EXPECT_NE(platform::WideToUtf8(storedPath).find("big.bin"), std::string::npos) << platform::WideToUtf8(storedPath);
  const int64_t firstBytes = relay.BytesToService();

  // The second run, at full speed, to the end.
  ASSERT_TRUE(service.SetSpeedLimit(kLogin, 0));
  const TRun second = Bwcmd({"backup"});
  ASSERT_EQ(second.Code, 0) << Describe(second);
  EXPECT_NE(second.Output.find("1 uploaded"), std::string::npos) << second.Output;
  const int64_t secondBytes = relay.BytesToService() - firstBytes;

  // Only what the service did not have travelled again: a start from 0 would send the whole
  // file, at least one chunk more than this allows.
  EXPECT_LE(secondBytes, kFileSize - position + kOverhead) << "stored position " << position;
  EXPECT_GE(secondBytes, kFileSize - position) << "stored position " << position;
  EXPECT_LE(firstBytes + secondBytes, kFileSize + kChunk + 2 * kOverhead)
      << "first run " << firstBytes << ", second run " << secondBytes;
  EXPECT_TRUE(StoredText(regname::kFileUploadId).empty()) << "the finished upload is forgotten";

  // The service holds the file with the local content's digest (it checks the digest of what it
  // received before it records the file).
  std::string sets;
  ASSERT_TRUE(service.Admin("list-sets", {{"login", kLogin}}, &sets)) << sets;
  const std::string setId = sets.substr(0, sets.find('\t'));
  std::string listing;
  ASSERT_TRUE(service.Admin("print-set", {{"login", kLogin}, {"set", setId}}, &listing)) << listing;
  std::istringstream lines(listing);
  std::string line;
  bool found = false;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string suffix = "\tbig.bin";
    if (line.size() < suffix.size() || line.compare(line.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
    found = true;
    const size_t tab = line.find('\t');
    EXPECT_EQ(line.substr(0, tab), std::to_string(kFileSize)) << line;
    EXPECT_EQ(Upper(line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1)), MD5Text(data)) << line;
  }
  EXPECT_TRUE(found) << listing;
}

}  // namespace
