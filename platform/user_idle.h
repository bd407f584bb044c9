#pragma once
// How long the user has left keyboard and mouse alone. The desktop has several ways to tell,
// none of them everywhere, so the reader asks a list of sources in order and takes the first
// that answers: the X screen-saver extension (libX11 and libXss loaded at run time, so the
// programs also start where X is absent), the GNOME idle monitor on the session bus, and
// logind's idle hint for this session on the system bus.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class IdleTimeSource {
 public:
  virtual ~IdleTimeSource() = default;
  // A short name for diagnostics ("X screen saver", ...).
  virtual std::string Name() const = 0;
  // Milliseconds since the last user input, or nothing when this source cannot tell now.
  virtual std::optional<uint64_t> IdleMilliseconds() = 0;
};

// The idle counter of the X server named by DISPLAY (MIT-SCREEN-SAVER extension).
std::unique_ptr<IdleTimeSource> MakeXScreenSaverIdleSource();
// org.gnome.Mutter.IdleMonitor GetIdletime on the session bus.
std::unique_ptr<IdleTimeSource> MakeGnomeIdleMonitorSource();
// IdleHint and IdleSinceHintMonotonic of logind's session of this process: not idle reads as
// 0, idle as the time since the hint was set.
std::unique_ptr<IdleTimeSource> MakeLogindIdleHintSource();

class UserIdleReader {
 public:
  // The three sources above, in that order.
  UserIdleReader();
  explicit UserIdleReader(std::vector<std::unique_ptr<IdleTimeSource>> sources);
  ~UserIdleReader();
  UserIdleReader(const UserIdleReader&) = delete;
  UserIdleReader& operator=(const UserIdleReader&) = delete;

  // The answer of the first source that answers; nothing when none does.
  std::optional<uint64_t> IdleMilliseconds();
  // The name of the source that gave the last answer; empty when the last call got none.
  const std::string& LastSource() const { return last_source_; }

 private:
  std::vector<std::unique_ptr<IdleTimeSource>> sources_;
  std::string last_source_;
};

}  // namespace platform
