/*
 * Checks, stores and diagnoses the address of the backup service. CheckServiceAddress trims the
 * typed text and runs its tests in a fixed order (empty, scheme, blanks, "?" or "#", user info,
 * host, port), the first failure winning, and otherwise gives the address with a lower-case scheme
 * and a closing slash. ServiceAddressAskedFirst asks for the address up front only when none is
 * stored in either hive and the built-in address names a loopback host. UnansweredServiceReason
 * sends one short HEAD request whose error reason UnreachableServiceText puts into a translated
 * sentence.
 */
#include "startup/service_address.h"

#include "core/config_resource.h"
#include "core/log.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "core/settings.h"
#include "core/strings.h"
#include "core/translate.h"
#include "platform/network_state.h"
#include "server/api_threads.h"
#include "server/bw_server.h"
#include "support/http.h"

namespace {

constexpr const char* kHttp = "http://";
constexpr const char* kHttps = "https://";
// Asking once more is a diagnosis, not a login: a short wait is enough to name the reason.
constexpr int32_t kProbeConnectTimeoutSec = 5;
constexpr int32_t kProbeStallTimeoutSec = 5;

// Bytes of UTF-8 multi-byte sequences are all above 0x7F, so only ASCII blanks, control characters
// and DEL count here.
bool IsBlankOrControl(unsigned char c) { return c <= 0x20 || c == 0x7F; }

// An all-blank text gives an empty string, because begin reaches end.
std::string Trimmed(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsBlankOrControl(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && IsBlankOrControl(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

// The part between the scheme and the path ("host:port"); `schemeLength` 7 or 8.
std::string Authority(const std::string& address, size_t schemeLength) {
  const size_t end = address.find_first_of("/?#", schemeLength);
  return address.substr(schemeLength, end == std::string::npos ? std::string::npos : end - schemeLength);
}

size_t SchemeLength(const std::string& address) {
  if (StartsWithNoCase(address, kHttp)) return 7;
  if (StartsWithNoCase(address, kHttps)) return 8;
  return 0;
}

// Splits "host", "host:port", "[v6]" or "[v6]:port". False when the brackets are unbalanced.
bool SplitAuthority(const std::string& authority, std::string& host, std::string& port, bool& hasPort) {
  hasPort = false;
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) return false;
    // "[::1]:80" gives host "::1" and rest ":80"; "[]" gives an empty host, which the callers
    // reject.
    host = authority.substr(1, close - 1);
    const std::string rest = authority.substr(close + 1);
    if (rest.empty()) return true;
    if (rest[0] != ':') return false;
    hasPort = true;
    port = rest.substr(1);
    return true;
  }
  // The last colon splits, so "h:80" gives host "h" and port "80"; with no colon, substr(0, npos)
  // keeps the whole text as host.
  const size_t colon = authority.rfind(':');
  host = authority.substr(0, colon);
  if (colon != std::string::npos) {
    hasPort = true;
    port = authority.substr(colon + 1);
  }
  return true;
}

bool ValidPort(const std::string& port) {
  // At most five digits keeps the value below 100000, so the int cannot overflow; "0" and "65536"
  // fail the range test.
  if (port.empty() || port.size() > 5) return false;
  int value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value >= 1 && value <= 65535;
}

WideString ReplaceAll(WideString text, const WideString& marker, const WideString& value) {
  // The search resumes after the inserted value, so a value that contains the marker is not
  // replaced again.
  for (size_t at = text.find(marker); at != WideString::npos; at = text.find(marker, at + value.size()))
    text.replace(at, marker.size(), value);
  return text;
}

}  // namespace

TServiceAddressCheck CheckServiceAddress(const WideString& typed) {
  TServiceAddressCheck check;
  const std::string text = Trimmed(platform::WideToUtf8(typed));
  auto fail = [&check](TServiceAddressProblem problem) {
    check.Problem = problem;
    return check;
  };
  if (text.empty()) return fail(TServiceAddressProblem::Empty);
  const size_t scheme = SchemeLength(text);
  if (scheme == 0) return fail(TServiceAddressProblem::Scheme);
  // After the trim, so only blanks inside the address fail; outer ones are dropped.
  for (unsigned char c : text) {
    if (IsBlankOrControl(c)) return fail(TServiceAddressProblem::Blank);
  }
  if (text.find_first_of("?#", scheme) != std::string::npos) return fail(TServiceAddressProblem::Extra);
  const std::string authority = Authority(text, scheme);
  // Only the authority is searched, so an '@' in the path passes.
  if (authority.find('@') != std::string::npos) return fail(TServiceAddressProblem::Credentials);
  std::string host, port;
  bool hasPort = false;
  if (!SplitAuthority(authority, host, port, hasPort) || host.empty()) return fail(TServiceAddressProblem::NoHost);
  if (hasPort && !ValidPort(port)) return fail(TServiceAddressProblem::Port);
  check.Address = (scheme == 7 ? kHttp : kHttps) + text.substr(scheme);
  if (check.Address.back() != '/') check.Address += '/';
  return check;
}

WideString ServiceAddressProblemText(TServiceAddressProblem problem) {
  switch (problem) {
    case TServiceAddressProblem::None:
      return WideString();
    case TServiceAddressProblem::Empty:
      return Translate("ServiceAddressEmpty", u"Please type the address of the backup service.");
    case TServiceAddressProblem::Scheme:
      return Translate("ServiceAddressScheme",
                       u"The address begins with http:// or https://, for example https://backup.example.org/.");
    case TServiceAddressProblem::NoHost:
      return Translate("ServiceAddressNoHost", u"The address names no computer after http:// or https://.");
    case TServiceAddressProblem::Blank:
      return Translate("ServiceAddressBlank", u"The address must not contain blanks.");
    case TServiceAddressProblem::Credentials:
      return Translate("ServiceAddressCredentials",
                       u"The address must not contain a user name or password; you log in on the next page.");
    case TServiceAddressProblem::Port:
      return Translate("ServiceAddressPort", u"The port after the colon must be a number from 1 to 65535.");
    case TServiceAddressProblem::Extra:
      return Translate("ServiceAddressExtra", u"The address must not contain \"?\" or \"#\".");
  }
  // Reached only for a value outside the enumerators.
  return WideString();
}

std::string CurrentServiceAddress() { return TBWServer::ApiGlobalUrl(); }

bool StoreServiceAddress(const std::string& address) {
  // Settings are reloaded only after a successful write, so the running settings then hold the new
  // address.
  if (!WriteText(THive::CurrentUser, kAppKey, regname::kApiGlobalUrl, address)) return false;
  LoadSettings();
  return true;
}

std::string ServiceHost(const std::string& address) {
  const size_t scheme = SchemeLength(address);
  if (scheme == 0) return std::string();
  std::string authority = Authority(address, scheme);
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  std::string host, port;
  bool hasPort = false;
  if (!SplitAuthority(authority, host, port, hasPort)) return std::string();
  return host;
}

bool AskServiceAddressFirst(bool chosen, const std::string& builtInAddress) {
  if (chosen) return false;
  const std::string host = ServiceHost(builtInAddress);
  return !host.empty() && platform::IsLoopbackHost(host);
}

bool ServiceAddressAskedFirst() {
  try {
    const bool chosen = ValueExists(THive::CurrentUser, kAppKey, regname::kApiGlobalUrl) ||
                        ValueExists(THive::LocalMachine, kAppKey, regname::kApiGlobalUrl);
    std::string builtIn = kDeploymentServiceUrl;
    // builtIn starts as kDeploymentServiceUrl and is handed to ConfigResourceValue for the
    // configuration resource's value of the same name.
    ConfigResourceValue(ConfigResourceText(), regname::kApiGlobalUrl, builtIn);
    return AskServiceAddressFirst(chosen, builtIn);
  } catch (...) {
    LogCaught("service address");
    return false;
  }
}

std::string UnansweredServiceReason(const std::string& address) {
  try {
    // When a system proxy serves the address, no probe is sent and no reason is given.
    if (!SystemProxyFor(address).empty()) return std::string();
    THTTPGet get;
    get.SetURL(address);
    get.Mode = THTTPGet::kModeHead;
    get.Settings().ConnectTimeoutSec = kProbeConnectTimeoutSec;
    get.Settings().StallTimeoutSec = kProbeStallTimeoutSec;
    get.Execute();
    // Any status code means the service answered; a probe that ended without an error code gives
    // no reason either.
    if (get.StatusCode != 0 || get.ErrorCode == THTTPGet::kErrorNone) return std::string();
    return get.ErrorReason;
  } catch (...) {
    LogCaught("service probe");
    return std::string();
  }
}

WideString UnreachableServiceText(const std::string& address, const std::string& reason) {
  // The address is filled in before the reason.
  WideString text = Translate("ServiceUnreachable", u"Cannot reach %ADDRESS%: %REASON%.");
  text = ReplaceAll(text, u"%ADDRESS%", platform::Utf8ToWide(address));
  return ReplaceAll(text, u"%REASON%", platform::Utf8ToWide(reason));
}
