#include "server/web_address.h"

#include <strings.h>

#include "platform/process.h"
#include "server/bw_server.h"

bool IsWebAddress(const std::string& url) {
  size_t hostStart;
  if (strncasecmp(url.c_str(), "http://", 7) == 0) {
    hostStart = 7;
  } else if (strncasecmp(url.c_str(), "https://", 8) == 0) {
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
