#pragma once
// The terminal side of bwcmd: message boxes become questions on the terminal, texts written
// for the windows (simple HTML with <BR> and links) become plain lines, and secrets are read
// without echo.
//
// Without a terminal nobody can answer, so a question counts as declined: the box closes with
// its cancel result (the "no" of a yes/no question). A script then sees a clear message and a
// non-zero exit instead of a program that waits forever.

#include <cstdio>
#include <functional>
#include <string>

#include "core/message_box.h"
#include "platform/text.h"

// The text without markup: <BR> and line breaks become '\n', other tags are dropped, the
// common entities are decoded and blank runs at line ends are trimmed. UTF-8.
std::string PlainText(const WideString& html);
// The same, joined into one line (line breaks become "; " or a blank), for error messages.
std::string OneLine(const WideString& html);

// Where the presenter talks to: a terminal when `interactive`, otherwise it only reports.
struct TTerminalIo {
  bool Interactive = false;
  FILE* Out = stderr;
  // Reads one answer line; false at the end of input.
  std::function<bool(std::string&)> ReadLine;
};

// The terminal of this process: interactive when stdin and stderr are both terminals.
TTerminalIo ProcessTerminal();

class TTerminalPresenter : public TMessageBoxPresenter {
 public:
  explicit TTerminalPresenter(TTerminalIo io) : io_(std::move(io)) {}
  TMessageBoxAnswer Present(const TMessageBoxRequest& request) override;

  // Asks a question with numbered choices (1..count) on the terminal; 0 when nobody can
  // answer or the input ends. `choices` are shown as given.
  int Choose(const std::string& question, const std::vector<std::string>& choices);

  const TTerminalIo& Io() const { return io_; }

 private:
  TTerminalIo io_;
};

// Reads a line from the controlling terminal with echo switched off; false when there is no
// terminal. The prompt goes to the terminal, never to stdout, and the secret is never echoed.
bool ReadSecretFromTerminal(const std::string& prompt, std::string& secret);
// Reads a visible line from the controlling terminal; false when there is none.
bool ReadLineFromTerminal(const std::string& prompt, std::string& line);
