/*
 * Checks and opens web addresses. The session expands the placeholders, IsWebAddress admits only
 * http or https with a host and no blank or control byte, and only then does the platform's shell
 * open receive the address.
 */
#include "server/web_address.h"

#include <cctype>

#include "platform/process.h"
#include "server/bw_server.h"

namespace {

// Only the text's characters are lowered, so the prefix must be given in lower case.
bool StartsNoCase(const std::string& text, const char* prefix) {
  size_t i = 0;
  for (; prefix[i]; ++i) {
    if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool IsWebAddress(const std::string& url) {
  size_t hostStart;
  if (StartsNoCase(url, "http://")) {
    hostStart = 7;
  } else if (StartsNoCase(url, "https://")) {
    hostStart = 8;
  } else {
    return false;
  }
  if (url.size() == hostStart || url[hostStart] == '/' || url[hostStart] == '?' || url[hostStart] == '#') return false;
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7F) return false;
  }
  return true;
}

std::string ExpandWebAddress(const std::string& url) {
  const std::string expanded = BWServer().ExpandUrlMacros(url);
  return IsWebAddress(expanded) ? expanded : std::string();
}

bool OpenWebAddress(const std::string& url) {
  const std::string address = ExpandWebAddress(url);
  return !address.empty() && platform::ShellOpen(address);
}
