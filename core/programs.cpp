#include "core/programs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "core/folders.h"
#include "core/ipc_names.h"
#include "core/log.h"
#include "core/named_objects.h"
#include "core/registry_names.h"
#include "platform/process.h"
#include "platform/tray_channel.h"

namespace {

// The autostart entry's file stem and listed name: the logon entry's name (on Windows the
// Run-key value's name).
constexpr const char* kRunAtLogonName = regname::kRunValue;
constexpr const char* kAutostartFolderName = "autostart";

bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool WaitFor(bool (*ready)(), uint32_t timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  auto pause = std::chrono::milliseconds(5);
  for (;;) {
    if (ready()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

// Note: a thread that holds "BW.App" itself finds it free (the mutex is recursive for its
// owner), so the caller must not hold the instance lock while it waits for a new main program.
bool MainProgramReady() { return !IsLockFree(kMutexApp); }

bool TrayReady() {
  try {
    return platform::TrayListening();
  } catch (...) {
    BW_LOG_CAUGHT();
    return false;
  }
}

// The general escapes of a Desktop Entry string value.
std::string EscapeDesktopString(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// Writes `content` to `path` through a temporary file in the same folder and a rename, so a
// reader sees the old entry or the new one, never a part.
bool WriteFileAtomically(const std::string& path, const std::string& content) {
  const size_t slash = path.rfind('/');
  std::string temp = path.substr(0, slash + 1) + "." + BaseName(path) + ".XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fchmod(fd, 0644) == 0;
  size_t done = 0;
  while (ok && done < content.size()) {
    const ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ok = ok && fsync(fd) == 0;
  ok = (close(fd) == 0) && ok;
  ok = ok && rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  return ok;
}

}  // namespace

bool StartProgram(const std::string& path, const std::vector<std::string>& args) {
  try {
    return platform::SpawnDetached(path, args);
  } catch (...) {
    BW_LOG_CAUGHT();
    return false;
  }
}

bool StartProgramAndWaitIdle(const std::string& path, const std::vector<std::string>& args,
                             uint32_t timeoutMs) {
  if (!StartProgram(path, args)) return false;
  const std::string name = BaseName(path);
  if (name == kTrayProgramName) return WaitFor(&TrayReady, timeoutMs);
  if (name == kMainProgramName) return WaitFor(&MainProgramReady, timeoutMs);
  return true;
}

bool StartBW(const std::vector<std::string>& args) {
  const std::string path = MainProgramFile();
  return FileExists(path) && StartProgram(path, args);
}

bool StartTray() {
  const std::string path = TrayProgramFile();
  if (!FileExists(path) || TrayIsRunning()) return false;
  return StartProgram(path, {});
}

bool StartTrayAndWaitIdle(uint32_t timeoutMs) {
  // A tray that is still getting ready is waited for, not started a second time.
  if (TrayIsRunning()) return WaitFor(&TrayReady, timeoutMs);
  const std::string path = TrayProgramFile();
  return FileExists(path) && StartProgramAndWaitIdle(path, {}, timeoutMs);
}

std::string AutostartFile() {
  std::string config;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // The XDG rules ignore a relative XDG_CONFIG_HOME.
  if (xdg && xdg[0] == '/') {
    config = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return std::string();
    config = std::string(home) + "/.config";
  }
  if (config.back() != '/') config += '/';
  return config + kAutostartFolderName + "/" + kRunAtLogonName + ".desktop";
}

std::string DesktopExecValue(const std::string& program) {
  // Inside a quoted argument '"', '`', '$' and '\' take a backslash; '%' is doubled so it is
  // not read as a field code. The string escapes then apply on top (a literal backslash ends
  // up as four).
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (c == '%') {
      quoted += "%%";
    } else {
      quoted += c;
    }
  }
  quoted += '"';
  return EscapeDesktopString(quoted);
}

std::string AutostartEntry(const std::string& trayPath) {
  return std::string("[Desktop Entry]\n") +
         "Type=Application\n"
         "Name=" + kRunAtLogonName + "\n"
         "Exec=" + DesktopExecValue(trayPath) + "\n"
         "TryExec=" + EscapeDesktopString(trayPath) + "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool SetRunAtLogon(bool on) {
  try {
    const std::string file = AutostartFile();
    if (file.empty()) return false;
    if (!on) return unlink(file.c_str()) == 0 || errno == ENOENT;
    const std::string tray = TrayProgramFile();
    if (tray.empty() || tray[0] != '/') return false;  // the entry needs a full path
    std::error_code error;
    std::filesystem::create_directories(file.substr(0, file.rfind('/')), error);
    if (error) return false;
    return WriteFileAtomically(file, AutostartEntry(tray));
  } catch (...) {
    BW_LOG_CAUGHT();
    return false;
  }
}
