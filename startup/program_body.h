#pragma once
// BW's program body: reads the command line and plays exactly one role: a housekeeping run,
// a forwarder that hands its request to the running first instance, a headless first instance
// ("/ADD", "/REMOVE", "/BUBBLE"), the set-up hand-over, or the interactive first instance with
// its message loop. The windows and the work of other subsystems come in through the
// interfaces of startup_host.h.

#include <chrono>

#include "startup/command_line.h"
#include "startup/startup_host.h"

class TMutex;

// The pause before an unlimited wait for the instance lock, and the wait for it otherwise.
inline constexpr std::chrono::milliseconds kWaitLockPause{500};
inline constexpr uint32_t kInstanceLockWaitMs = 500;

// Runs the whole program; the exit status is always 0.
int RunProgramBody(const TCommandLine& line, TStartupWindows& windows, TStartupServices& services);

// The end of a completed set-up dialog: marks the set-up as done (SKIP_WIZARD 1, SHOW_SIGNUP 0),
// starts the tray, releases the instance lock and starts BW with "/INITIAL_BACKUP /WAIT" (plus
// "/BUNDLE" when this run had it), so the new instance takes over once this one has ended.
void CompleteSetUpHandOver(TMutex& instanceLock, const TCommandLine& line);

// The restore destination of a first start: the user's documents folder, else the home folder.
void SettleRestoreDestination();

// What a forwarder does for `line`: the event it sets (empty: nothing), and for "/ADD" and
// "/REMOVE" the list file stored in FILE_LIST first.
const char* ForwardedEvent(const TCommandLine& line);
