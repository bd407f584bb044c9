/*
 * Turns SIGTERM and SIGHUP into data on a socket pair: the handler writes the signal number as one
 * byte, and the event loop watches the other end, then drains it with TakeQuitSignal. Both ends
 * are non-blocking, so the handler never blocks.
 */
#include "platform/quit_signals.h"

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <mutex>

namespace platform {

namespace {

int g_pipe[2] = {-1, -1};

void OnQuitSignal(int number) {
  const char byte = static_cast<char>(number);
  [[maybe_unused]] const ssize_t n = write(g_pipe[1], &byte, 1);
}

}  // namespace

int WatchQuitSignals() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) != 0) {
      g_pipe[0] = g_pipe[1] = -1;
      return;
    }
    struct sigaction action {};
    action.sa_handler = OnQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
  });
  return g_pipe[0];
}

int TakeQuitSignal() {
  if (g_pipe[0] < 0) return 0;
  char byte = 0;
  int number = 0;
  while (read(g_pipe[0], &byte, 1) == 1) number = static_cast<unsigned char>(byte);
  return number;
}

}  // namespace platform
