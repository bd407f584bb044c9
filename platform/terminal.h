#pragma once
// The terminal of a command-line program: whether the standard streams are terminals, the
// width of one, the controlling terminal for questions (with echo off for passwords), and the
// stop signals (Ctrl-C, a polite kill) turned into a flag the program polls.

#include <cstddef>
#include <cstdio>
#include <string>

namespace platform {

// True when the stream (stdin, stdout or stderr) is a terminal.
bool IsTerminal(std::FILE* stream);

// The terminal's width in columns, or 0 when the stream is no terminal or does not say.
size_t TerminalColumns(std::FILE* stream);

// The controlling terminal ("/dev/tty"), opened for reading and writing; closed when it goes.
// Reaches the user even when stdin and stdout are redirected.
class ControllingTerminal {
 public:
  ControllingTerminal();
  ~ControllingTerminal();
  ControllingTerminal(const ControllingTerminal&) = delete;
  ControllingTerminal& operator=(const ControllingTerminal&) = delete;

  bool Ok() const;
  void Write(const std::string& text);
  // One line without its line end; false at the end of input with nothing read.
  bool ReadLine(std::string& line);

  // Echo off (line ends still echoed) for the lifetime of the object; the old mode comes back
  // whatever happens.
  class EchoOff {
   public:
    explicit EchoOff(ControllingTerminal& terminal);
    ~EchoOff();
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

   private:
    int fd_;
    unsigned char saved_[128];  // the terminal's settings, restored at the end
    bool active_ = false;
  };

 private:
  int fd_;
};

// From now on SIGINT and SIGTERM only set a flag (StopSignalArrived); a second one ends the
// program at once, for work that does not stop soon enough. A closed pipe (bwcmd ls | head)
// no longer kills the program in the middle of saving state.
void CatchStopSignals();
bool StopSignalArrived();

}  // namespace platform
