#include "startup/connection_check.h"

#include <gtest/gtest.h>

// Only addresses of this machine: a loopback service counts as reachable without a connection,
// and an address that cannot be read never is.
TEST(ForcedConnectionCheck, LoopbackCountsAndUnreadableAddressesDoNot) {
  struct Case {
    const char* url;
    bool reachable;
  } cases[] = {
      {"http://127.0.0.1:1/", true},  // nothing listens there: loopback is this machine anyway
      {"HTTPS://127.0.0.5/api", true},
      {"http://[::1]:8410/x?y#z", true},
      {"http://user:pw@127.0.0.1:9/", true},
      {"ftp://127.0.0.1/", false},
      {"127.0.0.1", false},
      {"http://", false},
      {"http://[::1/", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ForcedConnectionCheck(c.url, std::chrono::milliseconds(200)), c.reachable) << c.url;
  }
}
