/*
 * Wraps terminal access for a command-line program: stream checks, the controlling terminal with
 * echo suppression, and stop signals. EchoOff borrows the descriptor of a ControllingTerminal, so
 * it must end before that terminal does. The signal handler and StopSignalArrived share one flag.
 */
#include "platform/terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

namespace platform {

static_assert(sizeof(termios) <= 128, "ControllingTerminal::EchoOff keeps a termios in its buffer");

bool IsTerminal(std::FILE* stream) { return stream && isatty(fileno(stream)) != 0; }

size_t TerminalColumns(std::FILE* stream) {
  winsize size{};
  if (stream && ioctl(fileno(stream), TIOCGWINSZ, &size) == 0) return size.ws_col;
  return 0;
}

// O_NOCTTY keeps this open from making the terminal the controlling one of a process that has
// none.
ControllingTerminal::ControllingTerminal() : fd_(open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY)) {}

ControllingTerminal::~ControllingTerminal() {
  if (fd_ >= 0) close(fd_);
}

bool ControllingTerminal::Ok() const { return fd_ >= 0 && isatty(fd_); }

void ControllingTerminal::Write(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd_, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Reading one byte at a time consumes nothing past the line end, so the next question starts on
// fresh input.
bool ControllingTerminal::ReadLine(std::string& line) {
  line.clear();
  char c = 0;
  for (;;) {
    const ssize_t n = read(fd_, &c, 1);
    if (n <= 0) return !line.empty();
    if (c == '\n') return true;
    if (c != '\r') line += c;
  }
}

ControllingTerminal::EchoOff::EchoOff(ControllingTerminal& terminal) : fd_(terminal.fd_) {
  termios saved{};
  if (fd_ >= 0 && tcgetattr(fd_, &saved) == 0) {
    std::memcpy(saved_, &saved, sizeof saved);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // ECHONL still echoes the Enter key so output continues on a new line; TCSAFLUSH drops
    // anything typed before the prompt.
    quiet.c_lflag |= ECHONL;
    active_ = tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
  }
}

ControllingTerminal::EchoOff::~EchoOff() {
  if (!active_) return;
  termios saved{};
  std::memcpy(&saved, saved_, sizeof saved);
  tcsetattr(fd_, TCSAFLUSH, &saved);
}

namespace {

volatile sig_atomic_t g_stop = 0;

void OnStopSignal(int signal) {
  g_stop = 1;
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  // Resetting to the default action makes a second SIGINT or SIGTERM end the program at once.
  sigaction(signal, &fallback, nullptr);
}

}  // namespace

void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // With SIGPIPE ignored, a write to a closed pipe fails with an error instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);
}

bool StopSignalArrived() { return g_stop != 0; }

}  // namespace platform
