#include "core/programs.h"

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
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/tray_channel.h"

namespace {

// The autostart entry's file stem and listed name: the logon entry's name (on Windows the
// Run-key value's name).
constexpr const char* kRunAtLogonName = regname::kRunValue;
constexpr const char* kAutostartFolderName = "autostart";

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
  return platform::IsRegularFile(path) && StartProgram(path, args);
}

bool StartTray() {
  const std::string path = TrayProgramFile();
  if (!platform::IsRegularFile(path) || TrayIsRunning()) return false;
  return StartProgram(path, {});
}

bool StartTrayAndWaitIdle(uint32_t timeoutMs) {
  // A tray that is still getting ready is waited for, not started a second time.
  if (TrayIsRunning()) return WaitFor(&TrayReady, timeoutMs);
  const std::string path = TrayProgramFile();
  return platform::IsRegularFile(path) && StartProgramAndWaitIdle(path, {}, timeoutMs);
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
    if (!on) return platform::DeletePath(file);
    const std::string tray = TrayProgramFile();
    if (tray.empty() || tray[0] != '/') return false;  // the entry needs a full path
    std::error_code error;
    std::filesystem::create_directories(file.substr(0, file.rfind('/')), error);
    if (error) return false;
    return platform::ReplaceFile(file, AutostartEntry(tray), 0644);
  } catch (...) {
    BW_LOG_CAUGHT();
    return false;
  }
}
