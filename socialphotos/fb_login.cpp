/*
 * Drives a login dialog without a browser, fetching each address with libcurl and taking the next
 * one from the Location header. THeadlessLogin::operator() loops: it checks whether the current
 * address is already the redirect URI, rejects hops that SecureOrLoopback refuses, fetches the
 * address without its fragment, and resolves the Location value against it. KeepLocation and the
 * loop share the string `location`, which is cleared before every request.
 */
#include "socialphotos/fb_login.h"

#include <curl/curl.h>

#include <memory>

#include "core/log.h"
#include "core/registry.h"
#include "socialphotos/fb_http.h"
#include "support/http.h"

namespace {

struct TCurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct TUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

size_t KeepLocation(char* data, size_t size, size_t count, void* user) {
  const size_t n = size * count;
  std::string line(data, n);
  static const char kName[] = "location:";
  if (line.size() > sizeof kName - 1) {
    std::string head = line.substr(0, sizeof kName - 1);
    for (char& c : head) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (head == kName) {
      std::string value = line.substr(sizeof kName - 1);
      const size_t begin = value.find_first_not_of(" \t");
      const size_t end = value.find_last_not_of(" \t\r\n");
      *static_cast<std::string*>(user) =
          begin == std::string::npos ? std::string() : value.substr(begin, end - begin + 1);
    }
  }
  return n;
}

// Consumes the page bodies, which libcurl would otherwise write to standard output.
size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// `location` resolved against `base`, fragment kept.
std::string Resolve(const std::string& base, const std::string& location) {
  std::unique_ptr<CURLU, TUrlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return "";
  if (curl_url_set(url.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) return "";
  char* text = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) return "";
  std::string out = text;
  curl_free(text);
  return out;
}

}  // namespace

std::string LoginOutcomeOfUrl(const std::string& url, const std::string& loginSuccessPage) {
  if (url.compare(0, loginSuccessPage.size(), loginSuccessPage) != 0) return "";
  const std::string rest = url.substr(loginSuccessPage.size());
  if (rest.rfind("#access_token=", 0) == 0) return url;
  if (rest.rfind("?error_reason=", 0) == 0) return "ERROR";
  return "";
}

std::string THeadlessLogin::operator()(const std::string& loginUrl) const {
  std::unique_ptr<CURL, TCurlDeleter> handle(curl_easy_init());
  if (!handle) return "";
  CURL* h = handle.get();
  const std::string caFile = ConfigLookup(kConfigCaFile, "");
  std::string location;
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // The loop below follows redirects itself, so every hop is checked before it is requested.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, caFile.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 120L);
  curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");  // the dialog's cookies, for this login only
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, KeepLocation);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &location);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Discard);

  std::string current = loginUrl;
  // The address is tested before each fetch, so the redirect URI is recognised only when it is
  // reached within MaxHops redirects.
  for (int hop = 0; hop <= MaxHops; ++hop) {
    // The outcome sits in the address itself; the page behind it need not be fetched.
    if (current.compare(0, RedirectUri_.size(), RedirectUri_) == 0 &&
        (current.size() == RedirectUri_.size() || current[RedirectUri_.size()] == '#' ||
         current[RedirectUri_.size()] == '?')) {
      return current;
    }
    if (!SecureOrLoopback(current)) {
      LogWarning("Photo login not followed to " + AddressForLog(current) +
                 ": neither HTTPS nor on this machine");
      return "";
    }
    // The fragment is not sent to the server, but `current` keeps it as the base for resolving.
    const std::string request = current.substr(0, current.find('#'));
    location.clear();
    curl_easy_setopt(h, CURLOPT_URL, request.c_str());
    const CURLcode result = curl_easy_perform(h);
    if (result != CURLE_OK) {
      LogWarning("Photo login page " + AddressForLog(request) + ": " + curl_easy_strerror(result));
      return "";
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status < 300 || status > 399 || location.empty()) {
      // A page for a person (or an error) where a redirect was due.
      LogWarning("Photo login page " + AddressForLog(request) + " answered HTTP " +
                 std::to_string(status) + " without sending on");
      return "";
    }
    // An empty result means libcurl could not parse one of the two addresses, which ends the
    // login.
    current = Resolve(current, location);
    if (current.empty()) return "";
  }
  return "";
}
