/*
 * Keeps the process-wide front-end pointer in an atomic, so threads may set and read it without a
 * lock.
 */
#include "restore/restore_front_end.h"

#include <atomic>

namespace {
std::atomic<TRestoreFrontEnd*> g_front_end{nullptr};
}  // namespace

void SetRestoreFrontEnd(TRestoreFrontEnd* frontEnd) { g_front_end = frontEnd; }

TRestoreFrontEnd* RestoreFrontEnd() { return g_front_end; }
