// The login throttle as the store keeps it, with the clock in the test's hand: wrong passwords
// spread over many addresses meet the account's budget, a good password does not use it up, and
// the window passing (or the operator) lets the owner in again.

#include <gtest/gtest.h>

#include <string>

#include "service/secrets.h"
#include "service/store.h"
#include "tests/fakes/hermetic_env.h"

namespace svc {
namespace {

constexpr int64_t kStart = 1700000000;
const TLoginLimits kLimits{5, 900, 20};

std::string Address(int i) { return "10.0.0." + std::to_string(i); }

class LoginThrottle : public ::testing::Test {
 protected:
  LoginThrottle() : store(bwtest::MakeTempDir("throttle") + "/bwservice.db", false) {
    account = store.CreateAccount("ann@example.com", HashPassword("secret1", 1000), 0, 0, kStart);
  }

  // One wrong password from `address` at `now`: whether it was checked.
  bool Wrong(const std::string& address, int64_t now) {
    return store.TakeLoginAttempt(account, address, now, kLimits);
  }
  // The right password: whether it was checked (and so let in).
  bool Right(const std::string& address, int64_t now) {
    if (!store.TakeLoginAttempt(account, address, now, kLimits)) return false;
    store.ClearLoginAttempts(account, address);
    return true;
  }

  TStore store;
  int64_t account = 0;
};

TEST_F(LoginThrottle, ManyAddressesShareTheAccountsBudget) {
  // Twenty addresses, eight wrong passwords each: each address alone would get five checked.
  int checked = 0;
  for (int i = 0; i < 20; ++i) {
    for (int n = 0; n < 8; ++n) checked += Wrong(Address(i), kStart + i) ? 1 : 0;
  }
  EXPECT_EQ(checked, kLimits.PerAccount);
  // The owner, from an address that never guessed, waits too; the right password is not checked.
  EXPECT_FALSE(Right("192.168.1.5", kStart + 60));
  EXPECT_FALSE(Right("192.168.1.5", kStart + kLimits.WaitSeconds - 1));
  // Once the window has passed, the right password works, and guessing starts a new window.
  EXPECT_TRUE(Right("192.168.1.5", kStart + kLimits.WaitSeconds));
  EXPECT_TRUE(Wrong(Address(99), kStart + kLimits.WaitSeconds));
}

TEST_F(LoginThrottle, GoodPasswordsLeaveTheBudgetToWrongOnes) {
  // An owner logging in again and again from several machines never locks the account...
  for (int n = 0; n < 3 * kLimits.PerAccount; ++n) EXPECT_TRUE(Right(Address(n % 4), kStart + n)) << n;
  // ...and leaves the whole budget to the wrong passwords of the window.
  int checked = 0;
  for (int n = 0; n < 2 * kLimits.PerAccount; ++n) checked += Wrong(Address(10 + n), kStart + 100) ? 1 : 0;
  EXPECT_EQ(checked, kLimits.PerAccount);
}

TEST_F(LoginThrottle, TheOperatorLiftsTheWaitAtOnce) {
  for (int n = 0; n < 2 * kLimits.PerAccount; ++n) Wrong(Address(n), kStart);
  ASSERT_FALSE(Right("192.168.1.5", kStart + 1));
  EXPECT_TRUE(store.ClearAllLoginAttempts("ann@example.com"));
  EXPECT_TRUE(Right("192.168.1.5", kStart + 2));
  EXPECT_FALSE(store.ClearAllLoginAttempts("nobody@example.com"));
}

}  // namespace
}  // namespace svc
