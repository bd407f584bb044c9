#include "core/updates.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "core/files.h"
#include "core/folders.h"
#include "core/paths.h"
#include "platform/file_system.h"

namespace {

// Exists as anything, a dangling link included: such an entry still blocks the name.
bool Exists(const std::string& path) { return platform::PathExists(path); }

// The pause before the second copy: whatever held the target (a scanner, a slow disk flush)
// gets a moment to let go.
constexpr std::chrono::milliseconds kSecondCopyDelay(1000);

}  // namespace

std::string NewCopyOf(const std::string& path) { return ChangeFileExt(path, kNewCopyExtension); }
std::string OldCopyOf(const std::string& path) { return ChangeFileExt(path, kOldCopyExtension); }

std::vector<std::string> UpdatableProgramFiles() {
  return {MainProgramFile(), TrayProgramFile()};
}

void RemoveLeftovers(bool alsoNew) {
  for (const auto& file : UpdatableProgramFiles()) {
    ForceDelete(OldCopyOf(file));
    if (alsoNew) ForceDelete(NewCopyOf(file));
  }
}

bool ReplaceFromNew(const std::string& file) {
  const std::string fresh = NewCopyOf(file);
  if (!Exists(fresh)) return false;
  const std::string old = OldCopyOf(file);

  bool movedToOld = false;
  if (Exists(file) && !ForceDelete(file)) {
    // Still there (in use): keep it as the ".old" copy instead.
    if (Exists(old)) ForceDelete(old);
    movedToOld = platform::RenamePath(file, old);
  }
  if (Exists(file)) return false;  // neither deleted nor moved: leave everything as it is

  if (!ForceCopy(fresh, file, true)) {
    std::this_thread::sleep_for(kSecondCopyDelay);
    ForceCopy(fresh, file, true);
  }
  if (!Exists(file)) {
    // The new version could not be put in place: bring the previous one back and keep the
    // ".new" copy, rather than end up without the program.
    if (movedToOld) platform::RenamePath(old, file);
    return false;
  }
  ForceDelete(fresh);
  return true;
}
