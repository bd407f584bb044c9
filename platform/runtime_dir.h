#pragma once
// The per-user runtime folder that holds the lock files, event flags and the tray's socket.
// Every process of one user must agree on it, and no other user may be able to plant or
// replace anything in it, so a folder that is not ours or that others can write to is refused.

#include <string>

namespace platform {

// $XDG_RUNTIME_DIR/brimstow/ when XDG_RUNTIME_DIR is set, else /tmp/brimstow-<uid>/, with a
// trailing '/'. Creates the folder (mode 0700) when missing. Throws std::runtime_error when
// it cannot be created or when an existing folder is unsafe (not a real folder, not owned by
// this user, or writable by group or others).
std::string RuntimeDir();

// Where RuntimeDir() is, without creating or checking anything (with a trailing '/').
std::string RuntimeDirLocation();

// Checks (and when missing creates) `folder` under the same rules as RuntimeDir; the parent
// must exist. Returns false and fills `error` when the folder cannot be used.
bool EnsurePrivateFolder(const std::string& folder, std::string* error);

// A file name for a named object: `kind` + "." + the name with every byte outside
// [A-Za-z0-9_-] written as %XX, + `suffix`. The result never contains '/', so a name can
// never reach outside the runtime folder; over-long names are shortened with a hash.
std::string ObjectFileName(const std::string& kind, const std::string& name,
                           const std::string& suffix);

// RuntimeDir() + ObjectFileName(kind, name, suffix).
std::string RuntimeFile(const std::string& kind, const std::string& name,
                        const std::string& suffix);

}  // namespace platform
