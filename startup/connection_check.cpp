/*
 * Checks whether a TCP connection can be opened to the host of an http or https address. SplitUrl
 * pulls out the host and port, and ForcedConnectionCheck hands them with the timeout to the
 * platform test.
 */
#include "startup/connection_check.h"

#include "core/strings.h"
#include "platform/network_state.h"

namespace {

bool SplitUrl(const std::string& url, std::string& host, std::string& port) {
  size_t start;
  if (StartsWithNoCase(url, "http://")) {
    start = 7;
    port = "80";
  } else if (StartsWithNoCase(url, "https://")) {
    start = 8;
    port = "443";
  } else {
    return false;
  }
  const size_t end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  if (!authority.empty() && authority[0] == '[') {  // [v6 address]:port
    const size_t close = authority.find(']');
    if (close == std::string::npos) return false;
    host = authority.substr(1, close - 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':') port = authority.substr(close + 2);
  } else {
    const size_t colon = authority.rfind(':');
    host = authority.substr(0, colon);
    if (colon != std::string::npos) port = authority.substr(colon + 1);
  }
  return !host.empty() && !port.empty();
}

}  // namespace

bool ForcedConnectionCheck(const std::string& url, std::chrono::milliseconds timeout) {
  std::string host;
  std::string port;
  if (!SplitUrl(url, host, port)) return false;
  return platform::CanConnectTo(host, port, timeout);
}
