#pragma once
// A file time as the system stores it: 100-nanosecond ticks since 1601-01-01 00:00 UTC.

#include <cstdint>

using TFileTime = int64_t;

// Ticks between 1601-01-01 and the Unix epoch.
inline constexpr TFileTime kUnixEpochTicks = 116444736000000000LL;
inline constexpr TFileTime kTicksPerSecond = 10000000LL;
