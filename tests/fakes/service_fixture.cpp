/*
 * Runs bwservice as a child process for tests and drives its admin interface over HTTP. Start
 * launches it on loopback port 0 with a temporary data directory, a piped stdout and a random
 * admin token in its environment. It then reads the "listening on" line to learn the base URL and
 * port. Admin sends POST commands with URL-encoded arguments and the token header through libcurl,
 * and the account and fault helpers build on it. Stop sends SIGTERM and fails the test unless the
 * exit code is 0; Kill sends SIGKILL and does not check.
 */
#include "tests/fakes/service_fixture.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <stdexcept>

#include "tests/fakes/hermetic_env.h"

// Copied in full so the child inherits the test's environment, with the admin token added.
extern char** environ;

namespace bwtest {
namespace {

// The libcurl write callback; returning size * count tells curl that every byte was taken.
size_t AppendBody(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

std::string RandomToken() {
  std::random_device device;
  std::string out;
  static const char* kHex = "0123456789abcdef";
  // 40 hex digits, each taken from the low 4 bits of one random_device draw.
  for (int i = 0; i < 40; ++i) out += kHex[device() & 15];
  return out;
}

std::string Escape(CURL* curl, const std::string& text) {
  char* escaped = curl_easy_escape(curl, text.c_str(), static_cast<int>(text.size()));
  std::string out = escaped ? escaped : "";
  curl_free(escaped);
  return out;
}

}  // namespace

std::string TServiceFixture::ProgramsDir() { return BW_BIN_DIR; }
std::string TServiceFixture::ProgramPath() { return ProgramsDir() + "/bwservice"; }

TServiceFixture::TServiceFixture(std::vector<std::string> extraArgs)
    : fExtraArgs(std::move(extraArgs)),
      fDataDir(MakeTempDir("bwservice")),
      fAdminToken(RandomToken()) {
  Start();
}

TServiceFixture::~TServiceFixture() { Stop(); }

void TServiceFixture::Start() {
  int out[2];
  // O_CLOEXEC closes both pipe ends in the child, except for the copy that dup2 places on stdout.
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> args = {ProgramPath(), "--listen", "127.0.0.1:0",
                                   "--data",      fDataDir,   "--password-iterations",
                                   "1000"};
  args.insert(args.end(), fExtraArgs.begin(), fExtraArgs.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("BWSERVICE_ADMIN_TOKEN=" + fAdminToken);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  const int rc = posix_spawn(&fPid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end so that reads see end of stream once the child exits or closes
  // stdout.
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    fPid = -1;
    throw std::runtime_error("cannot start " + args[0]);
  }
  // Read the "listening on" line, with a deadline.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Reads until the first newline, giving up after 20 seconds, at end of stream or on an error;
  // bytes after the newline are dropped.
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[256];
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  const std::string marker = "listening on ";
  const size_t at = line.find(marker);
  if (at == std::string::npos) {
    Kill();
    throw std::runtime_error("bwservice did not start: " + line);
  }
  fBaseUrl = line.substr(at + marker.size());
  fBaseUrl = fBaseUrl.substr(0, fBaseUrl.find('\n'));
  const size_t colon = fBaseUrl.rfind(':');
  try {
    fPort = static_cast<uint16_t>(std::stoi(fBaseUrl.substr(colon + 1)));
  } catch (const std::exception&) {
    // The constructor throws from here, so no destructor would stop the child.
    Kill();
    throw std::runtime_error("bwservice announced no port: " + line);
  }
}

// Used when startup fails, so the exit code is not checked.
void TServiceFixture::Kill() {
  if (fPid <= 0) return;
  kill(fPid, SIGKILL);
  WaitChild(fPid);
  fPid = -1;
}

void TServiceFixture::Stop() {
  if (fPid <= 0) return;
  kill(fPid, SIGTERM);
  const int code = WaitChild(fPid);
  // Cleared before the exit code is checked, so a later Stop or the destructor does nothing.
  fPid = -1;
  // A clean stop ends with 0; anything else (a sanitizer report, a crash) fails the test.
  if (code != 0) ADD_FAILURE() << "bwservice ended with " << code;
}

// The data directory and admin token stay the same; the port is chosen afresh.
void TServiceFixture::Restart() {
  Stop();
  Start();
}

bool TServiceFixture::Admin(const std::string& command,
                            const std::map<std::string, std::string>& args,
                            std::string* answer) const {
  // Returns true only when the transfer succeeds and the status is 200; `answer` receives the body
  // in every case that reaches curl.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return false;
  std::string url = fBaseUrl + "admin/" + command;
  char separator = '?';
  for (const auto& [name, value] : args) {
    url += separator + Escape(curl.get(), name) + "=" + Escape(curl.get(), value);
    separator = '&';
  }
  std::string body;
  const std::string header = "X-BWB-Admin: " + fAdminToken;
  curl_slist* headers = curl_slist_append(nullptr, header.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_POST, 1L);
  // An empty POSTFIELDS sends a POST with a zero-length body.
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, "");
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, AppendBody);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
  // Bypasses any proxy that the environment's proxy variables name, so the request goes straight
  // to the loopback service.
  curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 30L);
  const CURLcode rc = curl_easy_perform(curl.get());
  curl_slist_free_all(headers);
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  if (answer) *answer = body;
  return rc == CURLE_OK && status == 200;
}

// A negative quota or speed leaves that argument out of the request.
bool TServiceFixture::CreateAccount(const std::string& login, const std::string& password,
                                    int64_t quota, int64_t speedKbps) const {
  std::map<std::string, std::string> args{{"login", login}, {"password", password}};
  if (quota >= 0) args["quota"] = std::to_string(quota);
  if (speedKbps >= 0) args["speed"] = std::to_string(speedKbps);
  return Admin("create-account", args);
}

bool TServiceFixture::SetQuota(const std::string& login, int64_t bytes) const {
  return Admin("set-quota", {{"login", login}, {"bytes", std::to_string(bytes)}});
}

bool TServiceFixture::SetSpeedLimit(const std::string& login, int64_t kbps) const {
  return Admin("set-speed", {{"login", login}, {"kbps", std::to_string(kbps)}});
}

bool TServiceFixture::SetFault(const std::string& name, int64_t value, int64_t count) const {
  return Admin(
      "fault",
      {{"name", name}, {"value", std::to_string(value)}, {"count", std::to_string(count)}});
}

}  // namespace bwtest
