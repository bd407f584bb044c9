#include "platform/network_state.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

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
  while (std::getline(v6, line)) {
    // dest, dest prefix length, source, source prefix, next hop, metric, refs, use, flags, iface
    std::istringstream in(line);
    std::string dest, destLen, src, srcLen, hop, metric, refs, use, flags, iface;
    if (!(in >> dest >> destLen >> src >> srcLen >> hop >> metric >> refs >> use >> flags >> iface))
      continue;
    if (dest == std::string(32, '0') && destLen == "00" && iface != "lo") {
      const unsigned long f = std::strtoul(flags.c_str(), nullptr, 16);
      if ((f & 0x1u) && !(f & 0x200u) /* not a reject route */) names.insert(iface);
    }
  }
  return names;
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

}  // namespace platform
