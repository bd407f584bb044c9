#pragma once
// Starting other programs without waiting for them, and handing URLs and folders to the
// desktop's opener.

#include <string>
#include <vector>

namespace platform {

// Starts the executable `path` with `args` (argv[1]...; argv[0] is `path`) in a session of its
// own and returns at once. The arguments go to the program as they are: no shell ever sees
// them. It inherits standard input, output and error and no other descriptor of ours. The child
// is reaped in the background, so none is left as a zombie. Returns false when `path` is not an
// executable file or the start failed.
bool SpawnDetached(const std::string& path, const std::vector<std::string>& args);

// Opens a URL or a folder with the desktop's default application (xdg-open, found on PATH),
// not waited for. When the environment names a program in BRIMSTOW_OPEN_HOOK, that program
// is started with the target instead (tests use it). Returns false, quietly, when no opener
// can be started, `target` is empty or it begins with '-' (the opener would take it for an
// option).
bool ShellOpen(const std::string& target);

// The id of this process: no two processes running at once share it (a seed that must differ
// between programs started in the same second).
unsigned CurrentProcessId();

// Marks the open descriptor `fd` (a file or a socket) so that programs this process starts do
// not inherit it: a kept connection held by a child would stay open until the child ends.
// Returns false when `fd` is not an open descriptor.
bool KeepFromStartedPrograms(int fd);

// Makes every thread of this process allocate from one heap arena. For a program whose threads
// hand large lists to each other (one builds, another empties, a third makes records), memory
// one thread frees is then reused by the next instead of sitting in a per-thread arena; the
// threads take turns far more than they allocate at once. Call it first thing in main.
void UseOneAllocatorArena();

inline constexpr const char* kOpenHookVariable = "BRIMSTOW_OPEN_HOOK";

}  // namespace platform
