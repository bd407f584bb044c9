#pragma once
// How the end of a backup or restore reaches the user, as rules the main window carries out:
// the done message with the job's figures when the window is on screen, and a desktop
// notification when the user may not be looking at the window and the tray has not said it
// already (the tray tells only of jobs that run with the window hidden or minimised).

#include <string>
#include <vector>

#include "core/job_contract.h"
#include "platform/text.h"

// What a finished job left for the window.
struct TJobOutcome {
  bool Pending = false;
  bool Backup = true;
  WideString ErrorText;
  std::vector<WideString> Failed;  // one line per failed file, then its message indented
  int FailedCount = 0;
  TJobProgress Last;  // the job's final figures
  bool Clean() const { return ErrorText.empty() && FailedCount == 0; }
};

// The end waits while a question would go unseen (the window hidden or minimised: a hidden
// scheduled run keeps it until the window is opened) or another dialog is open.
bool OutcomeWaits(const TJobOutcome& outcome, bool windowOnScreen, bool modalOpen);

// The question after a failed job: heading, text (box markup; the job's own words escaped),
// the two captions, and whether the failed files go into the box's list.
struct TJobEndQuestion {
  WideString Heading;
  WideString Text;
  WideString Yes;
  WideString No;
  bool WithList = false;
};
TJobEndQuestion JobEndQuestion(const TJobOutcome& outcome);

struct TJobEndReport {
  WideString Heading;
  WideString Text;
  bool Warning = false;
};

// A job that ended without errors, from its last snapshot: "Backup has been completed" and
// "4 files (1.2 MB) backed up: 3 uploaded, 1 unchanged.", or the restore's like words.
TJobEndReport JobDoneReport(const TJobProgress& last);

// A job that ended with errors (the question about them is put apart): "... completed with
// errors" and the job's own error text, or how many files failed.
TJobEndReport JobFailedReport(TJobKind kind, const WideString& errorText, int failedCount);

// The done message is shown for a clean end while the window is on screen (visible and not
// minimised); a hidden run's user hears of it through the notification.
bool ShowsDoneMessage(bool clean, bool windowOnScreen);

// A notification goes out unless the tray has told of this end already, or the user is at the
// window (on screen and the active window).
bool NotifiesJobEnd(bool windowOnScreen, bool windowActive, bool trayNotified);

// The tray notices that tell of a job's end.
bool IsJobEndNotice(const std::string& trayMessage);
