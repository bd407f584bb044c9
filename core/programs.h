#pragma once
// Starting the system's programs and the tray's start at logon.
//
// Programs are started with an argument vector, never through a shell, so no argument can
// change what runs. A missing program file means nothing happens (the result is false).

#include <cstdint>
#include <string>
#include <vector>

// How long StartProgramAndWaitIdle waits at most for a new program to become ready.
inline constexpr uint32_t kIdleWaitMs = 30000;

// Starts the program file `path` with `args`, not waiting for it; true when it started.
bool StartProgram(const std::string& path, const std::vector<std::string>& args = {});

// StartProgram, then waits up to `timeoutMs` until the new program can take requests: the
// main program when its instance lock ("BW.App") is held, the tray when its channel answers.
// Other programs are not waited for. True when the program started and became ready in time.
bool StartProgramAndWaitIdle(const std::string& path, const std::vector<std::string>& args = {},
                             uint32_t timeoutMs = kIdleWaitMs);

// The main program's form: starts MainProgramFile() with `args` when that file exists.
bool StartBW(const std::vector<std::string>& args = {});

// Starts the tray program without arguments when its file exists and no tray runs. True when
// a tray was started.
bool StartTray();
// The same, then waits (up to `timeoutMs`) until the tray listens. True when a tray is ready
// at the end, whether started here or already running.
bool StartTrayAndWaitIdle(uint32_t timeoutMs = kIdleWaitMs);

// Starts the tray at logon (on) or no longer (off), through the desktop's autostart entry
// AutostartFile(), whose command is the tray program's full path. True on success; turning
// it off when no entry exists succeeds.
bool SetRunAtLogon(bool on);

// $XDG_CONFIG_HOME/autostart/Brimstow.desktop (XDG_CONFIG_HOME defaults to $HOME/.config).
std::string AutostartFile();

// The whole desktop entry that starts `trayPath`; and the Exec value alone, with the path
// quoted and escaped by the Desktop Entry rules so that any path reads back unchanged.
std::string AutostartEntry(const std::string& trayPath);
std::string DesktopExecValue(const std::string& program);
