#include "startup/connection_check.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace {

struct TAddressList {
  addrinfo* list = nullptr;
  ~TAddressList() {
    if (list) freeaddrinfo(list);
  }
};

bool SplitUrl(const std::string& url, std::string& host, std::string& port) {
  size_t start;
  if (strncasecmp(url.c_str(), "http://", 7) == 0) {
    start = 7;
    port = "80";
  } else if (strncasecmp(url.c_str(), "https://", 8) == 0) {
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

bool IsLoopback(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
  }
  if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    return IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr);
  }
  return false;
}

bool ConnectWithin(const addrinfo& address, std::chrono::milliseconds timeout) {
  const int fd = socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
  if (fd < 0) return false;
  bool connected = false;
  if (connect(fd, address.ai_addr, address.ai_addrlen) == 0) {
    connected = true;
  } else if (errno == EINPROGRESS) {
    pollfd wait{fd, POLLOUT, 0};
    if (poll(&wait, 1, static_cast<int>(timeout.count())) == 1) {
      int error = 0;
      socklen_t size = sizeof(error);
      connected = getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
  }
  close(fd);
  return connected;
}

}  // namespace

bool ForcedConnectionCheck(const std::string& url, std::chrono::milliseconds timeout) {
  std::string host;
  std::string port;
  if (!SplitUrl(url, host, port)) return false;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  TAddressList addresses;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &addresses.list) != 0) return false;
  for (const addrinfo* a = addresses.list; a; a = a->ai_next) {
    if (IsLoopback(a->ai_addr)) return true;
  }
  for (const addrinfo* a = addresses.list; a; a = a->ai_next) {
    if (ConnectWithin(*a, timeout)) return true;
  }
  return false;
}
