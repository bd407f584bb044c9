#pragma once
// Network state, for the connection check: jobs pause while the service cannot be reached.

#include <string>

namespace platform {

// True when `host` (a name or a literal IPv4/IPv6 address, without brackets) is this machine:
// "localhost", a name ending in ".localhost", 127.0.0.0/8, ::1 or a v4-mapped 127 address.
bool IsLoopbackHost(const std::string& host);

// True when a non-loopback interface is up and running and carries a default route.
bool SystemHasNetwork();

}  // namespace platform
