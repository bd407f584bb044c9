#pragma once
// A web proxy in front of the backup service, for tests that need the service to fail in a way
// its own fault switches cannot: the client's calls go through it (http_proxy; the chunked
// upload goes to the service directly) and reach the service unchanged, unless the test's rule
// answers a call itself (a "TemporarilyDown" at the job's begin, a 500 on GetBackupSet).

#include <curl/curl.h>

#include <atomic>
#include <cctype>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "tests/fakes/http_test_server.h"

namespace bwtest {

class TServiceRelay {
 public:
  // Answers a call instead of the service, or nothing to let it through.
  using TRule = std::function<std::optional<THttpTestResponse>(const THttpTestRequest&)>;

  explicit TServiceRelay(TRule rule)
      : rule_(std::move(rule)), server_([this](const THttpTestRequest& request) { return Answer(request); }) {}

  // The proxy address for http_proxy.
  std::string Url() const { return server_.Url(""); }

  // The calls seen so far, by the name of their page ("Auth", "GetBackupSet", "bcont.aspx").
  int Seen(const std::string& page) const {
    std::lock_guard<std::mutex> hold(lock_);
    const auto found = seen_.find(page);
    return found == seen_.end() ? 0 : found->second;
  }

  // The page a call asks for: the last part of its path.
  static std::string PageOf(const THttpTestRequest& request) {
    std::string path = request.Target.substr(0, request.Target.find('?'));
    return path.substr(path.rfind('/') + 1);
  }

  // An answer of the service's form: the element with its status word.
  static THttpTestResponse StatusAnswer(const std::string& element, const std::string& word) {
    THttpTestResponse response;
    response.Headers = {{"Content-Type", "text/xml; charset=utf-8"}};
    response.Body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<" + element + " Status=\"" + word + "\"/>\r\n";
    return response;
  }

 private:
  THttpTestResponse Answer(const THttpTestRequest& request) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      ++seen_[PageOf(request)];
    }
    if (std::optional<THttpTestResponse> own = rule_(request)) return *own;
    return Forward(request);
  }

  static size_t Collect(char* data, size_t size, size_t count, void* into) {
    static_cast<std::string*>(into)->append(data, size * count);
    return size * count;
  }

  // The same GET to the service, its status, headers (but those of the framing, which the
  // test server makes anew) and body back to the client.
  static THttpTestResponse Forward(const THttpTestRequest& request) {
    THttpTestResponse response;
    response.Status = 502;
    CURL* curl = curl_easy_init();
    if (!curl) return response;
    std::string head, body;
    curl_easy_setopt(curl, CURLOPT_URL, request.Target.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &head);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(curl) == CURLE_OK) {
      long status = 0;
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
      response.Status = static_cast<int>(status);
      response.Body = body;
      size_t at = head.find("\r\n");  // past the status line
      while (at != std::string::npos && at + 2 < head.size()) {
        const size_t end = head.find("\r\n", at + 2);
        const std::string line = head.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
        at = end;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        std::string lower = name;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == "content-length" || lower == "transfer-encoding" || lower == "connection" ||
            lower == "keep-alive") {
          continue;
        }
        const size_t value = line.find_first_not_of(' ', colon + 1);
        response.Headers.emplace_back(name, value == std::string::npos ? std::string() : line.substr(value));
      }
    }
    curl_easy_cleanup(curl);
    return response;
  }

  TRule rule_;
  mutable std::mutex lock_;
  std::map<std::string, int> seen_;
  THttpTestServer server_;  // last: it stops (and calls no rule) before the rest goes
};

}  // namespace bwtest
