#pragma once
// The signals that ask a desktop program to end (SIGTERM at logout or from a service manager,
// SIGHUP when its session goes) turned into a descriptor an event loop can watch: the handler
// only writes a byte, so the program ends from its own loop, cleanly.

namespace platform {

// Installs the handlers (once per process) and returns the descriptor that becomes readable
// when one of the signals arrived; -1 when it cannot be set up.
int WatchQuitSignals();

// Reads what the handler wrote, so the descriptor is quiet again; the signal's number, or 0.
int TakeQuitSignal();

}  // namespace platform
