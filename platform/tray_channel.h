#pragma once
// The one-way channel from the main program to the tray program: the tray binds a Unix
// datagram socket in the runtime folder and other processes post short messages (a message
// name and a number) to it. Posting never blocks and does nothing when no tray listens.
//
// Datagram layout: the message name (1 to kMaxTrayMessageName printable ASCII bytes), one NUL
// byte, then the number in decimal (0 to 4294967295). Anything else is dropped by the
// receiver, as is any datagram from another user.

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

inline constexpr size_t kMaxTrayMessageName = 128;

struct TrayMessage {
  std::string name;
  uint32_t wParam = 0;
};

// The tray's socket and single-instance lock files.
std::string TraySocketPath();
std::string TrayLockPath();

// Sends one datagram to the tray; returns true when it was handed to a listening tray. Never
// waits: no tray, a full queue or an invalid name mean false at once.
bool SendToTray(const std::string& name, uint32_t wParam);

// True when a tray's socket is bound and answering (the tray is ready for messages).
bool TrayListening();

// True when a tray runs: it listens, or it holds the tray lock and is still getting ready.
// Looking does not take the lock, so it cannot make a starting tray think another one runs.
bool TrayRunning();

// Encoding and decoding of one datagram (exposed so the format can be tested on its own).
std::string EncodeTrayMessage(const std::string& name, uint32_t wParam);
std::optional<TrayMessage> DecodeTrayMessage(const std::string& datagram);

// The tray's receiving side. Open takes the tray's single-instance lock first, so exactly one
// listener per user can exist; a stale socket file left by a tray that died is replaced.
class TrayListener {
 public:
  TrayListener() = default;
  ~TrayListener();
  TrayListener(const TrayListener&) = delete;
  TrayListener& operator=(const TrayListener&) = delete;

  enum class OpenResult { Listening, AlreadyRunning, Failed };
  OpenResult Open();
  bool IsOpen() const { return socket_fd_ >= 0; }

  // Waits up to `milliseconds` (negative: without limit) for the next valid message.
  std::optional<TrayMessage> Receive(int milliseconds);

  // The socket descriptor, for callers that fold it into their own event loop (readable when
  // a datagram waits; then call Receive(0)).
  int Descriptor() const { return socket_fd_; }

  void Close();

 private:
  int lock_fd_ = -1;
  int socket_fd_ = -1;
  std::string socket_path_;
};

}  // namespace platform
