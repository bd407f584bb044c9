#pragma once
// Network state, for the connection check: jobs pause while the service cannot be reached.

#include <chrono>
#include <string>

namespace platform {

// True when `host` (a name or a literal IPv4/IPv6 address, without brackets) is this machine:
// "localhost", a name ending in ".localhost", 127.0.0.0/8, ::1 or a v4-mapped 127 address.
bool IsLoopbackHost(const std::string& host);

// True when a non-loopback interface is up and running and carries a default route.
bool SystemHasNetwork();

// True when `host` resolves to a loopback address, or when a TCP connection to one of its
// addresses on `port` (a number or a service name) opens within `timeout`; the connection is
// closed at once and nothing is sent. False when the name does not resolve. It blocks for the
// resolver's time plus up to `timeout` per address tried.
bool CanConnectTo(const std::string& host, const std::string& port, std::chrono::milliseconds timeout);

}  // namespace platform
