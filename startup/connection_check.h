#pragma once
// The forced connection check of a scheduled run: can this machine open a TCP connection to
// the service's host right now? A loopback service always counts as reachable (it is this
// machine), so a self-hosted service on the same computer never looks offline.

#include <chrono>
#include <string>

inline constexpr std::chrono::milliseconds kConnectionCheckTimeout{5000};

// `url` is an http(s) address; the port defaults to the scheme's. False for an address that
// cannot be read, a host that cannot be resolved, or no connection within `timeout`.
bool ForcedConnectionCheck(const std::string& url,
                           std::chrono::milliseconds timeout = kConnectionCheckTimeout);
