/*
 * Answers whether the machine has a network and whether a host's port can be reached.
 * SystemHasNetwork first gathers the interfaces that carry a default route from the kernel's route
 * tables, then accepts only if getifaddrs shows one of them up, running and not loopback.
 * CanConnectTo resolves the host, counts any loopback address as reachable without connecting, and
 * otherwise tries a non-blocking TCP connect to each address in turn, each bounded by poll.
 * IsLoopbackHost decides from the name or literal address alone and never resolves.
 */
#include "platform/network_state.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace platform {
namespace {

// Interfaces that carry a default route (IPv4 and IPv6 tables of the kernel).
std::set<std::string> DefaultRouteInterfaces() {
  std::set<std::string> names;
  std::ifstream v4("/proc/net/route");
  std::string line;
  std::getline(v4, line);  // column titles
  while (std::getline(v4, line)) {
    std::istringstream in(line);
    std::string iface, dest, gateway;
    unsigned flags = 0;
    if (!(in >> iface >> dest >> gateway >> std::hex >> flags)) continue;
    if (dest == "00000000" && (flags & 0x1u) /* RTF_UP */) names.insert(iface);
  }
  std::ifstream v6("/proc/net/ipv6_route");
  // The IPv6 table has no title line, so every line is parsed as a route.
  while (std::getline(v6, line)) {
    // dest, dest prefix length, source, source prefix, next hop, metric, refs, use, flags, iface
    std::istringstream in(line);
    std::string dest, destLen, src, srcLen, hop, metric, refs, use, flags, iface;
    if (!(in >> dest >> destLen >> src >> srcLen >> hop >> metric >> refs >> use >> flags >> iface))
      continue;
    // A default route here is 32 zero hex digits with prefix length "00"; routes on lo are
    // skipped.
    if (dest == std::string(32, '0') && destLen == "00" && iface != "lo") {
      const unsigned long f = std::strtoul(flags.c_str(), nullptr, 16);
      if ((f & 0x1u) && !(f & 0x200u) /* not a reject route */) names.insert(iface);
    }
  }
  return names;
}

struct TAddressList {
  addrinfo* list = nullptr;
  ~TAddressList() {
    if (list) freeaddrinfo(list);
  }
};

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

bool IsLoopbackHost(const std::string& host) {
  if (host.empty()) return false;
  if (host == "localhost" || host == "localhost." ||
      (host.size() > 10 && host.compare(host.size() - 10, 10, ".localhost") == 0))
    return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    // A v4-mapped address carries the IPv4 address in bytes 12 to 15, so byte 12 is its first
    // octet.
    if (IN6_IS_ADDR_V4MAPPED(&v6)) return v6.s6_addr[12] == 127;
  }
  return false;
}

bool SystemHasNetwork() {
  const std::set<std::string> routed = DefaultRouteInterfaces();
  if (routed.empty()) return false;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool up = false;
  // The loop stops at the first routed interface that is up.
  for (ifaddrs* a = list; a && !up; a = a->ifa_next) {
    if (!a->ifa_name) continue;
    const unsigned flags = a->ifa_flags;
    if ((flags & IFF_UP) && (flags & IFF_RUNNING) && !(flags & IFF_LOOPBACK) &&
        routed.count(a->ifa_name))
      up = true;
  }
  freeifaddrs(list);
  return up;
}

bool CanConnectTo(const std::string& host, const std::string& port, std::chrono::milliseconds timeout) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  TAddressList addresses;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &addresses.list) != 0) return false;
  for (const addrinfo* a = addresses.list; a; a = a->ai_next) {
    // Any loopback address answers true before a single connection is tried.
    if (IsLoopback(a->ai_addr)) return true;
  }
  for (const addrinfo* a = addresses.list; a; a = a->ai_next) {
    if (ConnectWithin(*a, timeout)) return true;
  }
  return false;
}

}  // namespace platform
