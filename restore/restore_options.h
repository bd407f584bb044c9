#pragma once
// What a restore job is given when it is created: its host and observer (core/job_contract.h),
// the rules of this run when they are not the stored ones, the pause before a repeated
// download, and the silent backup of a plug-in's own file.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/job_contract.h"
#include "platform/file_env.h"
#include "platform/text.h"

// The values of RESTORE_CONFLICT and RESTORE_DEST.
namespace restore_rule {
inline constexpr uint8_t kOverwrite = 0;
inline constexpr uint8_t kKeepBoth = 1;
inline constexpr uint8_t kSkip = 2;
inline constexpr uint8_t kAsk = 3;
}  // namespace restore_rule
namespace restore_dest {
inline constexpr uint8_t kOriginal = 0;
inline constexpr uint8_t kFolderWithStructure = 1;
inline constexpr uint8_t kFolderFlat = 2;
}  // namespace restore_dest

// Replaces the settings the job would read (RESTORE_CONFLICT once at the start, RESTORE_DEST and
// RESTOREDEST_PATH for every file); bwcmd passes its options this way without storing them.
struct TRestoreOverrides {
  std::optional<uint8_t> Conflict;
  std::optional<uint8_t> Dest;
  std::optional<WideString> DestPath;
};

// Stores one local file of a library again (the silent backup), waiting for it: a plug-in names
// its own file when its restore ends. Called on the job's thread.
using TFileBackupAgain = std::function<void(const std::string& libraryId, const WideString& path)>;

struct TRestoreOptions {
  // Not owned; without a host the job behaves as under a visible window with nobody to ask: a
  // conflict under the "ask" rule skips the file, a missing root is not re-mapped.
  TJobHost* Host = nullptr;
  TJobObserver* Observer = nullptr;
  TRestoreOverrides Overrides;
  // The pause before a repeated download, in steps (the job looks for a stop between steps).
  int RetryPauseSteps = 10;
  int RetryPauseStepMs = 500;
  TFileBackupAgain BackUpFileAgain;
  // The file access of the job (not owned); null: the system's.
  platform::TFileEnv* Files = nullptr;
};
