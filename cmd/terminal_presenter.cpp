/*
 * Puts message-box requests and prompts onto a text terminal. PlainText turns the small HTML used
 * in messages into plain text, OneLine folds it into one line, and TTerminalPresenter prints
 * requests on stderr and reads numbered answers through TTerminalIo. Without an interactive
 * terminal, questions are printed but answered as declined without reading input. The two
 * ReadXFromTerminal functions use the controlling terminal rather than stdin; the secret one turns
 * echo off.
 */
#include "cmd/terminal_presenter.h"

#include <cctype>
#include <cstring>
#include <iostream>

#include "core/strings.h"
#include "platform/terminal.h"

namespace {

// Strips spaces, tabs and '\r' from each line's end, then blank lines at both ends of the whole
// text; "\n a \n" becomes " a". Inner blank lines stay.
void TrimLineEnds(std::string& text) {
  std::string out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.pop_back();
    out += line;
    if (end < text.size()) out += '\n';
    start = end + 1;
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  while (!out.empty() && out.front() == '\n') out.erase(out.begin());
  text = out;
}

}  // namespace

std::string PlainText(const WideString& html) {
  const std::string text = platform::WideToUtf8(html);
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '<') {
      const size_t close = text.find('>', i);
      if (close == std::string::npos) {
        out += text.substr(i);
        break;
      }
      // Tags are matched exactly, so "<p class=x>" gives no line break; only the listed br and p
      // forms become newlines, and every other tag disappears.
      const std::string tag = LowerAscii(text.substr(i + 1, close - i - 1));
      if (tag == "br" || tag == "br/" || tag == "br /" || tag == "p" || tag == "/p") out += '\n';
      i = close + 1;
      continue;
    }
    if (c == '&') {
      static const std::pair<const char*, const char*> kEntities[] = {
          {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&nbsp;", " "}};
      bool decoded = false;
      for (const auto& [name, value] : kEntities) {
        if (text.compare(i, std::strlen(name), name) == 0) {
          out += value;
          i += std::strlen(name);
          decoded = true;
          break;
        }
      }
      // An '&' that starts none of the six entities is kept as a literal character.
      if (decoded) continue;
    }
    if (c == '\r') {
      ++i;
      continue;
    }
    out += c;
    ++i;
  }
  TrimLineEnds(out);
  return out;
}

std::string OneLine(const WideString& html) {
  const std::string text = PlainText(html);
  std::string out;
  bool pendingBreak = false;
  for (char c : text) {
    if (c == '\n') {
      pendingBreak = true;
      continue;
    }
    if (pendingBreak) {
      // A sentence that ended keeps its stop; a broken line reads on with a separator.
      if (!out.empty()) out += (out.back() == '.' || out.back() == '!' || out.back() == '?' || out.back() == ':') ? " " : "; ";
      pendingBreak = false;
    }
    out += c;
  }
  return out;
}

TTerminalIo ProcessTerminal() {
  TTerminalIo io;
  // Both stdin and stderr must be terminals, since prompts go to stderr and answers come from
  // stdin.
  io.Interactive = platform::IsTerminal(stdin) && platform::IsTerminal(stderr);
  io.Out = stderr;
  io.ReadLine = [](std::string& line) { return static_cast<bool>(std::getline(std::cin, line)); };
  return io;
}

int TTerminalPresenter::Choose(const std::string& question, const std::vector<std::string>& choices) {
  if (!question.empty()) std::fprintf(io_.Out, "%s\n", question.c_str());
  for (size_t i = 0; i < choices.size(); ++i) std::fprintf(io_.Out, "  %zu) %s\n", i + 1, choices[i].c_str());
  if (!io_.Interactive || !io_.ReadLine) {
    std::fprintf(io_.Out, "(no terminal to answer on: declined)\n");
    std::fflush(io_.Out);
    return 0;
  }
  for (;;) {
    std::fprintf(io_.Out, "choose 1-%zu: ", choices.size());
    std::fflush(io_.Out);
    std::string line;
    // The return is 1-based; 0 means declined or end of input.
    if (!io_.ReadLine(line)) return 0;
    char* end = nullptr;
    const long n = std::strtol(line.c_str(), &end, 10);
    // strtol only needs leading digits, so "2x" counts as 2; anything out of range asks again.
    if (end != line.c_str() && n >= 1 && static_cast<size_t>(n) <= choices.size()) return static_cast<int>(n);
  }
}

TMessageBoxAnswer TTerminalPresenter::Present(const TMessageBoxRequest& request) {
  TMessageBoxAnswer answer;
  const std::string heading = PlainText(request.heading);
  std::string text = PlainText(request.text);
  std::fprintf(io_.Out, "%s%s%s\n", heading.c_str(), heading.empty() ? "" : " ", text.c_str());
  if (request.showLines) {
    for (const WideString& line : request.lines) std::fprintf(io_.Out, "  %s\n", PlainText(line).c_str());
  }
  std::fflush(io_.Out);
  const bool hasOk = !request.okCaption.empty();
  const bool hasCancel = !request.cancelCaption.empty();
  if (hasOk && hasCancel) {
    const int choice = Choose("", {PlainText(request.okCaption), PlainText(request.cancelCaption)});
    // Declining (0) counts as cancel, 2.
    answer.result = choice == 1 ? 1 : 2;
  } else if (hasOk && io_.Interactive) {
    // A notice with one button: nothing to decide, the user has read it.
    answer.result = 1;
  } else {
    // A single-button notice with no interactive terminal also counts as cancel.
    answer.result = 2;
  }
  return answer;
}

bool ReadSecretFromTerminal(const std::string& prompt, std::string& secret) {
  platform::ControllingTerminal tty;
  if (!tty.Ok()) return false;
  tty.Write(prompt);
  // The prompt is written before echo goes off; echo stays off while the line is read.
  platform::ControllingTerminal::EchoOff quiet(tty);
  return tty.ReadLine(secret);
}

bool ReadLineFromTerminal(const std::string& prompt, std::string& line) {
  platform::ControllingTerminal tty;
  if (!tty.Ok()) return false;
  tty.Write(prompt);
  return tty.ReadLine(line);
}
