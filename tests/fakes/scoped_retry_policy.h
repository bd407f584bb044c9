#pragma once
// The process's unattended retry policy for the lifetime of the object (attempts and a first
// pause short enough for a test), and none again afterwards.

#include <cstdint>

#include "server/passing_failures.h"

namespace bwtest {

class ScopedRetryPolicy {
 public:
  explicit ScopedRetryPolicy(int attempts, int64_t firstPauseMs = 1) {
    TRetryPolicy policy;
    policy.Attempts = attempts;
    policy.FirstPauseMs = firstPauseMs;
    SetUnattendedRetryPolicy(policy);
  }
  ~ScopedRetryPolicy() { SetUnattendedRetryPolicy(TRetryPolicy()); }
  ScopedRetryPolicy(const ScopedRetryPolicy&) = delete;
  ScopedRetryPolicy& operator=(const ScopedRetryPolicy&) = delete;
};

}  // namespace bwtest
