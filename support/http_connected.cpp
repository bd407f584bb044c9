// Connection state: whether the backup service can be reached at all. Jobs pause while this says
// no, so a service on this machine (a self-hosted or test service on loopback) never counts as
// offline, and otherwise a usable network means an interface that is up plus a default route.

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/log.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "core/strings.h"
#include "platform/network_state.h"
#include "support/http.h"

namespace {

std::atomic<int> gForced{-1};

// The host of an address such as "https://user@[::1]:8443/api/", without brackets or port.
std::string HostOf(const std::string& url) {
  size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  size_t end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    return close == std::string::npos ? std::string() : authority.substr(1, close - 1);
  }
  const size_t colon = authority.find(':');
  return LowerAscii(authority.substr(0, colon));
}

}  // namespace

void SetConnectedOverride(int forced) { gForced.store(forced < 0 ? -1 : (forced ? 1 : 0)); }

bool IsConnected() {
  try {
    const int forced = gForced.load();
    if (forced >= 0) return forced == 1;
    if (const char* env = std::getenv(kConnectedOverrideEnv)) {
      if (std::strcmp(env, "1") == 0) return true;
      if (std::strcmp(env, "0") == 0) return false;
    }
    if (platform::IsLoopbackHost(HostOf(ConfigLookup(regname::kApiGlobalUrl, "")))) return true;
    return platform::SystemHasNetwork();
  } catch (...) {
    BW_LOG_CAUGHT();
    return false;
  }
}
