#pragma once
// The address of the backup service as the login and set-up windows see and set it: what a
// typed address must look like, where it is kept (API_GLOBAL_URL of the user, as "bwcmd
// --service" keeps it), whether the set-up asks for it before anything else, and how a login
// that got no answer at all names the reason ("Cannot reach http://...: connection refused.")
// instead of the service's general failure.

#include <string>

#include "platform/text.h"

enum class TServiceAddressProblem {
  None,
  Empty,
  Scheme,       // not http:// or https://
  NoHost,
  Blank,        // blanks or control characters inside
  Credentials,  // "user:password@" before the host
  Port,         // a port that is not a number from 1 to 65535
  Extra,        // a query ("?") or fragment ("#"): the calls' paths are appended to the address
};

struct TServiceAddressCheck {
  TServiceAddressProblem Problem = TServiceAddressProblem::None;
  // With no problem: the address as it is stored (scheme in lower case, one "/" at the end).
  std::string Address;
};

// Checks a typed address (blanks around it do not count).
TServiceAddressCheck CheckServiceAddress(const WideString& typed);

// What a window says about the problem.
WideString ServiceAddressProblemText(TServiceAddressProblem problem);

// The address the program uses now (the user's, else the machine's, else the built-in one).
std::string CurrentServiceAddress();

// Stores a checked address for this user; the settings are read again so every part of the
// program uses it from now on. False when it could not be written.
bool StoreServiceAddress(const std::string& address);

// The host an http(s) address names (without brackets for an IPv6 literal); empty when the
// address cannot be read.
std::string ServiceHost(const std::string& address);

// The set-up asks for the address first when nobody has chosen one (no value of the user or
// the machine) and the one built into the program is this computer itself: a build that is
// not made for one hosted service, where most users run their own service elsewhere.
bool AskServiceAddressFirst(bool chosen, const std::string& builtInAddress);
// The same with this process's settings.
bool ServiceAddressAskedFirst();

// Why no answer came from the service at `address`, found by asking it once more: a few plain
// words ("connection refused", "host not found") when nothing answered, empty when an answer
// came (the service's own message then stands) or when the calls go through a proxy (which
// would be the thing not answering). It waits at most a few seconds for a connection.
std::string UnansweredServiceReason(const std::string& address);

// "Cannot reach <address>: <reason>."
WideString UnreachableServiceText(const std::string& address, const std::string& reason);
