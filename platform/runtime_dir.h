#pragma once
// The per-user runtime folder that holds the lock files, event flags and the tray's socket.
// Every process of one user must agree on it, and no other user may be able to plant or
// replace anything in it.
//
// The first choice is $XDG_RUNTIME_DIR/brimstow/, or /tmp/brimstow-<uid>/ without
// XDG_RUNTIME_DIR. Anyone can create the latter before us, so a first choice that is not a
// private folder of ours (EnsurePrivateFolder) is never used; every process of the user then
// takes the same second choice, a folder per machine in the user's own cache folder. Both are
// fixed names, so BW, BWTray and bwcmd meet in the same folder without telling each other.

#include <string>

namespace platform {

// The first choice when it is (or can be made) private, else the second choice under the same
// rules; with a trailing '/'. Throws std::runtime_error naming both refusals when neither can
// be used.
std::string RuntimeDir();

// The first choice, without creating or checking anything (with a trailing '/').
std::string RuntimeDirLocation();

// The second choice, without creating or checking anything: $XDG_CACHE_HOME (else
// $HOME/.cache) + "/brimstow/run-<host name>/". Per machine, because a home folder may be
// shared between machines and each machine's processes need a folder of their own. Empty
// when neither XDG_CACHE_HOME nor HOME is an absolute path.
std::string RuntimeDirFallbackLocation();

// A folder per machine in the user's own cache folder, for what must not depend on a name in a
// shared folder that anyone may take first: $XDG_CACHE_HOME (else $HOME/.cache) +
// "/brimstow/" + kind + "-<host name>/". Nothing is created or checked; empty when neither
// XDG_CACHE_HOME nor HOME is an absolute path.
std::string PrivateCacheLocation(const std::string& kind);

// True when something is at `folder` that EnsurePrivateFolder would refuse (a link, a file,
// another user's folder, one that others may write to); false when nothing is there yet.
bool IsTakenFolder(const std::string& folder);

// Creates `folder` (mode 0700) when missing and checks that it is private: a real folder (a
// symbolic link is not followed), owned by this user, and that nobody else may write to. A
// folder of ours that group or others may only read or enter is made 0700. The parent must
// exist. False, with the reason in `why` ("owned by another user", ...), when it cannot be used.
bool EnsurePrivateFolder(const std::string& folder, std::string* why);

// Why a folder with these permission bits and owner (as stat gives them, the file type
// included) cannot be trusted to be private: "not a folder", "owned by another user",
// "writable by group or others"; null when it can. Read or search permission for others is no
// reason: EnsurePrivateFolder takes it away.
const char* PrivateFolderProblem(unsigned mode, unsigned owner);

// A file name for a named object: `kind` + "." + the name with every byte outside
// [A-Za-z0-9_-] written as %XX, + `suffix`. The result never contains '/', so a name can
// never reach outside the runtime folder; over-long names are shortened with a hash.
std::string ObjectFileName(const std::string& kind, const std::string& name,
                           const std::string& suffix);

// RuntimeDir() + ObjectFileName(kind, name, suffix).
std::string RuntimeFile(const std::string& kind, const std::string& name,
                        const std::string& suffix);

}  // namespace platform
