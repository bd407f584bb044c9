#pragma once
// The login without a browser: follows the login dialog's redirects the way a browser would,
// showing nothing, until the service sends it to the redirect URI. Used where no window can be
// shown (tests, bwcmd) against a login service that grants or refuses without a person's input;
// a login page that waits for a person ends it with no answer.

#include <string>

// What a login window makes of an address it has just loaded: the address itself when it is the
// login-success page followed by "#access_token=", "ERROR" when it is that page followed by
// "?error_reason=", otherwise empty (the login goes on). Only an address that begins with the
// page counts, so a page that merely mentions it (in its own query) is not taken for it.
std::string LoginOutcomeOfUrl(const std::string& url, const std::string& loginSuccessPage);

class THeadlessLogin {
 public:
  // `redirectUri` is the page whose address carries the outcome (the login-success page).
  explicit THeadlessLogin(std::string redirectUri) : RedirectUri_(std::move(redirectUri)) {}

  // The login address in; out the address of the redirect URI as reached, with its
  // "#access_token=..." or "?error_reason=..." part, or empty when it was not reached. Every hop
  // must be HTTPS or go to a loopback host.
  std::string operator()(const std::string& loginUrl) const;

  int MaxHops = 10;

 private:
  std::string RedirectUri_;
};
