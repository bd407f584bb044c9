#pragma once
// Where bwcmd takes a password from, in this order: --password-file FILE (its first line), the
// environment variable BRIMSTOW_PASSWORD, the controlling terminal (without echo). Never from
// an argument, never printed.

#include <functional>
#include <string>

inline constexpr const char* kPasswordVariable = "BRIMSTOW_PASSWORD";

struct TPasswordSources {
  std::string File;  // --password-file, empty for none
  // Reads the environment variable; null means "not set".
  std::function<const char*(const char*)> GetEnv;
  // Asks on the terminal with echo off; false when there is no terminal.
  std::function<bool(const std::string& prompt, std::string& secret)> AskTerminal;
};

// The sources of this process.
TPasswordSources ProcessPasswordSources(const std::string& passwordFile);

// The password; `confirm` asks twice on the terminal (sign-up) and insists they agree.
// Throws TCmdFailure when none can be had.
std::string ReadPassword(const TPasswordSources& sources, const std::string& prompt, bool confirm);
