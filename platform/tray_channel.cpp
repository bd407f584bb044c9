/*
 * Carries short messages to the tray over a Unix datagram socket in the runtime folder, with a
 * lock file that keeps the tray single-instance. Senders validate the name, encode it with
 * EncodeTrayMessage and post it without waiting. TrayListening and TrayRunning probe the socket
 * and the lock without taking either. TrayListener::Open takes the lock before it removes a stale
 * socket file and binds its own, then keeps both descriptors until Close, which unlinks the socket
 * while the lock is still held. Receive returns only datagrams that come from the same effective
 * user and decode cleanly.
 */
#include "platform/tray_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/runtime_dir.h"

namespace platform {

namespace {

constexpr const char* kSocketName = "BWTray.sock";
constexpr const char* kLockName = "BWTray.lock";
// The longest valid datagram is 128 name bytes, the NUL and 10 digits: 139 bytes.
constexpr size_t kMaxDatagram = kMaxTrayMessageName + 1 + 10;

// A socket address for `path`. Paths longer than sun_path (a deep XDG_RUNTIME_DIR) are reached
// through an open descriptor of their folder, /proc/self/fd/<n>/<name>, which the kernel
// resolves like any other path.
class SocketAddress {
 public:
  explicit SocketAddress(const std::string& path) {
    std::memset(&addr_, 0, sizeof addr_);
    addr_.sun_family = AF_UNIX;
    std::string target = path;
    // sun_path must also hold the terminating NUL, hence >= rather than >.
    if (target.size() >= sizeof addr_.sun_path) {
      const size_t slash = path.rfind('/');
      // The folder descriptor stays open for the object's life, because the /proc path resolves
      // only while that descriptor exists; the destructor closes it.
      dir_fd_ = open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (dir_fd_ < 0) return;
      // For example, folder descriptor 7 gives /proc/self/fd/7/BWTray.sock.
      target = "/proc/self/fd/" + std::to_string(dir_fd_) + path.substr(slash);
      // If even the /proc form is too long, Ok() stays false and callers give up rather than use a
      // cut-off path.
      if (target.size() >= sizeof addr_.sun_path) return;
    }
    // Copies the path together with its NUL; the memset has already zeroed the rest of the
    // structure.
    std::memcpy(addr_.sun_path, target.c_str(), target.size() + 1);
    ok_ = true;
  }
  ~SocketAddress() {
    if (dir_fd_ >= 0) close(dir_fd_);
  }
  SocketAddress(const SocketAddress&) = delete;
  SocketAddress& operator=(const SocketAddress&) = delete;

  bool Ok() const { return ok_; }
  const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&addr_); }
  // The full structure size is passed, and the kernel finds the end of the path by its NUL.
  socklen_t Size() const { return sizeof addr_; }

 private:
  sockaddr_un addr_{};
  int dir_fd_ = -1;
  bool ok_ = false;
};

// Owns one descriptor and closes it when it goes out of scope. release() hands the descriptor
// over, so early returns in Open clean up after themselves and only a fully set-up listener keeps
// its descriptors.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

bool ValidName(const std::string& name) {
  // The name must be 1 to kMaxTrayMessageName bytes of printable ASCII without space (0x21 to
  // 0x7E), so a NUL can never split the datagram early.
  if (name.empty() || name.size() > kMaxTrayMessageName) return false;
  for (unsigned char c : name) {
    if (c < 0x21 || c > 0x7E) return false;
  }
  return true;
}

}  // namespace

// Callers wrap these calls in a catch of std::exception and treat a throw as failure.
std::string TraySocketPath() { return RuntimeDir() + kSocketName; }
std::string TrayLockPath() { return RuntimeDir() + kLockName; }

// No validation happens here; SendToTray checks the name first. Example: "Show" and 42 give
// "Show", a NUL, then "42", 7 bytes in all.
std::string EncodeTrayMessage(const std::string& name, uint32_t wParam) {
  std::string datagram = name;
  datagram += '\0';
  datagram += std::to_string(wParam);
  return datagram;
}

// Splits at the first NUL; all that follows must be 1 to 10 digits, so a second NUL fails the
// digit check. "4294967296" has 10 digits but exceeds 0xFFFFFFFF and is rejected; ten digits can
// never overflow the uint64_t.
std::optional<TrayMessage> DecodeTrayMessage(const std::string& datagram) {
  const size_t nul = datagram.find('\0');
  if (nul == std::string::npos) return std::nullopt;
  TrayMessage message;
  message.name = datagram.substr(0, nul);
  if (!ValidName(message.name)) return std::nullopt;
  const std::string digits = datagram.substr(nul + 1);
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > 0xFFFFFFFFull) return std::nullopt;
  message.wParam = static_cast<uint32_t>(value);
  return message;
}

bool SendToTray(const std::string& name, uint32_t wParam) {
  if (!ValidName(name)) return false;
  std::string path;
  try {
    path = TraySocketPath();
  } catch (const std::exception&) {
    return false;
  }
  SocketAddress address(path);
  if (!address.Ok()) return false;
  Fd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return false;
  const std::string datagram = EncodeTrayMessage(name, wParam);
  ssize_t sent;
  do {
    // The non-blocking socket and MSG_DONTWAIT make a full queue or a missing tray fail at once,
    // and MSG_NOSIGNAL suppresses SIGPIPE. Only EINTR is retried, and a short send counts as
    // failure.
    sent = sendto(fd.get(), datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                  address.Get(), address.Size());
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(datagram.size());
}

bool TrayListening() {
  std::string path;
  try {
    path = TraySocketPath();
  } catch (const std::exception&) {
    return false;
  }
  SocketAddress address(path);
  if (!address.Ok()) return false;
  Fd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return false;
  // A datagram connect succeeds only when a socket is bound at the path; a file left behind
  // by a tray that died answers ECONNREFUSED.
  return connect(fd.get(), address.Get(), address.Size()) == 0;
}

namespace {

// The tray lock is an open-file-description record lock rather than an flock, because such a
// lock can be looked at (F_OFD_GETLK) without being taken.
struct flock WholeFileLock(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // the whole file
  return lock;
}

}  // namespace

// Also covers the interval in which a starting tray already holds the lock but has not yet bound
// its socket.
bool TrayRunning() {
  if (TrayListening()) return true;
  std::string path;
  try {
    path = TrayLockPath();
  } catch (const std::exception&) {
    return false;
  }
  // There is no O_CREAT here, so probing never creates the lock file.
  Fd fd(open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return false;  // no tray ever ran
  struct flock probe = WholeFileLock(F_WRLCK);
  // F_OFD_GETLK leaves l_type as F_UNLCK when a write lock could be placed and otherwise describes
  // the conflicting lock, so any other value means a holder exists.
  if (fcntl(fd.get(), F_OFD_GETLK, &probe) != 0) return false;
  return probe.l_type != F_UNLCK;
}

TrayListener::~TrayListener() { Close(); }

TrayListener::OpenResult TrayListener::Open() {
  if (IsOpen()) return OpenResult::Listening;
  std::string lock_path;
  try {
    socket_path_ = TraySocketPath();
    lock_path = TrayLockPath();
  } catch (const std::exception&) {
    return OpenResult::Failed;
  }
  // O_NOFOLLOW refuses a symlink put in place of the lock file.
  Fd lock(open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) return OpenResult::Failed;
  struct flock exclusive = WholeFileLock(F_WRLCK);
  int rc;
  do {
    // F_OFD_SETLK never waits; EAGAIN or EACCES means another open file description holds the
    // lock.
    rc = fcntl(lock.get(), F_OFD_SETLK, &exclusive);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    return (errno == EAGAIN || errno == EACCES) ? OpenResult::AlreadyRunning : OpenResult::Failed;
  }

  // Holding the lock makes any socket file at the path a leftover of a dead tray.
  if (unlink(socket_path_.c_str()) != 0 && errno != ENOENT) return OpenResult::Failed;
  SocketAddress address(socket_path_);
  if (!address.Ok()) return OpenResult::Failed;
  Fd sock(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (sock.get() < 0) return OpenResult::Failed;
  // Ask the kernel for every sender's credentials, so datagrams of other users are refused
  // even if the folder's permissions were ever loosened.
  const int on = 1;
  if (setsockopt(sock.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) return OpenResult::Failed;
  if (bind(sock.get(), address.Get(), address.Size()) != 0) return OpenResult::Failed;
  // Restricts the socket file that bind just created to its owner.
  chmod(socket_path_.c_str(), 0600);
  // Descriptors are kept only here, after every step has succeeded; the lock lasts as long as
  // lock_fd_ stays open.
  lock_fd_ = lock.release();
  socket_fd_ = sock.release();
  return OpenResult::Listening;
}

std::optional<TrayMessage> TrayListener::Receive(int milliseconds) {
  if (!IsOpen()) return std::nullopt;
  using Clock = std::chrono::steady_clock;
  // The deadline is computed once, so a dropped datagram does not restart the wait. For example,
  // Receive(200) that drops a bad datagram at 150 ms then polls for the remaining 50 ms. A
  // negative value makes poll wait without limit.
  const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds < 0 ? 0 : milliseconds);
  for (;;) {
    int timeout = -1;
    if (milliseconds >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      timeout = left > 0 ? static_cast<int>(left) : 0;
    }
    pollfd pfd{socket_fd_, POLLIN, 0};
    const int ready = poll(&pfd, 1, timeout);
    if (ready < 0 && errno != EINTR) return std::nullopt;
    if (ready > 0) {
      // One byte more than the longest valid datagram; anything longer than the buffer comes back
      // flagged MSG_TRUNC and is dropped.
      char data[kMaxDatagram + 1];
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
      iovec iov{data, sizeof data};
      msghdr msg{};
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      const ssize_t got = recvmsg(socket_fd_, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
      if (got >= 0 && !(msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC))) {
        bool same_user = false;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
          // Only a credentials message of exactly the expected size is read, and the sender's uid
          // is compared with this process's effective uid.
          if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
              c->cmsg_len == CMSG_LEN(sizeof(ucred))) {
            ucred cred;
            std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
            same_user = cred.uid == geteuid();
          }
        }
        if (same_user) {
          if (auto message = DecodeTrayMessage(std::string(data, static_cast<size_t>(got)))) return message;
        }
        continue;  // dropped: look for the next datagram within the same time limit
      }
      if (got >= 0) continue;  // over-long datagram: dropped
      // EAGAIN means the datagram was already taken or the wake-up was spurious, so the loop polls
      // again.
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return std::nullopt;
    }
    // An EINTR from poll also reaches here and loops until the deadline.
    if (milliseconds >= 0 && Clock::now() >= deadline) return std::nullopt;
  }
}

// Unlinks before releasing the lock: once the lock is free, another tray may bind its own socket
// at the path, and a later unlink would remove that socket.
void TrayListener::Close() {
  if (socket_fd_ >= 0) {
    // The lock is still held, so the socket file at the path is this listener's own.
    unlink(socket_path_.c_str());
    close(socket_fd_);
    socket_fd_ = -1;
  }
  if (lock_fd_ >= 0) {
    close(lock_fd_);
    lock_fd_ = -1;
  }
}

}  // namespace platform
