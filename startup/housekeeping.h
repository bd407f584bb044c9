#pragma once
// BW's short housekeeping runs: each does its work and the program ends. Every routine runs
// inside a catch-all; nothing reaches the caller.

#include <string>

#include "startup/startup_host.h"

// "/INSTALL": the per-user steps (HKCU, the data folders, the autostart entry) as the user, the
// machine steps (HKLM, the update folder) only where they can be written. One step failing
// does not stop the others.
void InstallRoutine(TStartupServices& services);
// "/UNINSTALL": reports, the stop routine, the autostart entry, both hives' keys, the data and
// update folders (only when they are plainly the program's own) and the leftover copies.
void UninstallRoutine(TStartupServices& services);
// "/STOP": signals "BWStopTray" and "BWStopMain" and waits 2000 ms.
void StopRoutine();
// "/CHECK": once a day, and never two at a time (mutex "BW.Check").
void DailyCheckRoutine(TStartupServices& services);
// "/COMPLETEUPDATE": stops the running programs, then puts every ".new" copy in place.
void CompleteUpdateRoutine();
// "/AUTHHIT": the daily re-login.
void AuthHitRoutine(TStartupServices& services);

// Starts the main program's ".new" copy (or the program itself when there is none) with
// "/completeupdate": the restart that finishes a pending update.
void RestartForPendingUpdate();

// Whether `folder` may be deleted as a whole by the uninstaller: an absolute path whose last
// component is `ownName`, that is neither "/" nor the home folder nor above it.
bool IsOwnFolder(const std::string& folder, const std::string& ownName);
