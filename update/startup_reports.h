#pragma once
// The reports and the daily check as BW's start-up runs them ("/INSTALL", "/UNINSTALL",
// "/CHECK"). The start-up waits for a report with a time limit (WaitDone); one that has not
// finished is left to end with the process.

#include <chrono>
#include <functional>

#include "core/threads.h"
#include "update/usage_reports.h"

class TPluginSystem;

// The install ("INBWB") and uninstall ("UNBWB") reports, started.
TThreadPtr<TInstallHitThread> StartInstallReport();
TThreadPtr<TInstallHitThread> StartUninstallReport();
// The daily report that only sends (the uninstall routine's, when tracking is on), started.
TThreadPtr<TDailyHitThr> StartDailyReportSendOnly(const TPluginSystem* plugins);
// How the check's thread waits one round: it must run the window thread's calls (the question,
// the update window's steps). The default pumps the dispatcher; a program with windows also
// runs its event loop, so the update window paints and its Cancel button answers.
using TCheckPump = std::function<void(std::chrono::milliseconds)>;
// "/CHECK": the daily report with its answer processed; an offer runs the update (which the
// report waits for). Pumps until everything has ended. Read UpdatePendingRestart
// (update/self_update.h) afterwards.
void RunDailyCheck(const TPluginSystem* plugins, const TCheckPump& pump = nullptr);
