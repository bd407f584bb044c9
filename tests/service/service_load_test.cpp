// The service under hostile load and password guessing: idle and slow connections from one
// address must not keep other clients from being answered, and wrong passwords are throttled
// per account and client address, counted one by one even when they arrive together, and per
// account over all addresses.

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/crypt_url.h"
#include "tests/fakes/service_fixture.h"

namespace {

// The idle connections come from 127.0.0.1; "another client" from another loopback address.
constexpr const char* kOtherAddress = "127.0.0.2";

struct TReply {
  CURLcode Code = CURLE_FAILED_INIT;
  long Status = 0;
  std::string Body;
};

size_t Append(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

TReply Get(const std::string& url, const char* source = nullptr, long timeoutMs = 60000) {
  TReply reply;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, timeoutMs);
  if (source) curl_easy_setopt(curl.get(), CURLOPT_INTERFACE, source);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, Append);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply.Body);
  reply.Code = curl_easy_perform(curl.get());
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.Status);
  return reply;
}

std::string AuthUrl(const bwtest::TServiceFixture& service, const std::string& login,
                    const std::string& password) {
  TCryptURL codec;
  codec.SetParam("L", login);
  codec.SetParam("P", password);
  codec.SetParam("CfgId", "1");
  codec.SetParam("CL_T", "WIN");
  return service.BaseUrl() + "api/client.asmx/Auth?cu=" + codec.Encode();
}

std::string StatusWord(const TReply& reply) {
  const std::string key = "Status=\"";
  const size_t at = reply.Body.find(key);
  if (at == std::string::npos) return {};
  const size_t end = reply.Body.find('"', at + key.size());
  return reply.Body.substr(at + key.size(), end - at - key.size());
}

// A raw TCP connection from 127.0.0.1, or -1.
int Connect(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

struct TSockets {
  std::vector<int> Fds;
  ~TSockets() {
    for (int fd : Fds) close(fd);
  }
};

class ServiceLoad : public ::testing::Test {
 protected:
  void SetUp() override { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

TEST_F(ServiceLoad, IdleConnectionsFromOneAddressNeverStopAnotherClient) {
  bwtest::TServiceFixture service({"--quiet", "--header-seconds", "2"});
  TSockets idle;
  for (int i = 0; i < 300; ++i) {
    const int fd = Connect(service.Port());
    if (fd < 0) continue;  // refused beyond the backlog: as good as idle for the attacker
    idle.Fds.push_back(fd);
    // Half of them start a request and never finish its header.
    if (i % 2 == 0) {
      static const char kStart[] = "GET /api/client.asmx/Auth HTTP/1.1\r\nHost: x\r\n";
      (void)!send(fd, kStart, sizeof kStart - 1, MSG_NOSIGNAL);
    }
  }
  ASSERT_GT(idle.Fds.size(), 100u);
  // The deadline is the behaviour under test: a second, whatever the 300 do.
  for (int i = 0; i < 3; ++i) {
    const TReply reply = Get(AuthUrl(service, "nobody@example.com", "x"), kOtherAddress, 1000);
    ASSERT_EQ(reply.Code, CURLE_OK) << curl_easy_strerror(reply.Code);
    EXPECT_EQ(reply.Status, 200);
    EXPECT_EQ(StatusWord(reply), "LoginFailed");
  }
  // Once the header deadline has cut them, the crowded address itself is served again.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  TReply same;
  while (std::chrono::steady_clock::now() < until) {
    same = Get(AuthUrl(service, "nobody@example.com", "x"), nullptr, 1000);
    if (same.Code == CURLE_OK) break;
  }
  EXPECT_EQ(same.Code, CURLE_OK) << curl_easy_strerror(same.Code);
  EXPECT_EQ(StatusWord(same), "LoginFailed");
}

TEST_F(ServiceLoad, AHeaderSentByteByByteMeetsItsDeadline) {
  bwtest::TServiceFixture service({"--quiet", "--header-seconds", "1"});
  TSockets s;
  const int fd = Connect(service.Port());
  ASSERT_GE(fd, 0);
  s.Fds.push_back(fd);
  const std::string header = "GET /api/client.asmx/Auth HTTP/1.1\r\nX-Slow: " +
                             std::string(4000, 'a') + "\r\n\r\n";
  // One byte every 100 ms keeps the connection busy, never idle; it must be closed anyway.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  bool closed = false;
  for (size_t at = 0; at < header.size() && std::chrono::steady_clock::now() < until; ++at) {
    if (send(fd, &header[at], 1, MSG_NOSIGNAL) != 1) {
      closed = true;
      break;
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      char byte;
      if (recv(fd, &byte, 1, 0) <= 0) {
        closed = true;
        break;
      }
    }
  }
  EXPECT_TRUE(closed);
}

TEST_F(ServiceLoad, ParallelWrongPasswordsAreCountedOneByOnePerAddress) {
  bwtest::TServiceFixture service({"--quiet", "--per-address-limit", "100"});
  ASSERT_TRUE(service.CreateAccount("ann@example.com", "secret1"));
  constexpr int kAttempts = 48;
  std::vector<std::string> words(kAttempts);
  std::vector<std::thread> threads;
  for (int i = 0; i < kAttempts; ++i) {
    threads.emplace_back(
        [&, i] { words[i] = StatusWord(Get(AuthUrl(service, "ann@example.com", "wrong"))); });
  }
  for (auto& t : threads) t.join();
  int checked = 0;
  for (const std::string& word : words) {
    if (word == "LoginFailed") {
      ++checked;
    } else {
      EXPECT_EQ(word, "AccountLocked");
    }
  }
  // Exactly the allowed five passwords were checked; every other attempt waited.
  EXPECT_EQ(checked, 5);
  // The guessing address waits even with the right password...
  EXPECT_EQ(StatusWord(Get(AuthUrl(service, "ann@example.com", "secret1"))), "AccountLocked");
  // ...but the owner, from another address, is not locked out by the guesser.
  EXPECT_EQ(StatusWord(Get(AuthUrl(service, "ann@example.com", "secret1"), kOtherAddress)), "OK");
}

TEST_F(ServiceLoad, AGoodPasswordStartsTheCountAgain) {
  bwtest::TServiceFixture service({"--quiet"});
  ASSERT_TRUE(service.CreateAccount("ann@example.com", "secret1"));
  const std::string wrong = AuthUrl(service, "ann@example.com", "wrong");
  const std::string right = AuthUrl(service, "ann@example.com", "secret1");
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 4; ++i) EXPECT_EQ(StatusWord(Get(wrong)), "LoginFailed");
    EXPECT_EQ(StatusWord(Get(right)), "OK") << "round " << round;
  }
}

// Guessing spread over many addresses: each address alone would get five passwords checked
// (twenty addresses: a hundred); the account's budget holds the checks to twenty in all, after
// which nobody gets the account's password checked, its owner included, until the operator
// lifts the wait (or the window passes: tests/service/login_throttle_test.cpp).
TEST_F(ServiceLoad, WrongPasswordsFromManyAddressesMeetTheAccountsBudget) {
  bwtest::TServiceFixture service({"--quiet"});
  ASSERT_TRUE(service.CreateAccount("ann@example.com", "secret1"));
  constexpr int kAddresses = 20, kEach = 8;
  std::vector<std::vector<std::string>> words(kAddresses);
  std::vector<std::thread> threads;
  for (int a = 0; a < kAddresses; ++a) {
    threads.emplace_back([&, a] {
      const std::string source = "127.0.1." + std::to_string(a + 1);
      for (int n = 0; n < kEach; ++n) {
        words[a].push_back(StatusWord(Get(AuthUrl(service, "ann@example.com", "wrong"), source.c_str())));
      }
    });
  }
  for (auto& t : threads) t.join();
  int checked = 0;
  for (const auto& fromOne : words) {
    for (const std::string& word : fromOne) {
      if (word == "LoginFailed") {
        ++checked;
      } else {
        EXPECT_EQ(word, "AccountLocked");
      }
    }
  }
  EXPECT_EQ(checked, 20);
  const std::string right = AuthUrl(service, "ann@example.com", "secret1");
  EXPECT_EQ(StatusWord(Get(right, kOtherAddress)), "AccountLocked");
  ASSERT_TRUE(service.Admin("unlock", {{"login", "ann@example.com"}}));
  EXPECT_EQ(StatusWord(Get(right, kOtherAddress)), "OK");
}

}  // namespace
