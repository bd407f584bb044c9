#pragma once
// The steps the desktop program's start-up chain takes before a job, as bwcmd commands need
// them: log in (with typed or stored credentials), settle the backup set of this computer, and
// load the set's stored contents (from the cache or the service). Each step ends with
// TCmdFailure carrying the service's message as one line when it cannot go on.

#include <string>

#include "platform/text.h"

class TCmdRuntime;
class TLibraries;

struct TLoginOutcome {
  bool Success = false;
  std::string Status;    // the service's status word ("OK", "LoginFailed", ...)
  std::string Message;   // one line, for the user
};

// One login or sign-up call with the given credentials (empty: the stored ones), remembered
// for later runs on success. A login failing for a reason that may pass is tried again as the
// runtime's retry options say (never a sign-up: the account may have been made).
TLoginOutcome RunLogin(TCmdRuntime& runtime, const WideString& login, const WideString& password,
                       bool signUp, bool newsletter);

// Logs in with the stored credentials unless this process already has a session.
void EnsureSession(TCmdRuntime& runtime);

// Settles the current backup set: `useSet` continues that set on this computer, `createNew`
// starts a new one; otherwise the stored set or the one made on this computer is taken. When
// the account has several sets and none is this computer's, a terminal user chooses; a script
// gets a TCmdFailure naming the choices. Returns true when the chosen set already holds files.
bool EnsureBackupSet(TCmdRuntime& runtime, const std::string& useSet = std::string(),
                     bool createNew = false);

// Loads the stored contents of the current set (cache first, then the service).
void EnsureContents(TCmdRuntime& runtime);

// Session, set and contents: what every command that works with the service needs first.
void PrepareForJob(TCmdRuntime& runtime);

// Loads the library definitions and scans the user's selection into `libraries` (the scan
// re-reads the selection first), waiting for it.
void ScanSelection(TCmdRuntime& runtime, TLibraries& libraries);
