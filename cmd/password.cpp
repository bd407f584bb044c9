/*
 * Takes a password from the first source that has one: the first line of the password file, then
 * the environment variable, then a prompt on the terminal, which sign-up can ask twice to confirm.
 * ProcessPasswordSources fills TPasswordSources with the process's getenv and terminal reader, and
 * ReadPassword uses only what the struct gives it. Every failure throws TCmdFailure with a message
 * for the user.
 */
#include "cmd/password.h"

#include <cstdlib>
#include <fstream>

#include "cmd/cmd_runtime.h"
#include "cmd/terminal_presenter.h"
#include "core/log.h"

namespace {

// Removes any run of trailing '\n' and '\r', so "pw\r\n" becomes "pw"; leading and inner spaces
// are kept as part of the password.
void DropLineEnd(std::string& text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
}

}  // namespace

TPasswordSources ProcessPasswordSources(const std::string& passwordFile) {
  TPasswordSources sources;
  sources.File = passwordFile;
  sources.GetEnv = [](const char* name) -> const char* { return std::getenv(name); };
  sources.AskTerminal = ReadSecretFromTerminal;
  return sources;
}

std::string ReadPassword(const TPasswordSources& sources, const std::string& prompt, bool confirm) {
  std::string password;
  if (!sources.File.empty()) {
    std::ifstream in(sources.File, std::ios::binary);
    if (!in) throw TCmdFailure("cannot read the password file " + sources.File);
    // Only the first line counts; getline leaves a trailing '\r' from CRLF files, which
    // DropLineEnd removes.
    std::getline(in, password);
    DropLineEnd(password);
    if (password.empty()) throw TCmdFailure("the password file " + sources.File + " holds no password");
    AddLogSecret(password);
    return password;
  }
  if (sources.GetEnv) {
    // A variable that is set but empty throws here instead of falling through to the terminal.
    if (const char* value = sources.GetEnv(kPasswordVariable)) {
      password = value;
      if (password.empty()) throw TCmdFailure(std::string(kPasswordVariable) + " is set but empty");
      AddLogSecret(password);
      return password;
    }
  }
  // No asker at all and an ask that fails both mean there is no terminal.
  if (!sources.AskTerminal || !sources.AskTerminal(prompt, password)) {
    throw TCmdFailure(std::string("no password: there is no terminal to ask on; use --password-file FILE or set ") +
                      kPasswordVariable);
  }
  DropLineEnd(password);
  if (password.empty()) throw TCmdFailure("no password given");
  // Only the terminal path gets here, so a file or environment password is never confirmed.
  if (confirm) {
    std::string again;
    if (!sources.AskTerminal("Confirm password: ", again)) throw TCmdFailure("no password confirmation given");
    DropLineEnd(again);
    if (again != password) throw TCmdFailure("the two passwords differ");
  }
  AddLogSecret(password);
  return password;
}
